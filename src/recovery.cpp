#include "recovery.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cli.h"
#include "crc32.h"
#include "gf16.h"
#include "number_text.h"
#include "par2_format.h"
#include "split_set.h"
#include "work_file.h"
#include "work_crew.h"
#include "work_name.h"

namespace {

// Slices are as large as a part allows up to this: a lost part is rebuilt
// from few, large slices, and the slices of one part then cost little GF
// work; but each recovery slice is held whole in memory while it is made.
constexpr std::uint64_t largest_slice = std::uint64_t{64} << 20;
// Enough slices over a small set that damage inside a part costs a slice,
// not the part.
constexpr std::uint64_t slices_wanted = 128;
constexpr std::size_t chunk_size = std::size_t{1} << 20;
constexpr std::string_view creator_text = "Created by KORVANDE, a file splitter with recovery data";

std::uint64_t divide_up(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0); }

// What the passes learn of one part, and where its slices stand among all.
struct part_record {
  unsigned char file_id[md5_size];
  unsigned char md5[md5_size];
  unsigned char head_md5[md5_size];
  std::uint64_t length;
  std::uint32_t first_slice;  // its first slice's place in the order of the Main packet
  std::uint32_t slices;
  const char* name;           // without its directory, as the packets name it
};

// One recovery file: the exponents [first, first + count) of the recovery
// slices it holds (none for the index, PREFIX.par2).
struct recovery_file {
  platform_file* file;
  char* name;
  char* work_name;
  std::uint32_t first, count;
  std::uint64_t written;
};

struct recovery_run {
  platform_directory* directory;
  std::string_view prefix;
  int part_count;
  recovery_plan plan;
  part_record* parts;          // by part number - 1
  char* part_names;            // part_name_size(prefix) each
  unsigned char* checksums;    // MD5 and CRC-32 of every slice, in the Main packet's order
  std::uint32_t* exponents;    // of every input slice, in that order
  unsigned char* chunk;
  unsigned char set_id[md5_size];
  recovery_file* files;
  int file_count;
  work_crew* crew;
};

// In memory, each recovery slice's bytes start on a line of their own
// (`slice_data` into its room, `slice_pitch` apart), its 4-byte exponent
// just before them: the packet's body, as written.
constexpr std::size_t slice_data = gf16_line;
std::size_t slice_pitch(const recovery_plan& plan) {
  return slice_data + gf16_round_to_line(static_cast<std::size_t>(plan.slice_size));
}
// The same for input slices staged whole.
std::size_t slot_pitch(const recovery_plan& plan) {
  return gf16_round_to_line(static_cast<std::size_t>(plan.slice_size));
}

// Input slices held whole, several at once, so that each stretch of the
// recovery slices takes the products of all of them while it is in the
// cache: one input slice at a time, every recovery slice would pass through
// memory once per input slice, and memory, not arithmetic, would set the
// pace (bench/gf16_bench's "streaming" against "hot").
constexpr std::uint32_t most_grouped = 16;
// The factors of a group, one for each pair of input and recovery slice.
constexpr std::uint32_t most_group_factors = 4096;
// A stretch of the recovery slices that stays in the first-level cache
// while every slice of the group goes into it.
constexpr std::size_t piece_size = std::size_t{8} << 10;
constexpr std::size_t staged_chunk_size = std::size_t{512} << 10;

struct slice_group {
  unsigned char* bytes;  // up to group_size input slices, slice size apart
  std::uint32_t count;
  std::uint32_t exponents[most_grouped];
  std::uint64_t lengths[most_grouped];  // each slice's bytes, rounded up to a word (the rest are zeros)
  // The slices' MD5s, made side by side once the group is full (a short
  // slice's zeros are in its room by then), `hashed` bytes of each so far,
  // and where they go among the checksums.
  md5_state md5s[most_grouped];
  std::uint64_t hashed;
  std::uint32_t places[most_grouped];
};

// The group's slice MD5s stepped on to `to` bytes of each slice: `to` a
// whole number of blocks, or the slice's end.
void hash_group_slices(slice_group& group, std::size_t slot_pitch, std::uint64_t to) {
  if (to <= group.hashed) return;
  md5_state* states[most_grouped];
  const unsigned char* data[most_grouped];
  for (std::uint32_t g = 0; g < group.count; ++g) {
    states[g] = &group.md5s[g];
    data[g] = group.bytes + g * slot_pitch + group.hashed;
  }
  add_md5_to_lanes(states, data, static_cast<int>(group.count), static_cast<std::size_t>(to - group.hashed));
  group.hashed = to;
}

// A full group with the workers: each task one piece of the slice's length
// over every recovery slice of the pass and every input slice of the group.
struct group_work {
  slice_group* group;
  const gf16_factor* factors;  // by input slice, then recovery slice
  unsigned char* slices;
  std::size_t stride;
  std::uint32_t batch;
  std::size_t slot_pitch;
};

void work_on_piece(const group_work& work, std::uint32_t piece) {
  std::uint64_t start = std::uint64_t{piece} * piece_size;
  // The slices that cover the whole piece go in together; a part's last
  // slice, shorter, on its own.
  std::uint64_t end = start + piece_size;
  const unsigned char* froms[most_grouped];
  std::uint32_t whole[most_grouped], wholes = 0;
  for (std::uint32_t g = 0; g < work.group->count; ++g)
    if (work.group->lengths[g] >= end) whole[wholes++] = g;
  // Where every slice covers the piece, each is loaded once for all the
  // recovery slices.
  if (wholes == work.group->count) {
    for (std::uint32_t g = 0; g < wholes; ++g) froms[g] = work.group->bytes + g * work.slot_pitch + start;
    gf16_multiply_add_rows(work.slices + slice_data + start, work.stride, work.batch, froms, work.factors, wholes,
                           piece_size);
    return;
  }
  for (std::uint32_t r = 0; r < work.batch; ++r) {
    unsigned char* to = work.slices + r * work.stride + slice_data + start;
    const gf16_factor* factors[most_grouped];
    for (std::uint32_t at = 0; at < wholes; ++at) {
      froms[at] = work.group->bytes + whole[at] * work.slot_pitch + start;
      factors[at] = &work.factors[whole[at] * work.batch + r];
    }
    if (wholes > 0) gf16_multiply_add_many(to, froms, factors, wholes, piece_size);
    for (std::uint32_t g = 0; g < work.group->count; ++g) {
      std::uint64_t length = work.group->lengths[g];
      if (length <= start || length >= end) continue;
      gf16_multiply_add(to, work.group->bytes + g * work.slot_pitch + start, static_cast<std::size_t>(length - start),
                        work.factors[g * work.batch + r]);
    }
  }
}

