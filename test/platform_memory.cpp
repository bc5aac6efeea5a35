/*
 * Simulates a file system and console in memory for unit tests: file contents are strings kept in
 * a map by name, and each open handle carries a read position and the name that planned faults
 * match. A fault_plan decides which reads, writes, flushes, closes, creations, replacements,
 * allocations and kernel copies fail or change data. The shared tables sit behind one recursive
 * mutex, because hashing workers read while the test's thread writes, and because read_block_at
 * calls read_block and discard_work_file calls close_file while already holding it. reset() frees
 * leftover buffers and handles and clears every table and counter, and tests inspect the state
 * through the accessors.
 */
#include "platform_memory.h"

#include <cstdlib>
#include <functional>
#include <cstring>
#include <mutex>
#include <string_view>

#include "platform.h"
#include "work_name.h"

struct platform_file {
  std::string name;
  // Only reads move this; write_block and copy_in_kernel append at the end of the file instead.
  std::size_t position;
  std::string fault_name;  // what planned faults know it by: the name a work file will take
};

struct platform_directory {};

namespace memory_platform {
namespace {
std::map<std::string, std::string> file_table;
std::set<std::string> directory_table;
std::set<std::string> device_table;
std::string console_text;
fault_plan plan;
std::vector<std::string> reading_opens;
std::vector<std::string> work_opens;
// Byte counts asked of read_block, per file name, including requests that failed.
std::map<std::string, std::vector<std::int32_t>> requests;
// Counts every call to allocate_buffer, refused ones too, so failing_allocation picks the n-th
// call.
int allocations = 0;
// Bytes copy_in_kernel has moved over all its calls, checked against copy_room.
std::int64_t copied_in_all = 0;
// Raised by open_file and lowered by close_file, so a nonzero open_files() after a run shows
// handles left open.
int open_count = 0;
std::set<std::string> work_paths;  // names this process gave its work files
// The one empty object handed out for every directory.
platform_directory the_directory;
// A failed operation returns without releasing what it holds, as the real
// program leaves that to the end of the process; reset() is that end here.
std::set<void*> live_buffers;
std::set<platform_file*> live_files;
// Hashing workers read files while the test's thread writes others.
std::recursive_mutex data_lock;
}  // namespace

void reset() {
  std::lock_guard<std::recursive_mutex> guard(data_lock);
  // One hashing worker, as on a machine of one processor, unless a test asks
  // for more after this.
  setenv("KORVANDE_HASH_WORKERS", "1", 1);
  for (void* buffer : live_buffers) std::free(buffer);
  live_buffers.clear();
  for (platform_file* file : live_files) delete file;
  live_files.clear();
  file_table.clear();
  directory_table.clear();
  device_table.clear();
  console_text.clear();
  // The defaults turn faults off: failing_allocation -1 matches no count and copy_room -1 sets no
  // limit.
  plan = fault_plan{};
  reading_opens.clear();
  work_opens.clear();
  requests.clear();
  allocations = 0;
  copied_in_all = 0;
  open_count = 0;
  work_paths.clear();
}
std::map<std::string, std::string>& files() { return file_table; }
std::set<std::string>& directories() { return directory_table; }
std::set<std::string>& devices() { return device_table; }
std::string& console() { return console_text; }
fault_plan& faults() { return plan; }
std::vector<std::string>& opened_for_reading() { return reading_opens; }
std::vector<std::string>& work_files_created() { return work_opens; }
// operator[] makes an empty entry for a name never read, so tests can ask about any name.
std::vector<std::int32_t>& read_requests(const std::string& name) { return requests[name]; }
int open_files() { return open_count; }

}  // namespace memory_platform

using namespace memory_platform;

namespace {
bool uncreatable(const char* path) {
  // Prefix match: with uncreatable "out/", "out/a" is refused but "outer" is not.
  return !plan.uncreatable.empty() && std::string_view(path).substr(0, plan.uncreatable.size()) == plan.uncreatable;
}
bool name_taken(const char* path) {
  return file_table.count(path) || directory_table.count(path) || device_table.count(path);
}
// A fault planned for a work file hits it by its work name or by the name
// it will take.
bool planned_for(const platform_file* file, const std::string& planned) {
  return planned == file->name || planned == file->fault_name;
}
platform_file* open_file(const char* path, const char* fault_name = nullptr) {
  std::lock_guard<std::recursive_mutex> guard(data_lock);
  ++open_count;
  // insert returns a pair whose first is an iterator to the stored pointer; without a fault name
  // the path serves as one.
  return *live_files.insert(new platform_file{path, 0, fault_name ? fault_name : path}).first;
}
}  // namespace

