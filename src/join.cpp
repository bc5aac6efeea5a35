#include "join.h"

#include <cstdint>
#include <string_view>

#include "checksum.h"
#include "cli.h"
#include "hash_list.h"
#include "number_text.h"
#include "part_hash.h"
#include "progress.h"
#include "read_back.h"
#include "rebuild_path.h"
#include "recovery.h"
#include "set_repair.h"
#include "split_set.h"
#include "work_file.h"
#include "work_name.h"

namespace {

// A header line that is missing reads as empty text, never as whatever the
// buffer held before. False when the manifest could not be read.
bool read_header_line(manifest_reader* reader, char* line) {
  if (read_manifest_line(reader, line, line_buffer_size) == 0) line[0] = '\0';
  cut_line_end(line);
  return !reader->failed;
}

void print_reading(const char* part_name, std::uint32_t expected) {
  char check_text[9];
  print_text("\nReading file: ");
  print_name(part_name);
  print_text("  Check:");
  print_text(format_check_text(expected, check_text));
  console_flush();
}

void print_part_read(std::uint32_t checksum) {
  char check_text[9];
  print_text("/");
  print_text(format_check_text(checksum, check_text));
  console_flush();
}

// What one run takes back: the manifest being read, its buffers and, for a
// rejoin, the work file the parts go to.
struct join_run {
  manifest_reader manifest;
  const char* manifest_name;
  std::string_view prefix;
  char* line;
  char* part_name;     // the part being read
  char* settled_name;  // the part whose line is being shown
  void* transfer;
  platform_file* output;    // null for a check
  const char* output_path;  // named in write errors
  file_size written;        // bytes in the output so far
  char* list_name;          // PREFIX.SHA, where this build hashes parts
  manifest_reader* list;    // its lines, when the set has one ...
  part_hashing* hashing;    // ... and the hashing its parts go through
  platform_directory* directory;  // where the output is written, once held
  file_size shown_read;           // bytes the workers had read at the last progress step
  damaged_set* damage;  // with recovery files beside the set: the parts found damaged, the run going on
};

// Whether a damaged part is noted and the run goes on, for the recovery
// data to rebuild it; never in a build without recovery data.
bool keeps_going(const join_run& run) { return makes_recovery_data && run.damage; }

// What a part's reading found, failing: the read error naming the part, the
// read error naming the output (bytes the kernel copied, read back), or the
// write error naming the output.
enum class read_failure { none, part_unreadable, output_unreadable, output_unwritable };

// A part read and summed, whose line waits for its SHA-256 (and for the
// lines of the parts before it) while the next parts are read.
struct part_in_flight {
  int number;
  std::uint32_t expected, checksum;
  file_size recorded, length;
  bool longer;
  bool shown;          // its line is on the screen up to the expected checksum
  platform_file* file;  // the part, open until its hash is taken
  bool hashed;         // its SHA-256 could be computed
  const char* passed_over;  // a missing part's line end, where it waits for the lines before it; else null
};

// The parts in flight, oldest first.
struct parts_in_flight_list {
  part_in_flight parts[most_parts_in_flight + 1];
  int count;
  int hashing;  // of them, the parts whose hash is being taken
  file_size verified;  // the lengths of the parts that passed, at most the total
  bool beyond_total;
};

// One part through the transfer buffer: summed and, for a rejoin, written.
// Reading stops one byte past the recorded length, so a part that is too long
// (or endless) costs no more than that. `length` gets the bytes up to the
// recorded length; `longer` tells whether there were more.
read_failure read_part(join_run& run, platform_file* part, file_size recorded, file_size* length, bool* longer,
                       std::uint32_t* checksum) {
  part_progress progress;
  start_progress(&progress, recorded);
  file_size count = 0;
  read_failure failure = read_failure::none;
  for (;;) {
    file_size left = recorded - count;
    std::int32_t ask = left >= transfer_buffer_size ? transfer_buffer_size
                       : left > 0                   ? static_cast<std::int32_t>(left)
                                                    : 1;
    std::int32_t got = read_block(part, run.transfer, ask);
    if (got < 0) {
      failure = read_failure::part_unreadable;
      break;
    }
    if (run.output && write_block(run.output, run.transfer, got) != got) {
      failure = read_failure::output_unwritable;
      break;
    }
    run.written += got;
    *checksum = part_checksum(*checksum, run.transfer, got);
    feed_part_hash(run.hashing, run.transfer, got);
    if (left <= 0) {
      *longer = got > 0;
      break;
    }
    count += got;
    advance_progress(&progress, got);
    if (got < ask) break;
  }
  end_progress(&progress);
  *length = count;
  return failure;
}

// A part the kernel copied into the output, up to its recorded length: the
// range that landed there is read back through the buffer and summed, so
// that what is verified is what the rebuilt file holds.
read_failure sum_copied_part(join_run& run, platform_file* part, file_size recorded, file_size copied,
                             file_size* length, bool* longer, std::uint32_t* checksum) {
  if (!sum_file_range(run.output, run.written, copied, run.transfer, checksum, run.hashing))
    return read_failure::output_unreadable;
  run.written += copied;
  *length = copied;
  std::int32_t beyond = copied == recorded ? read_block_at(part, recorded, run.transfer, 1) : 0;
  if (beyond < 0) return read_failure::part_unreadable;
  // The byte past the record counts, as it does when the part is read.
  *checksum = part_checksum(*checksum, run.transfer, beyond);
  feed_part_hash(run.hashing, run.transfer, beyond);
  *longer = beyond > 0;
  return read_failure::none;
}

// Where the workers sum the parts, the program only moves a part's bytes: for
// a rejoin into the output, in the kernel where it can (copied or shared)
// and through the buffer for whatever is left; for a check, not at all. Then
// it looks in the part for a byte past the record, which the checksum counts.
// `moved` gets the bytes written to the output, `tail` that byte or no_tail.
read_failure move_part(join_run& run, platform_file* part, file_size recorded, file_size* moved, int* tail) {
  file_size wanted = recorded > 0 ? recorded : 0;
  file_size count = 0;
  if (run.output) {
    part_progress progress;
    start_progress(&progress, wanted);
    file_size copied = copy_in_kernel_pieces(part, run.output, wanted, &progress, run.hashing);
    read_failure failure = copied == copy_failed ? read_failure::output_unwritable : read_failure::none;
    if (copied > 0) count = copied;
    while (failure == read_failure::none && count < wanted) {
      file_size left = wanted - count;
      std::int32_t ask = left < transfer_buffer_size ? static_cast<std::int32_t>(left) : transfer_buffer_size;
      std::int32_t got = read_block(part, run.transfer, ask);
      if (got < 0)
        failure = read_failure::part_unreadable;
      else if (write_block(run.output, run.transfer, got) != got)
        failure = read_failure::output_unwritable;
      if (failure != read_failure::none || got == 0) break;
      count += got;
      advance_progress(&progress, got);
      if (got < ask) break;
    }
    end_progress(&progress);
    run.written += count;
    if (failure != read_failure::none) return failure;
  }
  *moved = count;
  *tail = no_tail;
  if (run.output && count < wanted) return read_failure::none;  // short: nothing lies past the record
  unsigned char byte;
  std::int32_t beyond = read_block_at(part, wanted, &byte, 1);
  if (beyond < 0) return read_failure::part_unreadable;
  if (beyond > 0) *tail = byte;
  return read_failure::none;
}

// A rejoin lets the kernel copy the part where it can; otherwise, and for a
// check, the part passes through the buffer.
read_failure take_part(join_run& run, platform_file* part, file_size recorded, file_size* length, bool* longer,
                       std::uint32_t* checksum) {
  if (run.output) {
    file_size wanted = recorded > 0 ? recorded : 0;
    file_size copied = copy_in_kernel(part, run.output, wanted);
    if (copied == copy_failed) return read_failure::output_unwritable;
    if (copied != copy_unavailable) return sum_copied_part(run, part, wanted, copied, length, longer, checksum);
  }
  return read_part(run, part, recorded, length, longer, checksum);
}

// The error a failed reading stands for, and its status.
int report_read_failure(join_run& run, read_failure failure) {
  if (failure == read_failure::output_unwritable) {
    print_write_error(run.output_path);
    return status_short_write;
  }
  print_read_error(failure == read_failure::part_unreadable ? run.part_name : run.output_path);
  return status_cannot_read_set;
}

// The next line of PREFIX.SHA into the line buffer, its end cut: the count
// of characters that arrived (0 at the end of the list), or -1 once the read
// error is shown.
std::int32_t read_hash_list_line(join_run& run) {
  std::int32_t got = read_manifest_line(run.list, run.line, line_buffer_size);
  if (run.list->failed) {
    print_read_error(run.list_name);
    return -1;
  }
  if (got > 0) cut_line_end(run.line);
  return got;
}

// With PREFIX.SHA, a part whose checksum and length matched must also have
// the SHA-256 its line there gives; a part without a line fails the same way.
// `name` is the part's.
int check_part_hash(join_run& run, const unsigned char* digest, bool hashed, const char* name) {
  if (!hashes_parts || !run.hashing) return status_ok;
  std::int32_t got = read_hash_list_line(run);
  if (got < 0) return status_cannot_read_set;
  if (hashed && got > 0 && hash_line_matches(run.line, digest, name)) return status_ok;
  print_text("\nSHA-256 differs    : ");
  print_name(name);
  print_validation_error();
  return status_checksum_mismatch;
}

// PREFIX.SHA lists exactly the manifest's parts: nothing may follow the
// last part's line.
int check_hash_list_ended(join_run& run) {
  if (!hashes_parts || !run.hashing) return status_ok;
  std::int32_t got = read_hash_list_line(run);
  if (got < 0) return status_cannot_read_set;
  if (got == 0) return status_ok;
  print_validation_error();
  return status_checksum_mismatch;
}

// Kept at or below the total, so that no sum of records can overflow.
void count_verified(parts_in_flight_list& flight, file_size length, file_size total) {
  if (length > total - flight.verified)
    flight.beyond_total = true;
  else
    flight.verified += length;
}

// A part found damaged, short, missing or unreadable where recovery data
// may rebuild it: its line ends with `what`, its line in PREFIX.SHA is kept
// for the check of what is rebuilt, and it counts as recorded.
int note_damage(join_run& run, parts_in_flight_list& flight, file_size total, int number, const char* what,
                bool line_read = false) {
  print_text(what);
  console_flush();
  part_state& part = run.damage->parts[number - 1];
  part.damaged = true;
  ++run.damage->damaged;
  count_verified(flight, part.recorded, total);
  if (!hashes_parts || !run.hashing) return status_ok;
  std::int32_t got = line_read ? 1 : read_hash_list_line(run);
  if (got < 0) return status_cannot_read_set;
  if (got == 0) return status_ok;
  std::size_t length = 0;
  while (run.line[length]) ++length;
  part.list_line = new (std::nothrow) char[length + 1];
  if (!part.list_line) {
    print_memory_error();
    return status_no_memory;
  }
  for (std::size_t at = 0; at <= length; ++at) part.list_line[at] = run.line[at];
  return status_ok;
}

// Whether the workers sum the parts (see sums_in_workers); never in a build
// with one worker at most, which then leaves out the code for it.
bool workers_sum(join_run& run) { return hash_width_limit > 1 && sums_in_workers(run.hashing); }

// A check's parts are read by the workers alone: while the oldest is read,
// the progress line follows what they have read.
void wait_showing_progress(join_run& run, file_size recorded) {
  part_progress progress;
  start_progress(&progress, recorded);
  while (!wait_oldest_part(run.hashing, 250)) {
    file_size now = bytes_read_by_workers(run.hashing);
    file_size step = now - run.shown_read;
    run.shown_read = now;
    // A quarter of a second's reading, which an int32 holds.
    advance_progress(&progress, static_cast<std::int32_t>(step < (file_size{1} << 30) ? step : file_size{1} << 30));
  }
  end_progress(&progress);
}

// The oldest part in flight, its hash taken: its line shown to its end, the
// part closed. A part passes when its checksum and its length match the
// record, and its SHA-256 its line in PREFIX.SHA.
int settle_oldest_part(join_run& run, parts_in_flight_list& flight, file_size total) {
  part_in_flight part = flight.parts[0];
  for (int at = 1; at < flight.count && at <= most_parts_in_flight; ++at) flight.parts[at - 1] = flight.parts[at];
  --flight.count;
  unsigned char digest[sha256_size];
  bool unreadable = false;
  make_part_name(run.settled_name, run.prefix, part.number);
  if (!part.shown) print_reading(run.settled_name, part.expected);
  if (hash_width_limit > 1 && part.passed_over) return note_damage(run, flight, total, part.number, part.passed_over);
  --flight.hashing;
  part_sums sums{0, 0};
  if (workers_sum(run)) {
    if (!run.output) wait_showing_progress(run, part.recorded);
    bool hashed = take_part_hash(run.hashing, digest, &unreadable, &sums);
    part.checksum = sums.checksum;
    // A check learns the part's length from the worker; a rejoin knows what
    // it wrote, and the worker must have read all of it back.
    if (!run.output) part.length = sums.length;
    unreadable = unreadable || (run.output && sums.length != part.length);
    part.hashed = hashed;
  } else {
    part.hashed = take_part_hash(run.hashing, digest, &unreadable);
  }
  close_file(part.file);
  // Read again by a worker, the part (or for a rejoin the range of the
  // rebuilt file it became) failed as a read fails.
  if (unreadable) {
    if (keeps_going(run) && !run.output) return note_damage(run, flight, total, part.number, " - unreadable");
    print_read_error(run.output ? run.output_path : run.settled_name);
    return status_cannot_read_set;
  }
  print_part_read(part.checksum);
  if (part.checksum != part.expected || part.longer || part.length != part.recorded) {
    if (keeps_going(run))
      return note_damage(run, flight, total, part.number, part.length < part.recorded ? " - short" : " - damaged");
    print_validation_error();
    return status_checksum_mismatch;
  }
  if (keeps_going(run) && hashes_parts && run.hashing) {
    std::int32_t got = read_hash_list_line(run);
    if (got < 0) return status_cannot_read_set;
    if (!part.hashed || got == 0 || !hash_line_matches(run.line, digest, run.settled_name))
      return note_damage(run, flight, total, part.number, " - SHA-256 differs", got > 0);
  } else if (int status = check_part_hash(run, digest, part.hashed, run.settled_name)) {
    return status;
  }
  print_text(" - OK");
  console_flush();
  count_verified(flight, part.length, total);
  return status_ok;
}

// Every part in flight, in order; the status of the first that fails.
int settle_parts(join_run& run, parts_in_flight_list& flight, file_size total) {
  while (flight.count > 0)
    if (int status = settle_oldest_part(run, flight, total)) return status;
  return status_ok;
}

// A part that cannot be read at all, where recovery data may rebuild it:
// its line (after the lines before it) ends with `what`, and the rebuilt
// file goes on where its record says the next part starts.
int pass_over_part(join_run& run, parts_in_flight_list& flight, file_size total, int number, const char* what,
                   bool shown, file_size start) {
  if (int status = settle_parts(run, flight, total)) return status;
  const part_state& part = run.damage->parts[number - 1];
  if (!shown) print_reading(run.part_name, part.expected);
  if (int status = note_damage(run, flight, total, number, what)) return status;
  if (!run.output) return status_ok;
  if (!end_file_at(run.output, start + part.recorded)) {
    print_write_error(run.output_path);
    return status_short_write;
  }
  run.written = start + part.recorded;
  return status_ok;
}

// Every record of the manifest in turn. While a part is hashed, the next
// ones are read; each part's line is shown once its hash and every earlier
// line are in, so that the text and the failure reported (the first in part
// order) are the same whatever the number of workers. The set passes when,
// after the last record, the lengths add up to the size on line 3, so that a
// manifest cut short never passes for a whole file.
int verify_each_part(join_run& run, parts_in_flight_list& flight, file_size total) {
  for (int number = 1;; ++number) {
    read_manifest_line(&run.manifest, run.line, line_buffer_size);
    if (run.manifest.failed) {
      if (int status = settle_parts(run, flight, total)) return status;
      print_read_error(run.manifest_name);
      return status_cannot_read_set;
    }
    if (run.manifest.ended) break;
    cut_line_end(run.line);
    file_size recorded = parse_decimal(run.line);
    // No name exists past .999, and a record without its checksum line
    // cannot be verified: both count as failed validation.
    if (number > max_part_number || read_manifest_line(&run.manifest, run.line, line_buffer_size) == 0) {
      if (int status = settle_parts(run, flight, total)) return status;
      if (run.manifest.failed) {
        print_read_error(run.manifest_name);
        return status_cannot_read_set;
      }
      print_validation_error();
      return status_checksum_mismatch;
    }
    cut_line_end(run.line);
    std::uint32_t expected = parse_hex(run.line);

    make_part_name(run.part_name, run.prefix, number);
    file_size start = run.written;
    if (keeps_going(run)) {
      // Records past the total cannot all be rebuilt: the manifest fails.
      if (recorded < 0 || recorded > total - run.damage->recorded_sum) {
        if (int status = settle_parts(run, flight, total)) return status;
        print_validation_error();
        return status_checksum_mismatch;
      }
      run.damage->recorded_sum += recorded;
      run.damage->parts[number - 1] = part_state{recorded, expected, start, false, nullptr};
      run.damage->part_count = number;
    }
    platform_file* part_file = open_for_reading(run.part_name);
    // A missing part waits in line behind the parts being hashed, so that
    // they and the reading of the next part go on meanwhile.
    if (hash_width_limit > 1 && !part_file && keeps_going(run) && flight.count > 0 &&
        flight.count < most_parts_in_flight && (!run.output || end_file_at(run.output, start + recorded))) {
      flight.parts[flight.count++] =
          part_in_flight{number, expected, 0, recorded, 0, false, false, nullptr, false, " - missing"};
      if (run.output) run.written = start + recorded;
      continue;
    }
    if (!part_file && keeps_going(run)) {
      if (int status = pass_over_part(run, flight, total, number, " - missing", false, start)) return status;
      continue;
    }
    if (!part_file) {
      if (int status = settle_parts(run, flight, total)) return status;
      print_open_error(run.part_name);
      return status_cannot_read_set;
    }
    // Where every earlier line is complete, this one starts at once, so that
    // the part being read is the one the screen names.
    part_in_flight& part = flight.parts[flight.count];
    part = part_in_flight{number, expected, 0, recorded, 0, false, flight.count == 0, part_file, false, nullptr};
    if (part.shown) print_reading(run.part_name, expected);
    bool summed_later = workers_sum(run);
    int tail = no_tail;
    // A rejoin's worker hashes the part as it lands in the rebuilt file.
    bool begun = summed_later && run.output;
    if (begun) begin_part_hash(run.hashing, run.output, start);
    read_failure failure = summed_later ? move_part(run, part_file, recorded, &part.length, &tail)
                                        : take_part(run, part_file, recorded, &part.length, &part.longer, &part.checksum);
    if (failure == read_failure::part_unreadable && keeps_going(run)) {
      close_file(part_file);
      // Its hash, once the parts before it are settled, is taken for nothing.
      if (begun) {
        if (int status = settle_parts(run, flight, total)) return status;
        end_part_hash(run.hashing, run.output, start, 0);
        unsigned char unused[sha256_size];
        take_part_hash(run.hashing, unused);
      }
      if (int status = pass_over_part(run, flight, total, number, " - unreadable", part.shown, start)) return status;
      continue;
    }
    if (failure != read_failure::none) {
      if (int status = settle_parts(run, flight, total)) return status;
      if (!part.shown) print_reading(run.part_name, expected);
      return report_read_failure(run, failure);
    }
    // The bytes to hash again, where several workers do: the range that was
    // written for a rejoin (what the rebuilt file holds), else the part.
    file_size hashed_length = part.length < recorded ? part.length : recorded;
    if (summed_later) {
      // A check's worker reads the part up to its record, or its end.
      part.longer = tail != no_tail;
      hashed_length = run.output ? part.length : recorded > 0 ? recorded : 0;
    }
    end_part_hash(run.hashing, run.output ? run.output : part_file, run.output ? start : 0, hashed_length, tail);
    ++flight.count;
    ++flight.hashing;
    // A part short or long leaves the next one where its record says it
    // starts; the recovery data fills or cuts the difference.
    if (keeps_going(run) && run.output && run.written != start + recorded) {
      if (!end_file_at(run.output, start + recorded)) {
        if (int status = settle_parts(run, flight, total)) return status;
        print_write_error(run.output_path);
        return status_short_write;
      }
      run.written = start + recorded;
    }
    // A part that failed its checksum ends the run once the lines before it
    // are in; otherwise the oldest waits only once every worker is busy.
    bool failed = !summed_later && (part.checksum != expected || part.longer || part.length != recorded);
    while (flight.count > 0 &&
           (failed || flight.hashing >= hashing_width(run.hashing) || flight.count > most_parts_in_flight))
      if (int status = settle_oldest_part(run, flight, total)) return status;
  }
  if (int status = settle_parts(run, flight, total)) return status;
  if (int status = check_hash_list_ended(run)) return status;
  if (flight.beyond_total || flight.verified != total) {
    print_validation_error();
    return status_checksum_mismatch;
  }
  return status_ok;
}

int verify_parts(join_run& run, file_size total) {
  parts_in_flight_list flight{{}, 0, 0, 0, false};
  int status = verify_each_part(run, flight, total);
  // A part that fails leaves those after it in flight, still open.
  for (int at = 0; at < flight.count; ++at)
    if (flight.parts[at].file) close_file(flight.parts[at].file);
  return status;
}

// PREFIX.SHA, where this build hashes parts and the set has one: opened,
// workers started to hash the parts (one only where the set or the rebuilt
// file lies where files must not be read in parallel), and its use
// announced.
int open_hash_list(join_run& run, bool rebuild) {
  if (!hashes_parts || !run.list_name) return status_ok;
  make_hash_list_name(run.list_name, run.prefix);
  if (examine_path(run.list_name) == path_kind::absent) return status_ok;
  platform_file* file = open_for_reading(run.list_name);
  if (!file) {
    print_open_error(run.list_name);
    return status_cannot_read_set;
  }
  run.list = static_cast<manifest_reader*>(allocate_buffer(sizeof(manifest_reader)));
  bool read_again = reads_in_parallel(run.manifest_name) && (!rebuild || reads_in_parallel(run.output_path));
  if (run.list) run.hashing = start_hashing(read_again);
  if (!run.hashing) {
    print_memory_error();
    return status_no_memory;
  }
  start_hash_list_reader(run.list, file);
  print_text("SHA-256 from file  : ");
  print_name(run.list_name);
  print_text("\n");
  console_flush();
  return status_ok;
}

// Where the rebuilt file goes: the recorded path, in a directory resolved
// once and held (on hosts, beneath the current directory and through no link
// that leaves it), unless that is a file of the set itself (the rebuilt file
// would replace it, as a split never replaces its input) or something no
// file can take the place of (a directory, FIFO, socket or device), found
// before any part is read. The work file is its own; when every work name is
// taken, the error names the last one tried, so that the user sees what is
// in the way.
int create_output(join_run& run, char* work_name) {
  const char* path = run.output_path;
  work_name[0] = '\0';
  run.directory = hold_target_directory(path);
  if (run.directory) {
    bool of_set = is_file_of_set(path, run.prefix, max_part_number, run.part_name, run.directory) ||
                  (hashes_parts && run.hashing && is_same_file(path, run.list_name, run.directory));
    if (!of_set && examine_path(path, run.directory) != path_kind::other)
      run.output = create_work_file(run.directory, path, work_name);
  }
  if (run.output) return status_ok;
  print_write_error(work_name[0] ? work_name : path);
  return status_cannot_create;
}

// Tab completion offers the manifest MAIL.000 where the prefix MAIL is meant;
// with no MAIL.000.000 there, the name typed is taken as the manifest.
bool typed_the_manifest(std::string_view typed, const char* manifest_name) {
  if (typed.size() <= 4 || !typed.ends_with(".000")) return false;
  if (examine_path(manifest_name) != path_kind::absent) return false;
  path_kind kind = examine_path(typed.data());
  return kind == path_kind::file || kind == path_kind::link;
}

}  // namespace

