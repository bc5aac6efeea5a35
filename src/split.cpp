#include "split.h"

#include "checksum.h"
#include "cli.h"
#include "hash_list.h"
#include "md5.h"
#include "number_text.h"
#include "part_hash.h"
#include "progress.h"
#include "read_back.h"
#include "recovery.h"
#include "split_set.h"
#include "work_file.h"
#include "work_name.h"

namespace {

void print_splitting(const char* input_path, file_size part_count) {
  print_text("Splitting file: ");
  print_name(input_path);
  print_text(" into ");
  print_number(part_count);
  print_text(" parts.\n");
  console_flush();
}

void print_creating(const char* part_name) {
  print_text("\nCreating file: ");
  print_name(part_name);
  console_flush();
}

void print_part_made(std::uint32_t checksum, file_size length) {
  char check_text[9];
  print_text(" Check:");
  print_text(format_check_text(checksum, check_text));
  print_text(" - ");
  print_number(length);
  print_text(" Bytes.");
  console_flush();
}

// The input ran past the size that was announced and recorded: it is
// growing, and the set would not be the file that was named.
bool has_more_data(platform_file* input, void* transfer) {
  return read_block(input, transfer, 1) != 0;
}

// One part through the transfer buffer, the bytes written being the bytes
// summed. The input must hold exactly what is left of the size announced: a
// file that ends before it or goes on past it is changing while it is split.
int copy_through_buffer(platform_file* input, const char* input_path, platform_file* output, const char* part_name,
                        file_size part_size, file_size* remaining, void* transfer, std::uint32_t* checksum,
                        part_hashing* hashing, recovery_pass* recovery) {
  part_progress progress;
  start_progress(&progress, part_size);
  for (file_size written = 0; written < part_size;) {
    file_size room = part_size - written;
    std::int32_t ask = room < transfer_buffer_size ? static_cast<std::int32_t>(room) : transfer_buffer_size;
    // With recovery data the bytes are read where it keeps them.
    void* bytes = transfer;
    std::int32_t space = 0;
    unsigned char* in_place = makes_recovery_data ? recovery_space(recovery, &space) : nullptr;
    if (in_place) {
      bytes = in_place;
      if (ask > space) ask = space;
    }
    std::int32_t got = read_block(input, bytes, ask);
    *checksum = part_checksum(*checksum, bytes, got);
    feed_part_hash(hashing, bytes, got);
    if (got >= 0 && write_block(output, bytes, got) != got) {
      end_progress(&progress);
      print_write_error(part_name);
      return status_short_write;
    }
    if (got < ask || (*remaining == got && has_more_data(input, transfer))) {
      end_progress(&progress);
      print_read_error(input_path);
      return status_input_unusable;
    }
    if (in_place) feed_recovery_in_place(recovery, got);
    *remaining -= got;
    written += got;
    advance_progress(&progress, got);
  }
  end_progress(&progress);
  return status_ok;
}

// Files of /proc and /sys report a size of 0 and hold text all the same;
// splitting them by their size would record an empty file that is not.
bool yields_data(const char* input_path) {
  platform_file* input = open_input(input_path);
  if (!input) return false;
  char byte;
  bool data = read_block(input, &byte, 1) != 0;
  close_file(input);
  return data;
}

// Whether the split could make or write a file at `name`: a regular file it
// may write, or nothing in a directory that is there (and may be written).
bool can_make_file(const char* name) {
  path_kind kind = examine_path(name);
  if (kind == path_kind::absent) return can_create_file(name);
  return kind == path_kind::file && can_write_file(name);
}

// What is at a name a split will write: nothing, or a regular file the split
// may write, which is then no other of its names and not its input; `seen`
// holds what each earlier name found there (`count` of them), and gets this
// one's.
bool is_own_name(const char* name, file_identity* seen, int* count) {
  path_kind kind = examine_path(name);
  if (kind == path_kind::absent) return true;
  if (kind != path_kind::file || !can_write_file(name)) return false;
  file_identity identity;
  if (!identify_file(name, &identity)) return true;
  for (int at = 0; at < *count; ++at)
    if (seen[at].volume == identity.volume && seen[at].index == identity.index) return false;
  seen[(*count)++] = identity;
  return true;
}

// A split writes only files it named itself, each one of its own: every name
// it will write is free or a regular file it may write, never a link (whose
// target nobody named), a FIFO (which would hold the split), a device or a
// directory; and no two of them, nor any of them and the input, are one file
// under two names (hard links, other spellings), which the split would cut
// and write through twice. All are checked before the first is created or
// cut, so that a refused split changes nothing at all. PREFIX.SHA, where
// parts are hashed, is one of them. `name` is left naming the first that
// fails; `scratch` holds a file_identity for the input and each name.
bool can_write_set(const char* input_path, std::string_view prefix, int part_count, bool hashed, char* name,
                   void* scratch) {
  if (is_file_of_set(input_path, prefix, part_count, name)) return false;
  auto* seen = static_cast<file_identity*>(scratch);
  int count = identify_file(input_path, &seen[0]) ? 1 : 0;
  for (int number = 0; number <= part_count; ++number) {
    make_part_name(name, prefix, number);
    if (!is_own_name(name, seen, &count)) return false;
  }
  if (hashes_parts && hashed) {
    make_hash_list_name(name, prefix);
    if (!is_own_name(name, seen, &count)) return false;
  }
  return true;
}

// Parts that are written but not yet known to be on the disk, oldest first,
// each a work file that takes its name once its flush has answered. Each
// keeps the descriptor that wrote it until then: Linux reports a failed
// writeback only to descriptors that have not seen it yet, so a flush
// through one opened later may succeed after another process (a backup
// tool, sync) took the error. A few are kept, not all 999, and the writeback
// of each goes on while the next ones are read. The parts kept are
// consecutive: `oldest` numbers the first. `work_names` go round with the
// files: the one after the last kept is the next part's.
struct unflushed_parts {
  platform_file* files[flush_window + 1];
  char* work_names[flush_window + 1];
  int count;
  int oldest;
};

// Room for every part made and not yet listed: more than are ever in flight.
constexpr int waiting_slots = most_parts_in_flight + 2;

// What one split writes with: its input, the directory of the set, its
// names and buffers, and the manifest and (where parts are hashed) the list
// in their work files.
struct split_run {
  platform_file* input;
  const char* input_path;
  std::string_view prefix;
  file_size input_size;
  std::int32_t max_part_size;
  platform_directory* directory;
  char* part_name;
  char* manifest_name;
  void* transfer;
  part_hashing* hashing;
  platform_file* manifest;  // the manifest's work file, or null
  char* manifest_work_name;
  platform_file* list;  // PREFIX.SHA's work file, or null
  char* list_name;
  char* list_work_name;
  char* listed_name;  // the part whose line in the list is being written
  int listed;         // the parts listed so far
  platform_file* in_hand;  // the part being filled, until it joins the kept ones
  unflushed_parts unflushed;
  // Where the workers sum the parts, each part's line and records wait for
  // its sums, and these tell, for each part made and not yet listed (by its
  // number modulo the size), its length and whether its line is started.
  file_size waiting_sizes[waiting_slots];
  bool waiting_shown[waiting_slots];
  // With recovery data: every byte passes through the buffer, and is fed
  // to it there.
  recovery_pass* recovery;
};

// Recovery data's workers and memory go however the split ends.
struct recovery_scope {
  recovery_pass* pass;
  ~recovery_scope() {
    if (makes_recovery_data) stop_recovery(pass);
  }
};

// The line in PREFIX.SHA of the part just listed.
int write_list_line(split_run& run, const unsigned char* digest) {
  if (write_hash_line(run.list, digest, run.listed_name)) return status_ok;
  print_write_error(run.list_name);
  return status_short_write;
}

// Whether the workers sum the parts (see sums_in_workers): only where the
// kernel moves the bytes, so that the program never reads them (not with
// recovery data, which needs every byte); never in a build with one worker
// at most, which then leaves out the code for it.
bool workers_sum(split_run& run) {
  return hash_width_limit > 1 && kernel_moves_bytes && !run.recovery && sums_in_workers(run.hashing);
}

// Where the workers sum, the next part's line is finished once its sums are
// in, and its manifest record and its line in the list are written.
int record_next_part(split_run& run) {
  int number = ++run.listed;
  make_part_name(run.listed_name, run.prefix, number);
  if (!run.waiting_shown[number % waiting_slots]) print_creating(run.listed_name);
  file_size size = run.waiting_sizes[number % waiting_slots];
  unsigned char digest[sha256_size];
  bool unreadable = false;
  part_sums sums{0, 0};
  bool hashed = take_part_hash(run.hashing, digest, &unreadable, &sums);
  // The worker reads the part where it was written: every byte of it must
  // be there.
  if (!hashed || unreadable || sums.length != size) {
    print_read_error(run.listed_name);
    return status_short_write;
  }
  print_part_made(sums.checksum, size);
  if (!write_manifest_record(run.manifest, size, sums.checksum)) {
    print_write_error(run.manifest_name);
    return status_short_write;
  }
  return write_list_line(run, digest);
}

// Where the workers sum, an error about part `part` waits for the lines of
// the parts before it, and for its own line's start where `started` says
// that one worker would have shown it by then: the screen then reads as it
// does with one worker, and the manifest holds the same records.
int catch_up(split_run& run, int part, bool started) {
  if (!workers_sum(run)) return status_ok;
  while (run.listed < part - 1)
    if (int status = record_next_part(run)) return status;
  if (started && !run.waiting_shown[part % waiting_slots]) {
    run.waiting_shown[part % waiting_slots] = true;
    make_part_name(run.listed_name, run.prefix, part);
    print_creating(run.listed_name);
  }
  return status_ok;
}

// The next part's line in PREFIX.SHA, once its hash is in: the lines go in
// part order, each after the part's manifest record, however the workers
// finish.
int list_next_part(split_run& run) {
  make_part_name(run.listed_name, run.prefix, ++run.listed);
  unsigned char digest[sha256_size], md5[md5_size];
  part_sums sums{0, 0};
  bool hashed = take_part_hash(run.hashing, digest, nullptr, &sums, md5);
  // A worker that reads the part again must find all of it.
  if (!hashed || (sums_in_workers(run.hashing) && sums.length != run.waiting_sizes[run.listed % waiting_slots])) {
    print_read_error(run.listed_name);
    return status_short_write;
  }
  if (makes_recovery_data && run.recovery && md5s_in_workers(run.hashing))
    note_part_md5(run.recovery, run.listed, md5);
  return write_list_line(run, digest);
}

// The oldest part kept is listed, flushed and takes its name: the write
// error naming it (unless `quiet`) where that fails. A worker may be reading
// it until it is listed. A failed split (`quiet`) leaves no list, so its
// finished parts wait for no hash.
int settle_oldest_part(split_run& run, bool quiet = false, const char** unsaid = nullptr) {
  unflushed_parts& kept = run.unflushed;
  platform_file* file = kept.files[0];
  char* work_name = kept.work_names[0];
  int number = kept.oldest++;
  for (int at = 1; at < kept.count; ++at) {
    kept.files[at - 1] = kept.files[at];
    kept.work_names[at - 1] = kept.work_names[at];
  }
  kept.work_names[--kept.count] = work_name;
  int status = status_ok;
  while (!quiet && status == status_ok && hashes_parts && run.hashing && run.listed < number)
    status = workers_sum(run) ? record_next_part(run) : list_next_part(run);
  make_part_name(run.part_name, run.prefix, number);
  return settle_work_file(status, file, run.directory, work_name, run.part_name, quiet, unsaid);
}

// Where the workers sum, the program only moves a part's bytes from the input
// to the part: in the kernel where it can (copied or shared), through the
// buffer for whatever is left. The input must hold exactly what is left of
// the size announced. Status and error as copy_through_buffer's, the error
// held back until `catch_up` has shown the lines before it.
int move_part_bytes(split_run& run, int part, platform_file* output, file_size part_size, file_size remaining) {
  part_progress progress;
  start_progress(&progress, part_size);
  file_size count = copy_in_kernel_pieces(run.input, output, part_size, &progress, run.hashing);
  bool unwritable = count == copy_failed, unreadable = false;
  if (count < 0) count = 0;
  while (!unwritable && count < part_size) {
    file_size left = part_size - count;
    std::int32_t ask = left < transfer_buffer_size ? static_cast<std::int32_t>(left) : transfer_buffer_size;
    std::int32_t got = read_block(run.input, run.transfer, ask);
    unwritable = got >= 0 && write_block(output, run.transfer, got) != got;
    if (unwritable || got < ask) break;
    count += got;
    advance_progress(&progress, got);
  }
  if (!unwritable && count == part_size && remaining == part_size) unreadable = has_more_data(run.input, run.transfer);
  end_progress(&progress);
  if (!unwritable && count == part_size && !unreadable) return status_ok;
  if (int status = catch_up(run, part, true)) return status;
  if (unwritable) {
    print_write_error(run.part_name);
    return status_short_write;
  }
  print_read_error(run.input_path);
  return status_input_unusable;
}

// A part whose sums the workers find: its line is started where every
// earlier one is complete, its bytes moved, and it goes to a worker, and to
// the disk; its line and records wait for its sums, while the next parts are
// made, until every worker is busy.
int make_part_summed_later(split_run& run, int part, platform_file* output, file_size part_size,
                           file_size* remaining) {
  bool shown = run.listed == part - 1;
  run.waiting_shown[part % waiting_slots] = shown;
  run.waiting_sizes[part % waiting_slots] = part_size;
  if (shown) print_creating(run.part_name);
  // A worker hashes the part as it is written.
  begin_part_hash(run.hashing, output, 0);
  if (int status = move_part_bytes(run, part, output, part_size, *remaining)) return status;
  *remaining -= part_size;
  end_part_hash(run.hashing, output, 0, part_size);
  start_writeback(output);
  run.in_hand = nullptr;
  run.unflushed.files[run.unflushed.count++] = output;
  if (run.unflushed.count > flush_window) {
    const char* unsaid = nullptr;
    if (int status = settle_oldest_part(run, false, &unsaid)) {
      if (!unsaid) return status;  // its line's error, already shown
      if (int earlier = catch_up(run, part, true)) return earlier;
      print_write_error(unsaid);
      return status;
    }
  }
  while (parts_in_flight(run.hashing) >= hashing_width(run.hashing))
    if (int status = record_next_part(run)) return status;
  return status_ok;
}

// One part: created, filled, shown and recorded in the manifest and the
// list, then kept until its flush.
int make_part(split_run& run, int part, file_size* remaining) {
  make_part_name(run.part_name, run.prefix, part);
  char* work_name = run.unflushed.work_names[run.unflushed.count];
  platform_file* output = create_work_file(run.directory, run.part_name, work_name);
  if (!output) {
    if (int status = catch_up(run, part, false)) return status;
    make_part_name(run.part_name, run.prefix, part);
    print_write_error(work_name[0] ? work_name : run.part_name);
    return status_cannot_create;
  }
  run.in_hand = output;
  file_size part_size = run.max_part_size < *remaining ? run.max_part_size : *remaining;
  if (workers_sum(run)) return make_part_summed_later(run, part, output, part_size, remaining);
  print_creating(run.part_name);

  // Where the kernel can copy, the part's bytes go straight from the input
  // to the part file, in one range, and are read back for the checksum.
  // Otherwise they pass through the buffer: the bytes written are the bytes
  // summed.
  file_size copied = run.recovery ? copy_unavailable : copy_in_kernel(run.input, output, part_size);
  if (copied == copy_failed) {
    print_write_error(run.part_name);
    return status_short_write;
  }
  std::uint32_t checksum = 0;
  if (copied != copy_unavailable) {
    if (copied != part_size || (*remaining == part_size && has_more_data(run.input, run.transfer))) {
      print_read_error(run.input_path);
      return status_input_unusable;
    }
    if (!sum_file_range(output, 0, part_size, run.transfer, &checksum, run.hashing)) {
      print_read_error(run.part_name);
      return status_short_write;
    }
    *remaining -= part_size;
  } else if (int status = copy_through_buffer(run.input, run.input_path, output, run.part_name, part_size, remaining,
                                              run.transfer, &checksum, run.hashing, run.recovery)) {
    return status;
  }
  run.waiting_sizes[part % waiting_slots] = part_size;
  // The part goes to the disk, and to a worker to be hashed again where there
  // are several, while the next ones are read; the split waits for it once
  // flush_window later parts are written, or at the end.
  end_part_hash(run.hashing, output, 0, part_size);
  start_writeback(output);
  run.in_hand = nullptr;
  run.unflushed.files[run.unflushed.count++] = output;
  if (run.unflushed.count > flush_window) {
    if (int status = settle_oldest_part(run)) return status;
    make_part_name(run.part_name, run.prefix, part);  // the settled part's name was there meanwhile
  }
  print_part_made(checksum, part_size);
  if (!write_manifest_record(run.manifest, part_size, checksum)) {
    print_write_error(run.manifest_name);
    return status_short_write;
  }
  while (hashes_parts && run.hashing && parts_in_flight(run.hashing) >= hashing_width(run.hashing))
    if (int status = list_next_part(run)) return status;
  return status_ok;
}

// The manifest and the parts.
//
// The loop reads exactly the size that was announced and recorded on line 3:
// a file that ends before it or goes on past it is changing while it is
// split, and the run ends with the read error before the record of the part
// in hand is written, so that the set left behind fails its check.
int write_set(split_run& run) {
  if (!write_manifest_header(run.manifest, run.input_path, run.input_size)) {
    print_write_error(run.manifest_name);
    return status_short_write;
  }
  file_size remaining = run.input_size;
  start_run_progress(run.input_size);
  int parts = 0;
  while (remaining != 0)
    if (int status = make_part(run, ++parts, &remaining)) return status;
  close_file(run.input);
  if (int status = catch_up(run, parts + 1, false)) return status;
  // "Finished." means the set is on the disk: every part, then the manifest
  // that lists them, then the list.
  while (run.unflushed.count > 0)
    if (int status = settle_oldest_part(run)) return status;
  platform_file* manifest = run.manifest;
  run.manifest = nullptr;
  return settle_work_file(status_ok, manifest, run.directory, run.manifest_work_name, run.manifest_name);
}

// A split that failed leaves what it finished: the parts written whole take
// their names where they can, and so does the manifest, with the records of
// the parts before the one that failed; the part in hand and the list go.
// Their errors are not told: the one that ended the split was.
void keep_finished(split_run& run) {
  if (run.in_hand) discard_work_file(run.in_hand, run.directory, run.unflushed.work_names[run.unflushed.count]);
  while (run.unflushed.count > 0) settle_oldest_part(run, true);
  if (run.manifest)
    settle_work_file(status_ok, run.manifest, run.directory, run.manifest_work_name, run.manifest_name, true);
  if (hashes_parts && run.list) discard_work_file(run.list, run.directory, run.list_work_name);
  make_directory_durable(run.directory);
}

// The work file of the set's file `name`, with an older file at that name
// gone; null, after the write error, where either fails (naming `uncreated`
// where no work file could be made, and no work name was taken).
platform_file* start_set_file(split_run& run, const char* name, char* work_name, const char* uncreated) {
  platform_file* file = create_work_file(run.directory, name, work_name);
  if (!file) {
    print_write_error(work_name[0] ? work_name : uncreated);
    return nullptr;
  }
  if (remove_file(name, run.directory)) return file;
  discard_work_file(file, run.directory, work_name);
  print_write_error(name);
  return nullptr;
}

// The list and the manifest are written under work names and take their own
// only once the whole set is on the disk; an older list and manifest go as
// soon as their work files are there, before anything is cut: a split that
// fails or is killed at any point after that leaves no list that still
// passes for an older set's parts, and no older manifest beside new parts.
// Room for the list and the manifest's records is set aside before the
// first part is cut: a disk that fills up then fills up on a part, and the
// error names that part, however far the lines of the parts before it wait
// for their workers. The list's lines have known lengths; the records'
// checksums have digits not known yet, so at least one of each is counted.
// A build with one worker at most writes each part's lines before the next
// part, and sets nothing aside.
bool reserve_set_room(split_run& run, int part_count) {
  if constexpr (hash_width_limit == 1) return true;
  file_size list_bytes = 0, record_bytes = 0;
  char digits[24];
  for (int number = 1; number <= part_count; ++number) {
    make_part_name(run.part_name, run.prefix, number);
    file_size size = number < part_count ? run.max_part_size : run.input_size - (number - 1) * file_size{run.max_part_size};
    if (run.list) list_bytes += hash_line_size(run.part_name);
    record_bytes += format_decimal(digits, size) + 5;
  }
  if (run.list && !reserve_room(run.list, list_bytes)) {
    print_write_error(run.list_name);
    return false;
  }
  if (reserve_room(run.manifest, record_bytes)) return true;
  print_write_error(run.manifest_name);
  return false;
}

int start_set(split_run& run, int part_count) {
  if (hashes_parts && run.hashing) {
    make_hash_list_name(run.list_name, run.prefix);
    // Where nothing can be created (a directory that became read-only) the
    // error names the manifest, the first file of any set, as on DOS.
    run.list = start_set_file(run, run.list_name, run.list_work_name, run.manifest_name);
    if (!run.list) return status_cannot_create;
  }
  run.manifest = start_set_file(run, run.manifest_name, run.manifest_work_name, run.manifest_name);
  // Recovery files of an older set at the prefix go with its list and
  // manifest: they would describe other parts.
  bool older_gone = !run.manifest || !makes_recovery_data || remove_older_recovery_files(run.directory, run.prefix);
  if (run.manifest && older_gone && reserve_set_room(run, part_count)) return status_ok;
  int status = run.manifest && older_gone ? status_short_write : status_cannot_create;
  if (run.manifest) discard_work_file(run.manifest, run.directory, run.manifest_work_name);
  if (run.list) discard_work_file(run.list, run.directory, run.list_work_name);
  run.manifest = run.list = nullptr;
  return status;
}

}  // namespace