void start_platform() {}

bool query_file_size(const char* path, file_size* size) {
  // A wildcard path is reported as absent.
  if (path_has_wildcard(path)) return false;
  if (directory_table.count(path)) {
    *size = 0;
    return true;
  }
  auto found = file_table.find(path);
  if (found == file_table.end()) return false;
  *size = plan.resized == path ? static_cast<file_size>(plan.reported_size)
                               : static_cast<file_size>(found->second.size());
  return true;
}

platform_file* open_for_reading(const char* path) {
  if (!file_table.count(path)) return nullptr;
  // Only successful opens are recorded.
  reading_opens.push_back(path);
  return open_file(path);
}

platform_file* open_input(const char* path) { return open_for_reading(path); }

platform_file* create_for_writing(const char* path) {
  if (directory_table.count(path) || device_table.count(path) || uncreatable(path)) return nullptr;
  // Truncates an existing file or makes an empty one; the name is not added to work_paths, so
  // discard_work_file never removes it.
  file_table[path].clear();
  return open_file(path);
}

char** program_arguments(int*, char** argv) { return argv; }

void adopt_recorded_path(char*, std::size_t) {}

bool is_path_separator(char c) { return c == '/' || c == '\\' || c == ':'; }

bool is_absolute_path(const char* path) {
  return path[0] == '/' || path[0] == '\\' || (path[0] != '\0' && path[1] == ':');
}

bool rejoin_follows_recorded_path() { return plan.follows_recorded_paths; }

path_kind examine_path(const char* path, platform_directory*) {
  if (file_table.count(path)) return path_kind::file;
  return directory_table.count(path) || device_table.count(path) ? path_kind::other : path_kind::absent;
}

// Tries each candidate name from next_work_name in turn. When name_max is set and the last
// component is too long, use_short_work_names may switch the walk to short names and the loop
// moves on to the next candidate. Taken names are skipped, and an uncreatable candidate or target
// ends the search. The handle's fault name is the target, so faults planned for the final name hit
// the work file.
platform_file* create_work_file(platform_directory*, const char* target, char* work_name) {
  std::lock_guard<std::recursive_mutex> guard(data_lock);
  work_name_walk walk;
  bool taken = false;
  while (next_work_name(&walk, work_name, target)) {
    std::string_view name(work_name);
    std::size_t start = last_component_start(name);
    if (plan.name_max && name.size() - start > plan.name_max && use_short_work_names(&walk)) continue;
    taken = name_taken(work_name);
    if (taken) continue;
    if (uncreatable(work_name) || uncreatable(target)) break;
    work_opens.push_back(work_name);
    work_paths.insert(work_name);
    file_table[work_name].clear();
    return open_file(work_name, target);
  }
  // work_name keeps the last candidate only when the walk ran out on a taken name; in every other
  // failure it is emptied.
  if (!taken) work_name[0] = '\0';
  return nullptr;
}

work_file_end finish_work_file(platform_file* file, platform_directory*, const char*, char*) {
  // The flush runs before close, and close still runs when the flush fails, so the handle is
  // always freed.
  bool stored = flush_to_disk(file);
  return close_file(file) && stored ? work_file_end::named : work_file_end::unstored;
}

platform_directory* hold_target_directory(const char*) { return &the_directory; }

platform_directory* open_directory_of(const char*) { return &the_directory; }

void discard_work_file(platform_file* file, platform_directory*, const char* work_name) {
  std::lock_guard<std::recursive_mutex> guard(data_lock);
  if (file) close_file(file);
  // Contents go only if this process created the name and no replace_file has moved it since.
  if (work_paths.erase(work_name)) file_table.erase(work_name);
}