int join_parts(const char* prefix, int rebuild) {
  std::string_view prefix_text(prefix);
  auto* manifest_name = static_cast<char*>(allocate_buffer(part_name_size(prefix_text)));
  auto* output_path = static_cast<char*>(allocate_buffer(line_buffer_size));
  auto* line = static_cast<char*>(allocate_buffer(line_buffer_size));
  auto* part_name = static_cast<char*>(allocate_buffer(part_name_size(prefix_text)));
  void* transfer = allocate_buffer(transfer_buffer_size);
  auto* work_name = static_cast<char*>(allocate_buffer(work_name_size(longest_work_target)));
  auto* list_name = hashes_parts ? static_cast<char*>(allocate_buffer(part_name_size(prefix_text))) : nullptr;
  // One part in flight at most (DOS) settles while its name is still there.
  auto* settled_name =
      hash_width_limit > 1 ? static_cast<char*>(allocate_buffer(part_name_size(prefix_text))) : part_name;
  if (!manifest_name || !output_path || !line || !part_name || !transfer || !work_name ||
      (hashes_parts && !list_name) || !settled_name) {
    print_memory_error();
    return status_no_memory;
  }

  make_part_name(manifest_name, prefix_text, 0);
  if (typed_the_manifest(prefix_text, manifest_name)) {
    prefix_text.remove_suffix(4);
    make_part_name(manifest_name, prefix_text, 0);
  }
  platform_file* manifest_file = open_for_reading(manifest_name);
  if (!manifest_file) {
    print_open_error(manifest_name);
    return status_cannot_read_set;
  }
  join_run run{{},          manifest_name, prefix_text, line,    part_name, settled_name, transfer,
               nullptr,     output_path,   0,           list_name, nullptr,   nullptr,      nullptr, 0, nullptr};
  start_manifest_reader(&run.manifest, manifest_file);

  if (!read_header_line(&run.manifest, line)) {
    print_read_error(manifest_name);
    return status_cannot_read_set;
  }
  print_text("Files created using: ");
  print_name(line);
  print_text("\n");
  if (!read_header_line(&run.manifest, output_path)) {
    print_read_error(manifest_name);
    return status_cannot_read_set;
  }
  adopt_recorded_path(output_path, line_buffer_size);
  if (rebuild) keep_under_current_directory(output_path);
  print_text(rebuild ? "Recreating file    : " : "Original filename  : ");
  print_name(output_path);
  if (!read_header_line(&run.manifest, line)) {
    print_read_error(manifest_name);
    return status_cannot_read_set;
  }
  file_size total = parse_decimal(line);
  print_text(" ");
  print_number(total);
  print_text(" Bytes.\n");
  console_flush();

  // No split records an empty file, so a set of no bytes is a manifest cut
  // short before its records, however it reads.
  if (total < 1) {
    print_validation_error();
    return status_checksum_mismatch;
  }
  if (int status = open_hash_list(run, rebuild != 0)) return status;
  hashing_scope hashing_held{run.hashing};
  damaged_set damage{};
  if (makes_recovery_data && has_recovery_files(prefix_text)) {
    if (!start_damaged_set(&damage)) {
      print_memory_error();
      return status_no_memory;
    }
    run.damage = &damage;
    print_text("Recovery data      : present\n");
    console_flush();
  }
  if (rebuild) {
    if (int status = create_output(run, work_name)) return status;
  }
  start_run_progress(total);
  int status = verify_parts(run, total);
  close_file(manifest_file);
  // The workers' streams of the rebuilt file close before it is named or
  // deleted: on Windows a file deleted while another handle holds it keeps
  // its name until that handle closes.
  stop_hashing(run.hashing);
  run.hashing = hashing_held.hashing = nullptr;
  if (keeps_going(run) && status == status_ok && damage.damaged > 0)
    status = repair_damaged_parts(prefix_text, damage, run.output, hashes_parts && run.list);
  if (keeps_going(run)) release_damaged_set(&damage);
  if (rebuild) status = settle_work_file(status, run.output, run.directory, work_name, output_path);
  // The whole file is at its name, which may not survive a power cut.
  if (rebuild && status == status_ok) status = make_names_durable(run.directory, output_path);
  if (hashes_parts && run.list) {
    close_file(run.list->file);
    release_buffer(run.list);
  }
  if (status != status_ok) return status;

  print_finished();
  if (settled_name != part_name) release_buffer(settled_name);
  release_buffer(list_name);
  release_buffer(work_name);
  release_buffer(transfer);
  release_buffer(part_name);
  release_buffer(line);
  release_buffer(output_path);
  release_buffer(manifest_name);
  return status_ok;
}