int split_file(const char* input_path, const char* prefix, std::int32_t max_part_size, recovery_request recovery) {
  if (max_part_size < 1) {
    print_usage();
    return status_usage;
  }
  file_size input_size;
  if (!query_file_size(input_path, &input_size)) {
    print_open_error(input_path);
    return status_input_unusable;
  }
  if (!can_record_path(input_path)) {
    print_unrecordable_path_error(input_path);
    return status_input_unusable;
  }
  if (input_size == 0) {
    if (yields_data(input_path)) {
      print_read_error(input_path);
      return status_input_unusable;
    }
    print_empty_input_error(input_path);
    return status_input_empty;
  }
  file_size part_count = input_size / max_part_size + (input_size % max_part_size != 0);
  if (part_count > max_part_number) {
    print_too_many_parts_error();
    return status_too_many_parts;
  }

  std::string_view prefix_text(prefix);
  std::size_t name_size = part_name_size(prefix_text);
  auto* part_name = static_cast<char*>(allocate_buffer(name_size));
  auto* manifest_name = static_cast<char*>(allocate_buffer(name_size));
  // The work names: the manifest's, the list's and one for each part kept.
  auto* work_names = static_cast<char*>(allocate_buffer((flush_window + 3) * work_name_size(name_size)));
  void* transfer = allocate_buffer(transfer_buffer_size);
  // With recovery data the workers that read the parts again make their
  // MD5s too, each a chain too long for the recovery data's own workers to
  // wait on while they make the rest.
  bool with_recovery = makes_recovery_data && recovery.percent > 0;
  part_hashing* hashing = hashes_parts ? start_hashing(reads_in_parallel(prefix), with_recovery) : nullptr;
  hashing_scope hashing_held{hashing};
  char* list_name = hashing ? static_cast<char*>(allocate_buffer(name_size)) : nullptr;
  char* listed_name = hashing ? static_cast<char*>(allocate_buffer(name_size)) : nullptr;
  if (!part_name || !manifest_name || !work_names || !transfer || (hashing && (!list_name || !listed_name))) {
    print_memory_error();
    return status_no_memory;
  }
  // The manifest is the first file of every set: where it cannot be made
  // (a missing or read-only directory, a directory or link at its name), the
  // split is not announced at all, and the error is all it says. The check
  // comes before the input is open, which Windows would take for a use of
  // the manifest where the two are one file.
  make_part_name(manifest_name, prefix_text, 0);
  platform_directory* directory = can_make_file(manifest_name) ? open_directory_of(manifest_name) : nullptr;
  if (!directory) {
    print_write_error(manifest_name);
    return status_cannot_create;
  }
  platform_file* input = open_input(input_path);
  if (!input) {
    print_open_error(input_path);
    return status_input_unusable;
  }
  print_splitting(input_path, part_count);
  // The transfer buffer is not needed before the first part: it holds what
  // the set's names are meanwhile.
  static_assert((max_part_number + 3) * sizeof(file_identity) <= transfer_buffer_size);
  if (!can_write_set(input_path, prefix_text, static_cast<int>(part_count), hashing != nullptr, part_name, transfer)) {
    print_write_error(part_name);
    return status_cannot_create;
  }

  split_run run{input,    input_path, prefix_text, input_size, max_part_size, directory, part_name,
                manifest_name, transfer, hashing, nullptr, work_names, nullptr, list_name, nullptr, listed_name,
                0,        nullptr,    {{}, {}, 0, 1}, {}, {},       nullptr};
  std::size_t work_size = work_name_size(name_size);
  for (std::size_t at = 0; at <= flush_window; ++at) run.unflushed.work_names[at] = work_names + (at + 1) * work_size;
  run.list_work_name = work_names + (flush_window + 2) * work_size;
  recovery_scope recovery_held{nullptr};
  if (with_recovery) {
    int status = status_ok;
    run.recovery = recovery_held.pass = start_recovery(directory, prefix_text, input, input_path, input_size,
                                                       max_part_size, recovery, md5s_in_workers(hashing), &status);
    if (!run.recovery) return status;
  }
  if (int status = start_set(run, static_cast<int>(part_count))) return status;
  int status = write_set(run);
  if (status != status_ok) {
    keep_finished(run);
    return status;
  }
  if (hashes_parts && run.list) {
    platform_file* list = run.list;
    run.list = nullptr;
    if (int settled = settle_work_file(status_ok, list, directory, run.list_work_name, list_name)) return settled;
  }
  if (makes_recovery_data && run.recovery)
    if (int made = finish_recovery(run.recovery)) return made;
  // The directory's names are what find the parts after a power cut, and
  // its descriptor, open since before the first of them moved, hears any
  // failure to store them.
  if (int durable = make_names_durable(directory, manifest_name)) return durable;
  print_finished();
  if (listed_name) release_buffer(listed_name);
  if (list_name) release_buffer(list_name);
  release_buffer(transfer);
  release_buffer(work_names);
  release_buffer(manifest_name);
  release_buffer(part_name);
  return status_ok;
}