// One block of a part, and what is done with it at once: the part's MD5
// (unless the hashing workers make it), its slice's MD5 and CRC-32 (on the
// first pass) and, for each recovery slice of the pass, its product with
// the slice's constant added in; or, where input slices are grouped, pieces
// of the group before and the next stretch of its slices' MD5s, hashed side
// by side (its blocks' own slices count only for the CRC-32).
struct block_work {
  const unsigned char* bytes;
  std::size_t length;  // the bytes read; the GF work takes them rounded up to a word
  bool digests;
  md5_state* file_md5;
  md5_state* slice_md5;
  std::uint32_t crc;
  std::atomic<bool> failed;
  unsigned char* slices;  // the pass's recovery slices, `stride` apart ...
  std::size_t stride;
  std::uint64_t in_slice;  // ... at this offset
  std::uint32_t first;     // the pass's first exponent
  std::uint32_t input_exponent;
  const group_work* group;  // where set, tasks after the digests are its pieces
  std::uint32_t first_piece;
  slice_group* lanes;  // where set, a task after the digests steps its slice MD5s ...
  std::uint64_t lanes_to;  // ... this far
};

// The part's MD5 (and its slice's, stepped together, where the slices are
// not grouped), the CRC.
constexpr int block_digest_tasks = 2;

void work_on_block(void* context, int index) {
  auto& work = *static_cast<block_work*>(context);
  // The digests first: the longest tasks, each a stream that cannot be cut.
  int digest_tasks = work.digests ? block_digest_tasks : 0;
  if (index == 0 && work.digests) {
    bool added = true;
    if (work.file_md5 && work.slice_md5)
      added = add_md5_to_both(work.file_md5, work.slice_md5, work.bytes, work.length);
    else if (work.file_md5 || work.slice_md5)
      added = add_md5(work.file_md5 ? work.file_md5 : work.slice_md5, work.bytes, work.length);
    if (!added) work.failed = true;
    return;
  }
  if (index == 1 && work.digests) {
    work.crc = crc32_update(work.crc, work.bytes, work.length);
    return;
  }
  if (work.lanes && index == digest_tasks) {
    hash_group_slices(*work.lanes, work.group->slot_pitch, work.lanes_to);
    return;
  }
  auto r = static_cast<std::uint32_t>(index - digest_tasks - (work.lanes ? 1 : 0));
  if (work.group) {
    work_on_piece(*work.group, work.first_piece + r);
    return;
  }
  gf16_factor factor;
  prepare_gf16_factor(&factor, gf16_exp(static_cast<std::uint32_t>(
                                   (std::uint64_t{work.input_exponent} * (work.first + r)) % gf16_order)));
  std::size_t even = (work.length + 1) & ~std::size_t{1};
  gf16_multiply_add(work.slices + r * work.stride + slice_data + work.in_slice, work.bytes, even, factor);
}

char* part_name_of(recovery_run& run, int number) {
  return run.part_names + static_cast<std::size_t>(number - 1) * part_name_size(run.prefix);
}

int digits_of(std::uint32_t value) {
  int digits = 1;
  while (value >= 10) {
    value /= 10;
    ++digits;
  }
  return digits;
}