std::int32_t read_block(platform_file* file, void* buffer, std::int32_t count) {
  std::lock_guard<std::recursive_mutex> guard(data_lock);
  // Recorded before the fault check, so failed reads still show.
  requests[file->name].push_back(count);
  const std::string& data = file_table[file->name];
  std::size_t end = file->position + static_cast<std::size_t>(count);
  // The fault looks at the requested end, not at what the file holds: with readable_bytes 100,
  // position 90 and count 20, the end is 110, so the read fails even if the file has 95 bytes.
  if (planned_for(file, plan.unreadable) && end > static_cast<std::size_t>(plan.readable_bytes))
    return -1;
  // A position at or past the end gives 0 bytes, which reads as end of file.
  std::size_t available = file->position < data.size() ? data.size() - file->position : 0;
  std::size_t moved = std::min(available, static_cast<std::size_t>(count));
  std::memcpy(buffer, data.data() + file->position, moved);
  file->position += moved;
  return static_cast<std::int32_t>(moved);
}

std::int32_t write_block(platform_file* file, const void* buffer, std::int32_t count) {
  std::lock_guard<std::recursive_mutex> guard(data_lock);
  std::string& data = file_table[file->name];
  std::size_t moved = static_cast<std::size_t>(count);
  if (planned_for(file, plan.full)) {
    std::size_t room = static_cast<std::size_t>(plan.room);
    // With room 10, 8 bytes held and count 5, only 2 bytes are appended.
    moved = data.size() >= room ? 0 : std::min(moved, room - data.size());
  }
  data.append(static_cast<const char*>(buffer), moved);
  return static_cast<std::int32_t>(moved);
}

std::int32_t read_block_at(platform_file* file, file_size offset, void* buffer, std::int32_t count) {
  std::lock_guard<std::recursive_mutex> guard(data_lock);
  std::size_t position = file->position;
  // Borrows the handle's position for this read and restores it afterwards, so sequential reads
  // carry on where they were.
  file->position = static_cast<std::size_t>(offset);
  std::int32_t got = read_block(file, buffer, count);
  file->position = position;
  if (planned_for(file, plan.changes_after_peek) && !file_table[file->name].empty()) {
    file_table[file->name][0] ^= 1;
    // Clearing the plan makes the change happen once, after the first peek only.
    plan.changes_after_peek.clear();
  }
  return got;
}

bool write_block_at(platform_file* file, file_size offset, const void* buffer, std::int32_t count) {
  std::lock_guard<std::recursive_mutex> guard(data_lock);
  std::string& data = file_table[file->name];
  auto at = static_cast<std::size_t>(offset);
  // Writing past the end first pads the gap with zero bytes.
  if (data.size() < at + static_cast<std::size_t>(count)) data.resize(at + static_cast<std::size_t>(count));
  std::memcpy(data.data() + at, buffer, static_cast<std::size_t>(count));
  return true;
}

// Writes go to the end of a file here, so the position is its size.
bool end_file_at(platform_file* file, file_size size) {
  std::lock_guard<std::recursive_mutex> guard(data_lock);
  file_table[file->name].resize(static_cast<std::size_t>(size));
  return true;
}

bool list_names_beside(const char* path, void (*visit)(const char* name, void* context), void* context) {
  std::string_view whole(path);
  std::size_t start = last_component_start(whole);
  std::string folder(whole.substr(0, start));
  std::vector<std::string> names;
  // Matches on the whole path text, then strips the folder: path "d/ABC." with file "d/ABC.KVP"
  // visits "ABC.KVP".
  for (const auto& [name, data] : file_table)
    if (name.starts_with(whole)) names.push_back(name.substr(folder.size()));
  for (const std::string& name : names) visit(name.c_str(), context);
  return true;
}

