#include "set_repair.h"

#include <cstring>
#include <new>

#include "checksum.h"
#include "cli.h"
#include "crc32.h"
#include "hash_list.h"
#include "number_text.h"
#include "par2_reader.h"
#include "part_hash.h"
#include "recovery.h"
#include "repair.h"
#include "sha256.h"
#include "split_set.h"
#include "work_crew.h"

namespace {

constexpr std::size_t check_size = std::size_t{1} << 20;

struct found_names {
  std::string_view stem;
  int count;
};

void count_recovery_file(const char* name, void* context) {
  auto* found = static_cast<found_names*>(context);
  if (is_recovery_file_name(name, found->stem)) ++found->count;
}

// A name from a File Description packet that may be looked up beside the
// set: one component, no directory, nothing that climbs out.
bool is_plain_name(const char* name) {
  if (!name[0] || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  for (const char* at = name; *at; ++at)
    if (is_path_separator(*at)) return false;
  return !is_absolute_path(name);
}

char* copy_text(std::string_view first, std::string_view second = {}) {
  auto* text = new (std::nothrow) char[first.size() + second.size() + 1];
  if (!text) return nullptr;
  first.copy(text, first.size());
  second.copy(text + first.size(), second.size());
  text[first.size() + second.size()] = '\0';
  return text;
}

struct repair_state {
  const par2_set* par2;
  damaged_set* set;
  int* part_of;  // for each file of the recovery set, the part it is (0: none)
  platform_file* output;
};

// A stretch of slice `place` belongs to the rebuilt file where its file is
// a damaged part: at the part's offset, cut at its record.
bool place_bytes(void* context, std::uint32_t place, std::uint64_t offset, const unsigned char* bytes,
                 std::size_t length) {
  auto& state = *static_cast<repair_state*>(context);
  std::uint32_t file = file_of_slice(*state.par2, place);
  int number = file < state.par2->file_count ? state.part_of[file] : 0;
  if (number == 0 || !state.set->parts[number - 1].damaged) return true;
  const part_state& part = state.set->parts[number - 1];
  std::uint64_t at = std::uint64_t{place - state.par2->files[file].first_slice} * state.par2->slice_size + offset;
  auto recorded = static_cast<std::uint64_t>(part.recorded);
  if (at >= recorded) return true;
  std::uint64_t room = recorded - at;
  std::size_t count = room < length ? static_cast<std::size_t>(room) : length;
  return write_block_at(state.output, part.offset + static_cast<file_size>(at), bytes, static_cast<std::int32_t>(count));
}

// The sums a rebuilt part's check takes as it is read: the part's checksum
// and SHA-256 (where PREFIX.SHA speaks for the part) or its slices' MD5 and
// CRC-32 (where none does). A SHA-256 that matches the list says more of the
// same bytes than the slices' MD5 could.
struct check_sums {
  md5_state* md5;
  std::uint32_t crc;
  sha256_state* sha;
  std::uint32_t checksum;
  bool sha_added;
};

// One read of a rebuilt part, summed on the crew in two tasks while the
// next is read: the digest (SHA-256, or MD5 and CRC-32) and the checksum.
struct check_work {
  check_sums* sums;
  const unsigned char* buffer;
  std::size_t have, ask;  // the part's bytes, and with the zeros past its end
};

void check_piece(void* context, int index) {
  auto& work = *static_cast<check_work*>(context);
  check_sums& sums = *work.sums;
  if (index == 1) {
    sums.checksum = part_checksum(sums.checksum, work.buffer, static_cast<std::int32_t>(work.have));
  } else if (sums.sha) {
    sums.sha_added = add_sha256(sums.sha, work.buffer, static_cast<std::int32_t>(work.have)) && sums.sha_added;
  } else {
    sums.crc = crc32_update(sums.crc, work.buffer, work.ask);
    add_md5(sums.md5, work.buffer, work.ask);
  }
}

// What was rebuilt into the output for part `number` (set file `file`) must
// be the part the manifest and PREFIX.SHA recorded or, without a list, the
// part the manifest and the slices' MD5 recorded. `buffers` holds two reads.
bool rebuilt_part_sound(const par2_set& par2, std::uint32_t file, const part_state& part, const char* name,
                        platform_file* output, bool listed, unsigned char* buffers, work_crew* crew) {
  check_sums sums{listed ? nullptr : open_md5(), 0, listed ? open_sha256() : nullptr, 0, true};
  bool sound = listed ? sums.sha != nullptr : sums.md5 != nullptr;
  const par2_file& described = par2.files[file];
  auto length = static_cast<std::uint64_t>(part.recorded);
  check_work works[2];
  int turn = 0;
  bool pending = false;
  for (std::uint32_t slice = 0; sound && slice < described.slices; ++slice) {
    sums.crc = 0;
    std::uint64_t base = std::uint64_t{slice} * par2.slice_size;
    for (std::uint64_t done = 0; sound && done < par2.slice_size;) {
      check_work& work = works[turn];
      unsigned char* buffer = buffers + static_cast<std::size_t>(turn) * check_size;
      std::uint64_t left = par2.slice_size - done;
      work = check_work{&sums, buffer, 0, left < check_size ? static_cast<std::size_t>(left) : check_size};
      if (base + done < length) {
        std::uint64_t in_part = length - base - done;
        work.have = in_part < work.ask ? static_cast<std::size_t>(in_part) : work.ask;
        sound = read_block_at(output, part.offset + static_cast<file_size>(base + done), buffer,
                              static_cast<std::int32_t>(work.have)) == static_cast<std::int32_t>(work.have);
      }
      std::memset(buffer + work.have, 0, work.ask - work.have);
      if (pending) finish_tasks(crew);
      pending = false;
      if (!sound) break;
      start_tasks(crew, 2, check_piece, &work);
      pending = true;
      turn ^= 1;
      done += work.ask;
    }
    // The slice's last read is summed before its MD5 is taken.
    if (pending) finish_tasks(crew);
    pending = false;
    unsigned char digest[md5_size];
    const unsigned char* recorded = described.checksums + std::size_t{slice} * 20;
    if (!listed)
      sound = sound && finish_md5(sums.md5, digest) && std::memcmp(digest, recorded, md5_size) == 0 &&
              get_le32(recorded + 16) == sums.crc;
  }
  unsigned char digest[sha256_size];
  if (sums.sha)
    sound = sound && sums.sha_added && finish_sha256(sums.sha, digest) && part.list_line &&
            hash_line_matches(part.list_line, digest, name);
  close_sha256(sums.sha);
  close_md5(sums.md5);
  return sound && sums.checksum == part.expected && described.length == length;
}

// What repair_with returns, having printed nothing, where recovery data
// read on trust did not serve: the set is read again, every packet checked.
constexpr int status_read_again = -1;

void print_rebuilt(const char* name) {
  print_text("\nRebuilt from recovery data: ");
  print_name(name);
  console_flush();
}

int repair_with(const par2_set& par2, std::string_view prefix, damaged_set& set, platform_file* output, bool listed,
                char** paths, int* part_of, bool* good, char* part_name) {
  std::size_t folder = last_component_start(prefix);
  // Each file of the recovery set: a part of this set where name and length
  // agree, else a file of that name beside the set.
  for (std::uint32_t file = 0; file < par2.file_count; ++file) {
    const par2_file& described = par2.files[file];
    for (int number = 1; number <= set.part_count && !part_of[file]; ++number) {
      make_part_name(part_name, prefix, number);
      if (std::strcmp(part_name + last_component_start(part_name), described.name) == 0 &&
          described.length == static_cast<std::uint64_t>(set.parts[number - 1].recorded))
        part_of[file] = number;
    }
    if (part_of[file])
      make_part_name(part_name, prefix, part_of[file]);
    paths[file] = part_of[file] ? copy_text(part_name)
                  : is_plain_name(described.name) ? copy_text(prefix.substr(0, folder), described.name)
                                                  : nullptr;
    if (!paths[file] && (part_of[file] || is_plain_name(described.name))) {
      print_memory_error();
      return status_no_memory;
    }
  }
  for (int number = 1; number <= set.part_count; ++number) {
    if (!set.parts[number - 1].damaged) continue;
    bool covered = false;
    for (std::uint32_t file = 0; file < par2.file_count; ++file) covered = covered || part_of[file] == number;
    if (covered) continue;
    if (par2.trusted) return status_read_again;
    make_part_name(part_name, prefix, number);
    print_text("\n\nNot in the recovery data: ");
    print_name(part_name);
    print_validation_error();
    return status_checksum_mismatch;
  }
  for (std::uint32_t file = 0; file < par2.file_count; ++file) {
    int number = part_of[file];
    if (number && !set.parts[number - 1].damaged) {
      for (std::uint32_t slice = 0; slice < par2.files[file].slices; ++slice) good[par2.files[file].first_slice + slice] = true;
    } else if (!check_file_slices(par2, file, paths[file], good)) {
      print_memory_error();
      return status_no_memory;
    }
  }
  repair_choice choice{};
  std::uint32_t more = 0;
  repair_result chosen = choose_recovery(par2, good, &choice, &more);
  if (chosen == repair_result::no_memory) {
    print_memory_error();
    return status_no_memory;
  }
  if ((chosen == repair_result::too_few || choice.missing_count == 0) && par2.trusted) {
    release_repair_choice(&choice);
    return status_read_again;
  }
  if (chosen == repair_result::too_few || choice.missing_count == 0) {
    print_text("\n\nRecovery data cannot rebuild the damaged parts");
    if (more > 0) {
      print_text(": ");
      print_number(more);
      print_text(more == 1 ? " more recovery block needed." : " more recovery blocks needed.");
    } else {
      print_text(": it does not describe the damage.");
    }
    print_validation_error();
    release_repair_choice(&choice);
    return status_checksum_mismatch;
  }
  if (!output) {
    print_text("\n\nRecovery data can rebuild the damaged parts: ");
    print_number(choice.missing_count);
    print_text(" of ");
    print_number(par2.recovery_count);
    print_text(" recovery blocks needed.\n");
    release_repair_choice(&choice);
    return status_repairable;
  }
  auto* wanted = new (std::nothrow) bool[par2.file_count];
  auto* buffer = new (std::nothrow) unsigned char[2 * check_size];
  if (!wanted || !buffer) {
    delete[] wanted;
    delete[] buffer;
    release_repair_choice(&choice);
    print_memory_error();
    return status_no_memory;
  }
  for (std::uint32_t file = 0; file < par2.file_count; ++file)
    wanted[file] = part_of[file] && set.parts[part_of[file] - 1].damaged;
  repair_state state{&par2, &set, part_of, output};
  repair_io io{paths, place_bytes, place_bytes, wanted, &state};
  repair_result result = run_repair(par2, good, choice, io, recovery_memory_cap());
  release_repair_choice(&choice);
  // The rebuilt parts' checks take the processors the repair has let go.
  work_crew* crew = result == repair_result::done ? start_crew() : nullptr;
  if (result == repair_result::done && !crew) result = repair_result::no_memory;
  int status = status_ok;
  if (result == repair_result::no_memory) {
    print_memory_error();
    status = status_no_memory;
  } else if (result != repair_result::done && par2.trusted) {
    status = status_read_again;
  } else if (result != repair_result::done) {
    print_text("\n");
    print_read_error(par2.sources[0]);
    status = status_cannot_read_set;
  }
  // The file of the recovery set that rebuilt part `number`, or file_count.
  auto rebuilt_file = [&](int number) {
    std::uint32_t file = 0;
    while (file < par2.file_count && !(wanted[file] && part_of[file] == number)) ++file;
    return file;
  };
  // Every rebuilt part is checked before any is said to be, so that recovery
  // data taken on trust can still be read again without a word.
  int wrong = 0;
  for (int number = 1; status == status_ok && !wrong && number <= set.part_count; ++number) {
    std::uint32_t file = rebuilt_file(number);
    if (file == par2.file_count) continue;
    make_part_name(part_name, prefix, number);
    if (!rebuilt_part_sound(par2, file, set.parts[number - 1], part_name, output, listed, buffer, crew))
      wrong = number;
  }
  if (wrong && par2.trusted) status = status_read_again;
  for (int number = 1; status == status_ok && number <= set.part_count; ++number) {
    if (rebuilt_file(number) == par2.file_count) continue;
    make_part_name(part_name, prefix, number);
    if (number == wrong) {
      print_text("\n\nRebuilt wrongly: ");
      print_name(part_name);
      print_validation_error();
      status = status_checksum_mismatch;
    } else {
      print_rebuilt(part_name);
    }
  }
  stop_crew(crew);
  delete[] wanted;
  delete[] buffer;
  return status;
}

}  // namespace

bool has_recovery_files(std::string_view prefix) {
  char* path = copy_text(prefix);
  if (!path) return false;
  found_names found{std::string_view(path + last_component_start(path)), 0};
  list_names_beside(path, count_recovery_file, &found);
  delete[] path;
  return found.count > 0;
}

bool start_damaged_set(damaged_set* set) {
  *set = damaged_set{};
  set->parts = new (std::nothrow) part_state[max_part_number]();
  return set->parts != nullptr;
}

void release_damaged_set(damaged_set* set) {
  for (int at = 0; set->parts && at < max_part_number; ++at) delete[] set->parts[at].list_line;
  delete[] set->parts;
  *set = damaged_set{};
}

namespace {

int repair_from(std::string_view prefix, damaged_set& set, platform_file* output, bool listed, bool on_trust) {
  char* prefix_path = copy_text(prefix);
  par2_set par2{};
  if (!prefix_path || !read_par2_set(prefix_path, &par2, on_trust)) {
    delete[] prefix_path;
    release_par2_set(&par2);
    print_memory_error();
    return status_no_memory;
  }
  delete[] prefix_path;
  if ((par2.file_count == 0 || !par2.complete) && par2.trusted) {
    release_par2_set(&par2);
    return status_read_again;
  }
  if (par2.file_count == 0 || !par2.complete) {
    release_par2_set(&par2);
    print_text("\n\nRecovery data cannot be read: no whole description of the parts.");
    print_validation_error();
    return status_checksum_mismatch;
  }
  auto** paths = new (std::nothrow) char*[par2.file_count]();
  auto* part_of = new (std::nothrow) int[par2.file_count]();
  auto* good = new (std::nothrow) bool[par2.total_slices ? par2.total_slices : 1]();
  auto* part_name = new (std::nothrow) char[part_name_size(prefix)];
  int status = status_no_memory;
  if (paths && part_of && good && part_name)
    status = repair_with(par2, prefix, set, output, listed, paths, part_of, good, part_name);
  else
    print_memory_error();
  for (std::uint32_t file = 0; paths && file < par2.file_count; ++file) delete[] paths[file];
  delete[] paths;
  delete[] part_of;
  delete[] good;
  delete[] part_name;
  release_par2_set(&par2);
  return status;
}

}  // namespace

// A rebuild takes the recovery packets on trust, since every part it
// rebuilds is checked against the manifest and PREFIX.SHA or the slices'
// MD5s: checking the packets' MD5s first took a tenth of a second for a
// lost part of 100 MiB, a fifth of the whole repair. Only where anything
// fails is the set read again, every packet checked, and the repair made
// anew over the same ranges of the rebuilt file, before it takes its name.
// A check (no output) rebuilds nothing, so it counts only packets found
// sound.
int repair_damaged_parts(std::string_view prefix, damaged_set& set, platform_file* output, bool listed) {
  if (output) {
    int status = repair_from(prefix, set, output, listed, true);
    if (status != status_read_again) return status;
  }
  return repair_from(prefix, set, output, listed, false);
}