void put_digits(char* to, std::uint32_t value, int width) {
  for (int at = width - 1; at >= 0; --at) {
    to[at] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// PREFIX.par2, then PREFIX.vol00+01.par2, .vol01+02, .vol03+04, ... each
// file twice the slices of the one before, the last what is left; the
// numbers as wide as the widest of their kind, so that the names sort.
int make_file_layout(recovery_run& run, char* names, std::size_t name_size, char* work_names) {
  std::uint32_t total = run.plan.recovery_slices;
  int count = 1;
  std::uint32_t largest_first = 0, largest_count = 0;
  for (std::uint32_t first = 0, size = 1; first < total; first += size, size *= 2) {
    std::uint32_t taken = size < total - first ? size : total - first;
    largest_first = first;
    if (taken > largest_count) largest_count = taken;
    ++count;
  }
  int first_width = digits_of(largest_first) < 2 ? 2 : digits_of(largest_first);
  int count_width = digits_of(largest_count) < 2 ? 2 : digits_of(largest_count);
  std::uint32_t first = 0, size = 1;
  for (int at = 0; at < count; ++at) {
    recovery_file& file = run.files[at];
    file.name = names + static_cast<std::size_t>(at) * name_size;
    file.work_name = work_names + static_cast<std::size_t>(at) * work_name_size(name_size);
    file.file = nullptr;
    file.written = 0;
    char* end = file.name;
    std::memcpy(end, run.prefix.data(), run.prefix.size());
    end += run.prefix.size();
    if (at == 0) {
      file.first = file.count = 0;
    } else {
      file.first = first;
      file.count = size < total - first ? size : total - first;
      std::memcpy(end, ".vol", 4);
      end += 4;
      put_digits(end, file.first, first_width);
      end += first_width;
      *end++ = '+';
      put_digits(end, file.count, count_width);
      end += count_width;
      first += size;
      size *= 2;
    }
    std::memcpy(end, ".par2", 6);
  }
  return count;
}

// The largest name make_file_layout makes: prefix, ".vol", two numbers of
// up to five digits, "+" and ".par2".
std::size_t recovery_name_size(std::string_view prefix) { return prefix.size() + 4 + 5 + 1 + 5 + 5 + 1; }

bool write_all(recovery_file& file, const void* bytes, std::size_t count) {
  auto* from = static_cast<const unsigned char*>(bytes);
  while (count > 0) {
    std::int32_t piece = count < (std::size_t{1} << 30) ? static_cast<std::int32_t>(count) : std::int32_t{1} << 30;
    if (write_block(file.file, from, piece) != piece) return false;
    from += piece;
    count -= static_cast<std::size_t>(piece);
    file.written += static_cast<std::uint64_t>(piece);
  }
  return true;
}

// Each part's head, its File ID, and its slices' places: by the Main
// packet's order of File IDs, which gives the slices their constants.
// The heads come from the parts, or, before they are written, from the
// input at each part's offset, `part_size` apart (the input's position
// stays).
int identify_parts(recovery_run& run, platform_file* input = nullptr, std::int32_t part_size = 0,
                   const char* input_path = nullptr) {
  std::uint64_t slice = run.plan.slice_size;
  for (int number = 1; number <= run.part_count; ++number) {
    part_record& part = run.parts[number - 1];
    char* name = part_name_of(run, number);
    part.name = name + last_component_start(name);
    auto head = static_cast<std::int32_t>(part.length < par2_head_size ? part.length : par2_head_size);
    std::int32_t got = -1;
    if (input) {
      got = read_block_at(input, (number - 1) * file_size{part_size}, run.chunk, head);
    } else if (platform_file* file = open_for_reading(name)) {
      got = read_block(file, run.chunk, head);
      close_file(file);
    }
    if (got != head || !md5_of(run.chunk, static_cast<std::size_t>(got), part.head_md5) ||
        !make_par2_file_id(part.head_md5, part.length, part.name, part.file_id)) {
      print_read_error(input ? input_path : name);
      return input ? status_input_unusable : status_cannot_read_set;
    }
    part.slices = static_cast<std::uint32_t>(divide_up(part.length, slice));
  }
  // The order of the Main packet, by insertion: a set has at most 999 parts.
  int order[max_part_number];
  for (int at = 0; at < run.part_count; ++at) {
    int moving = at;
    while (moving > 0 && par2_id_before(run.parts[at].file_id, run.parts[order[moving - 1]].file_id)) {
      order[moving] = order[moving - 1];
      --moving;
    }
    order[moving] = at;
  }
  std::uint32_t next = 0;
  for (int at = 0; at < run.part_count; ++at) {
    run.parts[order[at]].first_slice = next;
    next += run.parts[order[at]].slices;
  }
  par2_input_exponents(run.exponents, run.plan.input_slices);
  // The recovery set's ID is the MD5 of the Main packet's body.
  std::size_t body_size = 12 + md5_size * static_cast<std::size_t>(run.part_count);
  auto* body = new (std::nothrow) unsigned char[body_size];
  if (!body) {
    print_memory_error();
    return status_no_memory;
  }
  put_le64(body, slice);
  put_le32(body + 8, static_cast<std::uint32_t>(run.part_count));
  for (int at = 0; at < run.part_count; ++at)
    std::memcpy(body + 12 + md5_size * static_cast<std::size_t>(at), run.parts[order[at]].file_id, md5_size);
  bool made = md5_of(body, body_size, run.set_id);
  delete[] body;
  if (made) return status_ok;
  print_memory_error();
  return status_no_memory;
}

// A slice's MD5 and CRC-32 into its entry, once `filled` of its bytes are in
// them: the rest of it counts as zeros, which `zeros` (chunk_size bytes of
// scratch) supplies. False where the MD5 failed. Null `md5` records the
// CRC-32 alone, where the MD5 is made elsewhere.
bool record_slice_checksums(recovery_run& run, std::uint32_t place, std::uint64_t filled, md5_state* md5,
                            std::uint32_t crc, unsigned char* zeros) {
  std::memset(zeros, 0, chunk_size);
  bool good = true;
  for (std::uint64_t pad = run.plan.slice_size - filled; pad > 0;) {
    std::size_t piece = pad < chunk_size ? static_cast<std::size_t>(pad) : chunk_size;
    crc = crc32_update(crc, zeros, piece);
    if (md5) good = add_md5(md5, zeros, piece) && good;
    pad -= piece;
  }
  unsigned char* entry = run.checksums + static_cast<std::size_t>(place) * 20;
  if (md5) good = good && finish_md5(md5, entry);
  put_le32(entry + 16, crc);
  return good;
}

// One pass over the parts: the recovery slices with exponents [first,
// first + count), each held at `slices` + index * (4 + slice size) behind its
// exponent; on the first pass also each part's MD5 and each slice's MD5 and
// CRC-32 (with the zeros that fill a part's last slice).
int read_parts(recovery_run& run, unsigned char* slices, std::uint32_t first, std::uint32_t count, bool first_pass) {
  std::uint64_t slice = run.plan.slice_size;
  std::size_t stride = slice_pitch(run.plan);
  md5_state* file_md5 = first_pass ? open_md5() : nullptr;
  md5_state* slice_md5 = first_pass ? open_md5() : nullptr;
  if (first_pass && (!file_md5 || !slice_md5)) {
    close_md5(file_md5);
    close_md5(slice_md5);
    print_memory_error();
    return status_no_memory;
  }
  int status = status_ok;
  for (int number = 1; status == status_ok && number <= run.part_count; ++number) {
    part_record& part = run.parts[number - 1];
    char* name = part_name_of(run, number);
    platform_file* file = open_for_reading(name);
    if (!file) {
      print_read_error(name);
      status = status_cannot_read_set;
      break;
    }
    std::uint64_t done = 0;
    for (std::uint32_t index = 0; status == status_ok && index < part.slices; ++index) {
      std::uint32_t place = part.first_slice + index;
      std::uint32_t crc = 0;
      std::uint64_t in_slice = 0;
      while (in_slice < slice && done < part.length) {
        std::uint64_t left = slice - in_slice;
        if (left > part.length - done) left = part.length - done;
        auto ask = static_cast<std::int32_t>(left < chunk_size ? left : chunk_size);
        if (read_block(file, run.chunk, ask) != ask) {
          print_read_error(name);
          status = status_cannot_read_set;
          break;
        }
        // An odd last byte is the low half of a word whose high half is 0.
        if (ask % 2 != 0) run.chunk[ask] = 0;
        block_work work{run.chunk, static_cast<std::size_t>(ask), first_pass, file_md5, slice_md5, crc, {false},
                        slices, stride, in_slice, first, run.exponents[place], nullptr, 0, nullptr, 0};
        run_tasks(run.crew, static_cast<int>(count) + (first_pass ? block_digest_tasks : 0), work_on_block, &work);
        crc = work.crc;
        if (work.failed) {
          print_memory_error();
          status = status_no_memory;
          break;
        }
        in_slice += static_cast<std::uint64_t>(ask);
        done += static_cast<std::uint64_t>(ask);
      }
      if (status != status_ok || !first_pass) continue;
      if (!record_slice_checksums(run, place, in_slice, slice_md5, crc, run.chunk)) {
        print_memory_error();
        status = status_no_memory;
      }
    }
    // A part that grew since it was written is not the part recorded.
    if (status == status_ok && read_block(file, run.chunk, 1) != 0) {
      print_read_error(name);
      status = status_cannot_read_set;
    }
    close_file(file);
    if (status == status_ok && first_pass && !finish_md5(file_md5, part.md5)) {
      print_memory_error();
      status = status_no_memory;
    }
  }
  close_md5(file_md5);
  close_md5(slice_md5);
  return status;
}

// Main, a File Description and an Input File Slice Checksum packet for
// every part (in the Main packet's order), and the Creator packet: what
// each recovery file carries beside its recovery slices.
int write_set_packets(recovery_run& run, recovery_file& file) {
  std::size_t most = par2_header_size + 12 + md5_size * static_cast<std::size_t>(run.part_count);
  std::uint32_t most_slices = 0;
  for (int at = 0; at < run.part_count; ++at)
    if (run.parts[at].slices > most_slices) most_slices = run.parts[at].slices;
  std::size_t checksums_size = par2_header_size + md5_size + 20 * static_cast<std::size_t>(most_slices);
  if (checksums_size > most) most = checksums_size;
  std::size_t name_room = run.prefix.size() + 8;
  if (par2_header_size + 56 + name_room > most) most = par2_header_size + 56 + name_room;
  if (par2_header_size + creator_text.size() + 4 > most) most = par2_header_size + creator_text.size() + 4;
  auto* packet = new (std::nothrow) unsigned char[most];
  if (!packet) {
    print_memory_error();
    return status_no_memory;
  }
  unsigned char* body = packet + par2_header_size;
  bool good = true;
  // Main
  put_le64(body, run.plan.slice_size);
  put_le32(body + 8, static_cast<std::uint32_t>(run.part_count));
  for (int at = 0; at < run.part_count; ++at) {
    const part_record& part = run.parts[at];
    std::uint32_t rank = 0;  // its place in the order of File IDs
    for (int other = 0; other < run.part_count; ++other)
      if (par2_id_before(run.parts[other].file_id, part.file_id)) ++rank;
    std::memcpy(body + 12 + md5_size * rank, part.file_id, md5_size);
  }
  std::size_t size = 12 + md5_size * static_cast<std::size_t>(run.part_count);
  good = seal_par2_packet(packet, size, run.set_id, par2_main_type) && write_all(file, packet, par2_header_size + size);
  for (std::uint32_t place = 0; good && place < run.plan.input_slices;) {
    const part_record* part = nullptr;
    for (int at = 0; at < run.part_count; ++at)
      if (run.parts[at].first_slice == place && run.parts[at].slices > 0) part = &run.parts[at];
    if (!part) break;
    // File Description
    std::size_t name_length = std::strlen(part->name);
    std::memcpy(body, part->file_id, md5_size);
    std::memcpy(body + 16, part->md5, md5_size);
    std::memcpy(body + 32, part->head_md5, md5_size);
    put_le64(body + 48, part->length);
    std::memset(body + 56, 0, par2_padded(name_length));
    std::memcpy(body + 56, part->name, name_length);
    size = 56 + par2_padded(name_length);
    good = seal_par2_packet(packet, size, run.set_id, par2_file_type) && write_all(file, packet, par2_header_size + size);
    // Input File Slice Checksum
    std::memcpy(body, part->file_id, md5_size);
    size = md5_size + 20 * static_cast<std::size_t>(part->slices);
    std::memcpy(body + md5_size, run.checksums + static_cast<std::size_t>(part->first_slice) * 20, size - md5_size);
    good = good && seal_par2_packet(packet, size, run.set_id, par2_checksums_type) &&
           write_all(file, packet, par2_header_size + size);
    place += part->slices;
  }
  size = par2_padded(creator_text.size());
  std::memset(body, 0, size);
  std::memcpy(body, creator_text.data(), creator_text.size());
  good = good && seal_par2_packet(packet, size, run.set_id, par2_creator_type) &&
         write_all(file, packet, par2_header_size + size);
  delete[] packet;
  if (good) return status_ok;
  print_write_error(file.work_name[0] ? file.work_name : file.name);
  return status_short_write;
}

std::uint64_t slices_per_pass(const recovery_plan& plan) {
  std::uint64_t batch = recovery_memory_cap() / slice_pitch(plan);
  if (batch == 0) batch = 1;
  return batch < plan.recovery_slices ? batch : plan.recovery_slices;
}

// `readings`: of the parts once written, to make the recovery slices that
// did not fit in memory beside the others.
void print_recovery_plan(const recovery_plan& plan, int percent, std::uint32_t readings, std::uint64_t cap) {
  print_text("\n\nRecovery data: ");
  print_number(static_cast<file_size>(plan.recovery_slices));
  print_text(plan.recovery_slices == 1 ? " block of " : " blocks of ");
  print_number(static_cast<file_size>(plan.slice_size));
  print_text(" Bytes (");
  print_number(percent);
  print_text("%).");
  if (readings > 1 || (readings == 1 && plan.recovery_slices > slices_per_pass(plan))) {
    print_text(" Reading the parts ");
    print_number(static_cast<file_size>(readings));
    print_text(" times to keep memory within ");
    print_number(static_cast<file_size>(cap >> 20));
    print_text(" MiB.");
  }
  console_flush();
}

void print_recovery_file(const recovery_file& file) {
  print_text("\nCreating file: ");
  print_name(file.name);
  print_text(" - ");
  print_number(static_cast<file_size>(file.written));
  print_text(" Bytes.");
  console_flush();
}

// Creates the work file of `file`; the write error where it cannot.
int open_recovery_file(recovery_run& run, recovery_file& file) {
  file.file = create_work_file(run.directory, file.name, file.work_name);
  if (file.file) return status_ok;
  print_write_error(file.work_name[0] ? file.work_name : file.name);
  return status_cannot_create;
}

// The file's set packets, then its name: its line, or the one error.
int close_recovery_file(recovery_run& run, recovery_file& file, int status) {
  if (status == status_ok) status = write_set_packets(run, file);
  status = settle_work_file(status, file.file, run.directory, file.work_name, file.name);
  file.file = nullptr;
  if (status == status_ok) print_recovery_file(file);
  return status;
}

// The packets of a pass's recovery slices, sealed two at a time in each
// task, their exponents put in their bodies first.
struct seal_work {
  unsigned char* slices;
  std::uint64_t stride;
  std::size_t body_size;
  std::uint32_t count, first;
  const unsigned char* set_id;
  unsigned char* headers;  // par2_header_size each
  std::atomic<bool> failed;
};

void seal_two_slices(void* context, int index) {
  auto& work = *static_cast<seal_work*>(context);
  auto r = 2 * static_cast<std::uint32_t>(index);
  unsigned char* body = work.slices + r * work.stride + slice_data - 4;
  unsigned char* header = work.headers + std::size_t{r} * par2_header_size;
  put_le32(body, work.first + r);
  bool sealed;
  if (r + 1 < work.count) {
    put_le32(body + work.stride, work.first + r + 1);
    sealed = seal_par2_packets_apart(header, body, header + par2_header_size, body + work.stride, work.body_size,
                                     work.set_id, par2_recovery_type);
  } else {
    sealed = seal_par2_packet_apart(header, body, work.body_size, work.set_id, par2_recovery_type);
  }
  if (!sealed) work.failed = true;
}

// The recovery slices, pass by pass: the index once the first pass has
// given every part's sums, then each recovery slice into the file that
// holds its exponent, a file taking its name as soon as its last slice is
// in. So few work files are open at once (two at most), as few as a file
// system without unnamed files can keep track of.
// `slices` holds room for slices_per_pass recovery slices; where `made`,
// the first of them are already computed (the split fed them its blocks).
int make_files(recovery_run& run, int percent, unsigned char* slices, bool made) {
  std::uint64_t stride = slice_pitch(run.plan);
  auto body_size = static_cast<std::size_t>(4 + run.plan.slice_size);
  std::uint64_t batch = slices_per_pass(run.plan);
  auto* headers = new (std::nothrow) unsigned char[static_cast<std::size_t>(batch) * par2_header_size];
  if (!headers) {
    print_memory_error();
    return status_no_memory;
  }
  auto passes = static_cast<std::uint32_t>(divide_up(run.plan.recovery_slices, batch));
  print_recovery_plan(run.plan, percent, made ? passes - 1 : passes, recovery_memory_cap());
  int status = status_ok;
  int holder = 1;
  for (std::uint32_t first = 0; status == status_ok && first < run.plan.recovery_slices;) {
    auto count = static_cast<std::uint32_t>(batch < run.plan.recovery_slices - first ? batch
                                                                                      : run.plan.recovery_slices - first);
    if (!(made && first == 0)) {
      std::memset(slices, 0, count * stride);
      status = read_parts(run, slices, first, count, first == 0);
    }
    if (status == status_ok && first == 0) {
      status = open_recovery_file(run, run.files[0]);
      if (status == status_ok) status = close_recovery_file(run, run.files[0], status);
    }
    seal_work sealing{slices, stride, body_size, count, first, run.set_id, headers, {false}};
    if (status == status_ok) {
      run_tasks(run.crew, static_cast<int>((count + 1) / 2), seal_two_slices, &sealing);
      if (sealing.failed) {
        print_memory_error();
        status = status_no_memory;
      }
    }
    for (std::uint32_t r = 0; status == status_ok && r < count; ++r) {
      unsigned char* body = slices + r * stride + slice_data - 4;
      std::uint32_t exponent = first + r;
      while (exponent >= run.files[holder].first + run.files[holder].count) ++holder;
      recovery_file& file = run.files[holder];
      if (!file.file) status = open_recovery_file(run, file);
      if (status != status_ok) break;
      if (!write_all(file, headers + std::size_t{r} * par2_header_size, par2_header_size) ||
          !write_all(file, body, body_size)) {
        print_write_error(file.work_name[0] ? file.work_name : file.name);
        status = status_short_write;
      } else if (exponent + 1 == file.first + file.count) {
        status = close_recovery_file(run, file, status);
      }
    }
    first += count;
  }
  delete[] headers;
  // A failure leaves the file it was writing unnamed and gone.
  for (int at = 0; at < run.file_count; ++at)
    if (run.files[at].file) close_recovery_file(run, run.files[at], status == status_ok ? status_short_write : status);
  return status;
}

// The names a split's recovery files take: STEM.par2, STEM.volN+M.par2.
bool is_made_recovery_name(std::string_view name, std::string_view stem) {
  if (!name.starts_with(stem)) return false;
  name.remove_prefix(stem.size());
  if (name == ".par2") return true;
  if (!name.starts_with(".vol") || !name.ends_with(".par2")) return false;
  name = name.substr(4, name.size() - 9);
  std::size_t plus = name.find('+');
  if (plus == std::string_view::npos || plus == 0 || plus + 1 == name.size()) return false;
  for (std::size_t at = 0; at < name.size(); ++at)
    if (at != plus && (name[at] < '0' || name[at] > '9')) return false;
  return true;
}

struct older_files {
  std::string_view stem;
  char* names;  // NUL-separated
  std::size_t used, room;
  bool out_of_room;
};

void note_older_file(const char* name, void* context) {
  auto& older = *static_cast<older_files*>(context);
  std::string_view found(name);
  if (!is_made_recovery_name(found, older.stem)) return;
  if (older.used + found.size() + 1 > older.room) {
    older.out_of_room = true;
    return;
  }
  found.copy(older.names + older.used, found.size());
  older.names[older.used + found.size()] = '\0';
  older.used += found.size() + 1;
}

}  // namespace

bool remove_older_recovery_files(platform_directory* directory, std::string_view prefix) {
  std::size_t folder = last_component_start(prefix);
  constexpr std::size_t room = 64 * 1024;
  auto* path = new (std::nothrow) char[prefix.size() + 1];
  auto* names = new (std::nothrow) char[room];
  bool removed = path && names;
  if (removed) {
    prefix.copy(path, prefix.size());
    path[prefix.size()] = '\0';
    older_files older{prefix.substr(folder), names, 0, room, false};
    list_names_beside(path, note_older_file, &older);
    std::size_t name_room = folder + recovery_name_size(prefix) + 256;
    auto* full = new (std::nothrow) char[name_room];
    removed = full != nullptr;
    for (std::size_t at = 0; removed && at < older.used;) {
      std::string_view name(names + at);
      at += name.size() + 1;
      if (folder + name.size() + 1 > name_room) continue;
      prefix.substr(0, folder).copy(full, folder);
      name.copy(full + folder, name.size());
      full[folder + name.size()] = '\0';
      if (!remove_file(full, directory)) {
        print_write_error(full);
        removed = false;
      }
    }
    delete[] full;
  } else {
    print_memory_error();
  }
  delete[] names;
  delete[] path;
  return removed;
}

std::uint64_t recovery_memory_cap() {
  std::uint64_t mebibytes = 256;
  if (const char* asked = std::getenv("KORVANDE_RECOVERY_MIB")) {
    long long value = std::atoll(asked);
    if (value >= 1 && value <= (1LL << 30)) mebibytes = static_cast<std::uint64_t>(value);
  }
  return mebibytes << 20;
}

namespace {

// A decimal number from 1 to `most` at `text`, moved past it; 0 where there
// is none or it is larger.
std::uint32_t take_number(const char*& text, std::uint32_t most) {
  std::uint32_t value = 0;
  int digits = 0;
  for (; *text >= '0' && *text <= '9'; ++text, ++digits) {
    value = value * 10 + static_cast<std::uint32_t>(*text - '0');
    if (value > most) return 0;
  }
  return digits == 0 ? 0 : value;
}

}  // namespace

recovery_request parse_recovery_request(const char* text) {
  recovery_request request{static_cast<int>(take_number(text, 100)), 0};
  if (*text == '%') ++text;
  if (*text == ':') {
    ++text;
    request.blocks = take_number(text, par2_most_input_slices);
    if (request.blocks == 0) return {};
  }
  if (*text != '\0') return {};
  return request;
}

recovery_plan plan_recovery(file_size input_size, std::int32_t max_part_size, recovery_request request) {
  auto input = static_cast<std::uint64_t>(input_size);
  auto part = static_cast<std::uint64_t>(max_part_size);
  int percent = request.percent;
  std::uint64_t part_count = divide_up(input, part);
  // Slices that fit the parts evenly: the blocks asked for shared out by
  // size, or the default's over the parts.
  std::uint64_t per_part = request.blocks ? divide_up(std::uint64_t{request.blocks} * part, input)
                                          : divide_up(slices_wanted, part_count);
  // The format's limit on slices, which the largest slice keeps to alone
  // (999 parts of 2 GiB: 32 each).
  if (per_part > par2_most_input_slices / part_count) per_part = par2_most_input_slices / part_count;
  if (divide_up(part, largest_slice) > per_part) per_part = divide_up(part, largest_slice);
  std::uint64_t slice = (divide_up(part, per_part) + 3) & ~std::uint64_t{3};
  std::uint64_t last = input - (part_count - 1) * part;
  recovery_plan plan;
  plan.slice_size = slice;
  plan.input_slices = static_cast<std::uint32_t>((part_count - 1) * divide_up(part, slice) + divide_up(last, slice));
  std::uint64_t wanted = divide_up(input * static_cast<std::uint64_t>(percent), 100 * slice);
  if (wanted < 1) wanted = 1;
  if (wanted > par2_most_recovery_slices) wanted = par2_most_recovery_slices;
  plan.recovery_slices = static_cast<std::uint32_t>(wanted);
  return plan;
}

// What a split with recovery data holds from before its first part to
// after its last: the run, the first pass's recovery slices, and where the
// blocks fed in stand.
struct recovery_pass {
  recovery_run run;
  int percent;
  char* names;
  char* work_names;
  unsigned char* slices;  // slices_per_pass(plan) recovery slices, each behind its exponent
  std::uint32_t batch;
  // Two chunks: one filled by the split's blocks while the workers take the
  // other. The part being fed (from 1), its bytes so far and its slice's,
  // counting those handed to the workers, and the bytes held in the chunk
  // being filled after those.
  unsigned char* chunks[2];
  int filling;
  int part;
  std::uint64_t part_done, in_slice;
  std::size_t held;
  // The chunk with the workers, and what ends with it: its slice (at
  // `ended_place`, `ended_fill` bytes of it), its part.
  block_work work;
  bool working, ends_slice, ends_part;
  std::uint32_t ended_place;
  std::uint64_t ended_fill;
  int ended_number;
  md5_state* file_md5;
  md5_state* slice_md5;
  md5_state* head_md5;  // what the part's head turned out to be
  std::uint32_t crc;
  bool heads_differ;  // the input changed since its heads were read
  // The parts' MD5s come from note_part_md5, `md5s_seen` of them so far.
  bool md5s_noted;
  int md5s_seen;
  // Where input slices are grouped (group_size > 1), the chunks are stretches
  // of the group being filled, and a full group's pieces go to the workers
  // beside the digests of the chunks that fill the next: `pieces_done` of
  // `pieces` so far.
  std::uint32_t group_size;
  slice_group groups[2];
  int filling_group;
  group_work group;
  gf16_factor* factors;
  bool group_pending;
  std::uint32_t pieces, pieces_done;
  int status;
};

namespace {

void release_pass(recovery_pass* pass) {
  recovery_run& run = pass->run;
  stop_crew(run.crew);
  close_md5(pass->file_md5);
  close_md5(pass->slice_md5);
  close_md5(pass->head_md5);
  delete_gf16_region(pass->slices);
  delete[] pass->factors;
  delete_gf16_region(pass->groups[0].bytes);
  delete_gf16_region(pass->groups[1].bytes);
  delete[] pass->chunks[1];
  delete[] pass->work_names;
  delete[] pass->names;
  delete[] run.files;
  delete[] run.chunk;
  delete[] run.exponents;
  delete[] run.checksums;
  delete[] run.part_names;
  delete[] run.parts;
  delete pass;
}

// Input slices grouped by two or more where the staging room holds them;
// none (0) where it does not, or the factors would be too many.
std::uint32_t group_size_for(const recovery_plan& plan, std::uint32_t batch) {
  // The staging room of one group, a quarter of the recovery slices' cap
  // (64 MiB by default); two groups take turns, one filled while the
  // workers take the other.
  std::uint64_t size = recovery_memory_cap() / 4 / plan.slice_size;
  if (size > most_grouped) size = most_grouped;
  if (size > most_group_factors / batch) size = most_group_factors / batch;
  return size >= 2 ? static_cast<std::uint32_t>(size) : 0;
}

// Everything a run needs, its parts' names and lengths set; null, after
// the memory error, where there is no room.
recovery_pass* new_pass(platform_directory* directory, std::string_view prefix, file_size input_size,
                        std::int32_t max_part_size, recovery_request request) {
  auto* pass = new (std::nothrow) recovery_pass{};
  if (!pass) {
    print_memory_error();
    return nullptr;
  }
  recovery_run& run = pass->run;
  run.directory = directory;
  run.prefix = prefix;
  run.plan = plan_recovery(input_size, max_part_size, request);
  run.part_count = static_cast<int>(divide_up(static_cast<std::uint64_t>(input_size),
                                              static_cast<std::uint64_t>(max_part_size)));
  pass->percent = request.percent;
  pass->part = 1;
  std::size_t name_size = part_name_size(prefix);
  std::size_t file_name_size = recovery_name_size(prefix);
  constexpr int most_files = 2 + 16;  // the index and files of 1, 2, 4, ... slices up to 65535
  auto count = static_cast<std::size_t>(run.part_count);
  pass->batch = static_cast<std::uint32_t>(slices_per_pass(run.plan));
  run.parts = new (std::nothrow) part_record[count];
  run.part_names = new (std::nothrow) char[name_size * count];
  run.checksums = new (std::nothrow) unsigned char[20 * static_cast<std::size_t>(run.plan.input_slices)];
  run.exponents = new (std::nothrow) std::uint32_t[run.plan.input_slices];
  run.chunk = new (std::nothrow) unsigned char[chunk_size + 2];
  run.files = new (std::nothrow) recovery_file[most_files];
  run.crew = start_crew();
  pass->names = new (std::nothrow) char[file_name_size * most_files];
  pass->work_names = new (std::nothrow) char[work_name_size(file_name_size) * most_files];
  pass->slices = new_gf16_region(pass->batch * slice_pitch(run.plan));
  pass->chunks[0] = run.chunk;
  pass->chunks[1] = new (std::nothrow) unsigned char[chunk_size + 2];
  pass->group_size = group_size_for(run.plan, pass->batch);
  bool grouped = pass->group_size > 0;
  if (grouped) {
    std::size_t room = pass->group_size * slot_pitch(run.plan);
    pass->groups[0].bytes = new_gf16_region(room);
    pass->groups[1].bytes = new_gf16_region(room);
    pass->factors = new (std::nothrow) gf16_factor[pass->group_size * pass->batch];
  }
  if (!run.parts || !run.part_names || !run.checksums || !run.exponents || !run.chunk || !run.files || !run.crew ||
      !pass->names || !pass->work_names || !pass->slices || !pass->chunks[1] ||
      (grouped && (!pass->groups[0].bytes || !pass->groups[1].bytes || !pass->factors))) {
    release_pass(pass);
    print_memory_error();
    return nullptr;
  }
  std::memset(pass->slices, 0, pass->batch * slice_pitch(run.plan));
  for (int number = 1; number <= run.part_count; ++number) {
    make_part_name(part_name_of(run, number), prefix, number);
    run.parts[number - 1].length = static_cast<std::uint64_t>(
        number < run.part_count ? max_part_size : input_size - (number - 1) * file_size{max_part_size});
  }
  run.file_count = make_file_layout(run, pass->names, file_name_size, pass->work_names);
  return pass;
}

// Where the chunk being filled starts.
unsigned char* chunk_start(recovery_pass& pass) {
  if (!pass.group_size) return pass.chunks[pass.filling];
  slice_group& group = pass.groups[pass.filling_group];
  return group.bytes + group.count * slot_pitch(pass.run.plan) + pass.in_slice;
}

// The pieces of the full group that the workers have not had yet, at once
// (the workers are idle).
void finish_group(recovery_pass& pass) {
  if (!pass.group_pending) return;
  slice_group& group = *pass.group.group;
  block_work work{nullptr, 0, false, nullptr, nullptr, 0, {false}, nullptr, 0, 0, 0, 0, &pass.group,
                  pass.pieces_done, &group, pass.run.plan.slice_size};
  run_tasks(pass.run.crew, static_cast<int>(pass.pieces - pass.pieces_done) + 1, work_on_block, &work);
  pass.group_pending = false;
  for (std::uint32_t g = 0; g < group.count; ++g)
    if (!finish_md5(&group.md5s[g], pass.run.checksums + static_cast<std::size_t>(group.places[g]) * 20))
      pass.status = status_no_memory;
}

// The group being filled is full: the one before is finished, and this one
// goes to the workers piece by piece while the other fills.
void take_group(recovery_pass& pass) {
  finish_group(pass);
  slice_group& full = pass.groups[pass.filling_group];
  std::uint64_t longest = 0;
  for (std::uint32_t g = 0; g < full.count; ++g) {
    for (std::uint32_t r = 0; r < pass.batch; ++r)
      prepare_gf16_factor(&pass.factors[g * pass.batch + r],
                          gf16_exp(static_cast<std::uint32_t>((std::uint64_t{full.exponents[g]} * r) % gf16_order)));
    if (full.lengths[g] > longest) longest = full.lengths[g];
    start_md5(&full.md5s[g]);
  }
  full.hashed = 0;
  pass.group = group_work{&full, pass.factors, pass.slices, slice_pitch(pass.run.plan), pass.batch,
                          slot_pitch(pass.run.plan)};
  pass.pieces = static_cast<std::uint32_t>(divide_up(longest, piece_size));
  pass.pieces_done = 0;
  pass.group_pending = true;
  pass.filling_group ^= 1;
  pass.groups[pass.filling_group].count = 0;
}

// The chunk with the workers is done: its digests and products are in, and
// the slice and part it ended are closed.
void finish_chunk(recovery_pass& pass) {
  if (!pass.working) return;
  finish_tasks(pass.run.crew);
  pass.working = false;
  pass.crc = pass.work.crc;
  if (pass.work.failed) pass.status = status_no_memory;
  recovery_run& run = pass.run;
  if (pass.ends_slice) {
    // The chunk the workers had is free for the zeros.
    if (!record_slice_checksums(run, pass.ended_place, pass.ended_fill, pass.group_size ? nullptr : pass.slice_md5,
                                pass.crc, pass.chunks[pass.filling ^ 1]))
      pass.status = status_no_memory;
    pass.crc = 0;
  }
  if (pass.ends_part && !pass.md5s_noted && !finish_md5(pass.file_md5, run.parts[pass.ended_number - 1].md5))
    pass.status = status_no_memory;
}

// The chunk being filled goes to the workers (once they are done with the
// other), and the other is filled next.
void hand_over_chunk(recovery_pass& pass, bool slice_full, bool part_full) {
  finish_chunk(pass);
  recovery_run& run = pass.run;
  const part_record& part = run.parts[pass.part - 1];
  std::uint32_t place = part.first_slice + static_cast<std::uint32_t>(pass.part_done / run.plan.slice_size);
  unsigned char* bytes = chunk_start(pass);
  if (pass.held % 2 != 0) bytes[pass.held] = 0;
  bool slice_ends = slice_full || part_full;
  std::uint32_t tasks = pass.batch;
  pass.work.group = nullptr;
  if (pass.group_size) {
    slice_group& filling = pass.groups[pass.filling_group];
    if (slice_ends) {
      std::uint64_t fill = pass.in_slice + pass.held;
      filling.exponents[filling.count] = run.exponents[place];
      filling.lengths[filling.count] = (fill + 1) & ~std::uint64_t{1};
      filling.places[filling.count] = place;
      // A short slice's MD5 counts zeros to the slice's size.
      std::memset(bytes - pass.in_slice + fill, 0, static_cast<std::size_t>(run.plan.slice_size - fill));
      ++filling.count;
      if (filling.count == pass.group_size || (part_full && pass.part == run.part_count)) take_group(pass);
    }
    // The full group's pieces keep pace with the filling of the next.
    tasks = 0;
    pass.work.lanes = nullptr;
    if (pass.group_pending) {
      slice_group& next = pass.groups[pass.filling_group];
      std::uint64_t filled = next.count * run.plan.slice_size + (slice_ends ? 0 : pass.in_slice + pass.held);
      std::uint64_t due = pass.pieces * filled / (pass.group_size * run.plan.slice_size);
      if (due > pass.pieces) due = pass.pieces;
      tasks = static_cast<std::uint32_t>(due) - pass.pieces_done;
      pass.work.group = &pass.group;
      pass.work.first_piece = pass.pieces_done;
      pass.pieces_done = static_cast<std::uint32_t>(due);
      // The slices' MD5s at the same pace, in whole blocks.
      pass.work.lanes = pass.group.group;
      pass.work.lanes_to = (filled / pass.group_size) & ~std::uint64_t{63};
      if (pass.work.lanes_to > pass.work.lanes->hashed) ++tasks;
      else pass.work.lanes = nullptr;
    }
  }
  pass.work.bytes = bytes;
  pass.work.length = pass.held;
  pass.work.digests = true;
  pass.work.file_md5 = pass.md5s_noted ? nullptr : pass.file_md5;
  pass.work.slice_md5 = pass.group_size ? nullptr : pass.slice_md5;
  pass.work.crc = pass.crc;
  pass.work.failed = false;
  pass.work.slices = pass.slices;
  pass.work.stride = slice_pitch(run.plan);
  pass.work.in_slice = pass.in_slice;
  pass.work.first = 0;
  pass.work.input_exponent = run.exponents[place];
  start_tasks(run.crew, static_cast<int>(tasks) + block_digest_tasks, work_on_block, &pass.work);
  pass.working = true;
  pass.ends_slice = slice_ends;
  pass.ends_part = part_full;
  pass.ended_place = place;
  pass.ended_fill = pass.in_slice + pass.held;
  pass.ended_number = pass.part;
  pass.in_slice += pass.held;
  pass.part_done += pass.held;
  pass.held = 0;
  pass.filling ^= 1;
  if (pass.ends_slice) pass.in_slice = 0;
  if (part_full) {
    // The head is this thread's alone, and the next part's follows at once.
    unsigned char head[md5_size];
    if (!finish_md5(pass.head_md5, head)) pass.status = status_no_memory;
    if (std::memcmp(head, part.head_md5, md5_size) != 0) pass.heads_differ = true;
    ++pass.part;
    pass.part_done = 0;
  }
}

}  // namespace

recovery_pass* start_recovery(platform_directory* directory, std::string_view prefix, platform_file* input,
                              const char* input_path, file_size input_size, std::int32_t max_part_size,
                              recovery_request request, bool md5s_noted, int* status) {
  recovery_pass* pass = new_pass(directory, prefix, input_size, max_part_size, request);
  *status = status_no_memory;
  if (!pass) return nullptr;
  pass->md5s_noted = md5s_noted;
  pass->file_md5 = open_md5();
  pass->slice_md5 = open_md5();
  pass->head_md5 = open_md5();
  if (!pass->file_md5 || !pass->slice_md5 || !pass->head_md5) {
    release_pass(pass);
    print_memory_error();
    return nullptr;
  }
  *status = identify_parts(pass->run, input, max_part_size, input_path);
  if (*status == status_ok) return pass;
  release_pass(pass);
  return nullptr;
}

namespace {

// What fits in the chunk being filled before it goes to the workers: up to
// its end, its slice's or its part's.
struct chunk_room {
  std::size_t bytes;
  std::uint64_t slice, part;
};

chunk_room room_in_chunk(const recovery_pass& pass) {
  const recovery_run& run = pass.run;
  const part_record& part = run.parts[pass.part - 1];
  chunk_room room{0, run.plan.slice_size - pass.in_slice - pass.held, part.length - pass.part_done - pass.held};
  // Staged chunks are shorter: measured, both processors then stay busier.
  room.bytes = (pass.group_size ? staged_chunk_size : chunk_size) - pass.held;
  if (room.bytes > room.slice) room.bytes = static_cast<std::size_t>(room.slice);
  if (room.bytes > room.part) room.bytes = static_cast<std::size_t>(room.part);
  return room;
}

// `take` bytes (within the room) just put at the chunk's end: counted in,
// and the chunk handed over where they fill it.
void take_in(recovery_pass& pass, const unsigned char* bytes, std::size_t take, const chunk_room& room) {
  std::uint64_t at = pass.part_done + pass.held;
  if (at < par2_head_size) {
    std::uint64_t head = par2_head_size - at;
    if (!add_md5(pass.head_md5, bytes, head < take ? static_cast<std::size_t>(head) : take))
      pass.status = status_no_memory;
  }
  pass.held += take;
  bool slice_full = take == room.slice, part_full = take == room.part;
  if (take == room.bytes) hand_over_chunk(pass, slice_full, part_full);
}

}  // namespace

void note_part_md5(recovery_pass* pass, int number, const unsigned char* md5) {
  if (!pass || !pass->md5s_noted || number < 1 || number > pass->run.part_count) return;
  std::memcpy(pass->run.parts[number - 1].md5, md5, md5_size);
  ++pass->md5s_seen;
}

unsigned char* recovery_space(recovery_pass* pass, std::int32_t* room) {
  if (!pass || pass->status != status_ok || pass->part > pass->run.part_count) return nullptr;
  std::size_t bytes = room_in_chunk(*pass).bytes;
  *room = bytes < std::size_t{0x7FFFFFFF} ? static_cast<std::int32_t>(bytes) : 0x7FFFFFFF;
  return chunk_start(*pass) + pass->held;
}

void feed_recovery_in_place(recovery_pass* pass, std::int32_t count) {
  if (!pass || count <= 0 || pass->status != status_ok || pass->part > pass->run.part_count) return;
  chunk_room room = room_in_chunk(*pass);
  take_in(*pass, chunk_start(*pass) + pass->held, static_cast<std::size_t>(count), room);
}

int finish_recovery(recovery_pass* pass) {
  recovery_run& run = pass->run;
  finish_chunk(*pass);
  finish_group(*pass);
  if (pass->status != status_ok) {
    print_memory_error();
    return pass->status;
  }
  bool made = pass->part > run.part_count && !pass->heads_differ &&
              (!pass->md5s_noted || pass->md5s_seen == run.part_count);
  if (!made) {
    // The input changed between the reading of its heads and its parts (or
    // a part's MD5 never came): the recovery data is made from the parts as
    // they were written.
    int status = identify_parts(run);
    if (status != status_ok) return status;
  }
  return make_files(run, pass->percent, pass->slices, made);
}

void stop_recovery(recovery_pass* pass) {
  if (!pass) return;
  if (pass->working) finish_tasks(pass->run.crew);  // no worker may hold its memory
  release_pass(pass);
}

