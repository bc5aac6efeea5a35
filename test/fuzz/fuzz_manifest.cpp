// Arbitrary bytes as a manifest: read line by line, then checked and
// rejoined against a small fixed set of parts in the in-memory backend,
// without a hash list, with the parts' own, or with the same bytes as one.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "join.h"
#include "number_text.h"
#include "platform.h"
#include "platform_memory.h"
#include "sha256_reference.h"
#include "split_set.h"

namespace {

// A broken invariant says which before it ends the run as a crash.
#define require(holds) \
  ((holds) ? (void)0 : (std::fprintf(stderr, "broken: %s (line %d)\n", #holds, __LINE__), std::abort()))

// What the text rules make of the bytes: CR LF becomes LF, and a Ctrl-Z
// ends the text.
std::string text_of(const std::string& bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size() && bytes[i] != '\x1A'; ++i)
    if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) text.push_back(bytes[i]);
  return text;
}

// Lines of any buffer size put back together give the text; no line
// overruns its buffer or stops anywhere but after LF, at the size limit or
// at the end.
void read_every_line(const std::string& bytes, std::int32_t size) {
  memory_platform::reset();
  memory_platform::files()["M"] = bytes;
  platform_file* file = open_for_reading("M");
  manifest_reader reader;
  start_manifest_reader(&reader, file);
  std::string joined;
  char line[line_buffer_size + 1];
  line[size] = '\x55';
  for (;;) {
    std::int32_t count = read_manifest_line(&reader, line, size);
    require(line[size] == '\x55' && count >= 0 && count <= size - 1);
    if (count == 0) break;
    require(line[count] == '\0');
    require(line[count - 1] == '\n' || count == size - 1 || reader.ended);
    joined.append(line, static_cast<std::size_t>(count));
  }
  require(joined == text_of(bytes) && !reader.failed);
  close_file(file);
}

// Line 3 of the manifest as the reader takes it.
file_size recorded_size(const std::string& bytes) {
  memory_platform::reset();
  memory_platform::files()["M"] = bytes;
  platform_file* file = open_for_reading("M");
  manifest_reader reader;
  start_manifest_reader(&reader, file);
  char line[line_buffer_size];
  for (int number = 1; number <= 3; ++number)
    if (read_manifest_line(&reader, line, line_buffer_size) == 0) line[0] = '\0';
  cut_line_end(line);
  close_file(file);
  return parse_decimal(line);
}

// `list`: 0 for no S.SHA, 1 for the parts' true one, 2 for `manifest` as it.
void lay_out_set(const std::string& manifest, int list) {
  memory_platform::reset();
  auto& files = memory_platform::files();
  files["S.000"] = manifest;
  files["S.001"] = "ab";
  files["S.002"] = "c";
  files["S.003"] = std::string(40000, '\x80');
  if (list == 1) {
    for (const char* part : {"S.001", "S.002", "S.003"}) files["S.SHA"] += sha256_hex(files[part]) + "  " + part + "\r\n";
  } else if (list == 2) {
    files["S.SHA"] = manifest;
  }
}

// The parts a run read, in order: whatever it opened but the manifest and
// the hash list.
std::vector<std::string> parts_read() {
  std::vector<std::string> parts;
  for (const std::string& name : memory_platform::opened_for_reading())
    if (name != "S.000" && name != "S.SHA") parts.push_back(name);
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  read_every_line(bytes, 2 + (size ? data[0] % 40 : 0));
  read_every_line(bytes, line_buffer_size);

  const int list = size ? data[size - 1] % 3 : 0;
  lay_out_set(bytes, list);
  const auto set = memory_platform::files();
  int status = join_parts("S", 0);
  require(status == 0 || status == 6 || status == 8);
  require(memory_platform::files() == set);  // a check writes nothing
  const std::size_t parts = parts_read().size();  // recorded_size() resets what was opened
  require(status != 0 || (parts >= 1 && recorded_size(bytes) >= 1));

  // A rejoin either succeeds, and then exactly one file is new or changed:
  // it holds the parts that were read (at least one), in order, as many
  // bytes as line 3 says, which is at least 1; or it fails and every file is
  // as it was, with none added.
  lay_out_set(bytes, list);
  status = join_parts("S", 1);
  require(status == 0 || status == 5 || status == 6 || status == 8);
  auto after = memory_platform::files();
  if (status != 0) {
    require(after == set);
  } else {
    std::string joined;
    const std::vector<std::string> read = parts_read();
    for (const std::string& part : read) joined += set.at(part);
    int changed = 0;
    for (const auto& [name, content] : after) {
      auto before = set.find(name);
      if (before != set.end() && before->second == content) continue;
      ++changed;
      require(content == joined);
    }
    require(changed == 1 && after.size() >= set.size() && after.size() <= set.size() + 1);
    require(!read.empty());
    require(static_cast<file_size>(joined.size()) == recorded_size(bytes) && !joined.empty());
  }
  memory_platform::reset();
  return 0;
}