file_size copy_in_kernel(platform_file* from, platform_file* to, file_size count, bool) {
  std::lock_guard<std::recursive_mutex> guard(data_lock);
  if (!plan.kernel_copy) return copy_unavailable;
  const std::string& source = file_table[from->name];
  // A position past the end copies nothing.
  std::size_t start = std::min(source.size(), from->position);
  std::string bytes = source.substr(start, static_cast<std::size_t>(count));
  bool fails = plan.copy_room >= 0 && copied_in_all + static_cast<std::int64_t>(bytes.size()) > plan.copy_room;
  // With copy_room 100, 80 copied so far and 30 asked, 20 bytes are still appended before
  // copy_failed is returned.
  if (fails) bytes.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, plan.copy_room - copied_in_all)));
  if (plan.copy_flips_a_bit && !bytes.empty()) bytes[0] ^= 1;
  file_table[to->name].append(bytes);  // writes go to the end, as write_block's do
  if (plan.source_changes && !bytes.empty()) file_table[from->name][start] ^= 1;
  copied_in_all += static_cast<std::int64_t>(bytes.size());
  // Advances by the bytes actually moved, so a short copy resumes where it stopped.
  from->position = start + bytes.size();
  return fails ? copy_failed : static_cast<file_size>(bytes.size());
}

bool reads_in_parallel(const char*) { return true; }

// The new handle has its own position, starting at 0, and counts as one more open file.
platform_file* open_again(platform_file* file) { return open_file(file->name.c_str(), file->fault_name.c_str()); }

bool reserve_room(platform_file*, file_size) { return true; }

bool flush_to_disk(platform_file* file) { return !plan.fail_flush && !planned_for(file, plan.failing_flush); }

void start_writeback(platform_file*) {}

bool make_directory_durable(platform_directory*) { return !plan.fail_flush && !plan.failing_directory_flush; }

bool close_file(platform_file* file) {
  std::lock_guard<std::recursive_mutex> guard(data_lock);
  // The result is fixed before the handle is freed; a failing close still releases it.
  bool ok = !planned_for(file, plan.failing_close);
  live_files.erase(file);
  delete file;
  --open_count;
  return ok;
}

bool is_same_file(const char* a, const char* b, platform_directory*) {
  // Two names count as one file only when the strings are identical and the name exists.
  return std::strcmp(a, b) == 0 && name_taken(a);
}

// Every name is a file of its own here.
bool identify_file(const char* path, file_identity* identity) {
  if (!name_taken(path)) return false;
  *identity = file_identity{0, std::hash<std::string>{}(path)};
  return true;
}

bool can_write_file(const char* path) { return file_table.count(path) && !uncreatable(path); }

bool can_create_file(const char* path) { return !uncreatable(path); }

bool remove_file(const char* path, platform_directory*) {
  std::lock_guard<std::recursive_mutex> guard(data_lock);
  // Removing a missing name still reports success.
  file_table.erase(path);
  return true;
}

bool replace_file(platform_directory*, const char* from, const char* to) {
  std::lock_guard<std::recursive_mutex> guard(data_lock);
  auto found = file_table.find(from);
  // An existing target file is overwritten; only a missing source, a directory target or the
  // planned name fails.
  if (found == file_table.end() || directory_table.count(to) || plan.unreplaceable == to) return false;
  std::string data = std::move(found->second);
  file_table.erase(found);
  file_table[to] = std::move(data);
  // Once moved, the file is no longer this process's work file, so discard_work_file leaves it
  // alone.
  work_paths.erase(from);
  return true;
}

void* allocate_buffer(std::size_t bytes) {
  // The comparison uses the count before the increment, so failing_allocation 0 refuses the very
  // first call.
  if (allocations++ == plan.failing_allocation) return nullptr;
  void* buffer = std::malloc(bytes);
  // Tracked so that reset() can free buffers that a failed operation left behind.
  if (buffer) live_buffers.insert(buffer);
  return buffer;
}

void release_buffer(void* buffer) {
  live_buffers.erase(buffer);
  std::free(buffer);
}

void prefer_large_pages(void*, std::size_t) {}

void console_write(std::string_view text) { console_text.append(text); }

void console_flush() {}

void show_console_trail(std::string_view erase, std::string_view shown) {
  console_write(erase);
  console_write(shown);
  console_flush();
}

bool console_is_terminal() { return plan.terminal; }

std::int32_t console_columns() { return plan.columns; }

bool names_are_utf8() { return !plan.code_page; }

std::uint32_t clock_milliseconds() {
  static std::uint32_t now = 0;
  // A function static that reset() leaves alone; each reading moves it by clock_step, and a step
  // of 0 keeps it still.
  return now += plan.clock_step;
}
