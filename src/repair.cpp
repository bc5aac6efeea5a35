#include "repair.h"

#include <atomic>
#include <bit>
#include <cstring>
#include <new>

#include "crc32.h"
#include "gf16.h"
#include "work_crew.h"

namespace {

constexpr std::size_t read_size = std::size_t{1} << 20;
// The stretch of every lost slice that the inverse is applied to at once.
constexpr std::size_t apply_size = std::size_t{32} << 10;
// Up to this many lost slices, the inverse's factors are prepared once
// (about 1.2 KiB each, 5 MiB at most) rather than for every stretch:
// preparing them took as long as a tenth of applying them.
constexpr std::uint32_t most_prepared_once = 64;

// The constants of the input slices, as powers of 2.
std::uint32_t* input_exponents(std::uint32_t count) {
  auto* exponents = new (std::nothrow) std::uint32_t[count ? count : 1];
  if (exponents) par2_input_exponents(exponents, count);
  return exponents;
}

std::uint16_t power_for(std::uint32_t input_exponent, std::uint32_t recovery_exponent) {
  return gf16_exp(static_cast<std::uint32_t>((std::uint64_t{input_exponent} * recovery_exponent) % gf16_order));
}

// Inverts the n x n matrix `a` into `inverse` by Gauss-Jordan elimination;
// false where it is singular. `a` is destroyed.
bool invert(std::uint16_t* a, std::uint16_t* inverse, std::uint32_t n) {
  for (std::uint32_t row = 0; row < n; ++row)
    for (std::uint32_t column = 0; column < n; ++column) inverse[row * n + column] = row == column;
  for (std::uint32_t column = 0; column < n; ++column) {
    std::uint32_t pivot = column;
    while (pivot < n && a[pivot * n + column] == 0) ++pivot;
    if (pivot == n) return false;
    if (pivot != column)
      for (std::uint32_t at = 0; at < n; ++at) {
        std::uint16_t held = a[pivot * n + at];
        a[pivot * n + at] = a[column * n + at];
        a[column * n + at] = held;
        held = inverse[pivot * n + at];
        inverse[pivot * n + at] = inverse[column * n + at];
        inverse[column * n + at] = held;
      }
    std::uint16_t scale = gf16_inverse(a[column * n + column]);
    for (std::uint32_t at = 0; at < n; ++at) {
      a[column * n + at] = gf16_multiply(a[column * n + at], scale);
      inverse[column * n + at] = gf16_multiply(inverse[column * n + at], scale);
    }
    for (std::uint32_t row = 0; row < n; ++row) {
      std::uint16_t factor = a[row * n + column];
      if (row == column || factor == 0) continue;
      for (std::uint32_t at = 0; at < n; ++at) {
        a[row * n + at] ^= gf16_multiply(factor, a[column * n + at]);
        inverse[row * n + at] ^= gf16_multiply(factor, inverse[column * n + at]);
      }
    }
  }
  return true;
}

// Good slices go into the sums by groups, a piece of each at a time, so
// that each stretch of the sums takes the products of the whole group while
// it is in the cache: one slice at a time, every row of sums would pass
// through memory once per slice.
constexpr std::uint32_t most_grouped = 16;
constexpr std::uint32_t most_group_factors = 4096;
// A stretch of the sums that stays in the first-level cache meanwhile.
constexpr std::size_t piece_size = std::size_t{16} << 10;

// Each task reads its own stretch of every slice of the group, in place of
// the calling thread reading a piece of the group for all of them: what it
// multiplies is then still in its own processor's cache, and the reading
// takes every processor (a rejoin with a lost part of 100 MiB about a tenth
// faster, with 2 MiB of buffers in place of 32).
constexpr std::size_t task_span = std::size_t{64} << 10;
// A line beyond each slice's stretch: the zeros that make a word of an odd
// last byte, and the vector kernels' alignment.
constexpr std::size_t task_pitch = task_span + gf16_line;

// The same stretch of up to most_grouped good slices, times their constants
// to each chosen exponent, added into the rows of sums: one task per
// task_span of it, each in a buffer of its own.
struct group_work {
  std::uint32_t count, rows;
  platform_file* streams[most_grouped];  // opened by the calling thread
  std::uint64_t bases[most_grouped];     // where each slice starts in its file
  std::uint64_t ends[most_grouped];      // and how much of it the file holds
  std::uint32_t places[most_grouped];
  bool known[most_grouped];  // its file is wanted: what is read goes to io.known
  const repair_io* io;
  const gf16_factor* factors;  // by slice of the group, then row
  unsigned char* sums;         // rows `width` apart
  std::size_t width;
  std::uint64_t start;  // of the stretch, in every slice
  std::size_t span;
  unsigned char* buffers;  // one for each thread of the crew, bit b of `free` set while buffer b is
  std::atomic<std::uint32_t> free;
  std::atomic<bool> failed;
};

void add_group_stretch(void* context, int index) {
  auto& work = *static_cast<group_work*>(context);
  // No more tasks run at once than there are buffers, so one is free.
  std::uint32_t free = work.free.load();
  int buffer = 0;
  do {
    buffer = std::countr_zero(free);
  } while (!work.free.compare_exchange_weak(free, free & ~(std::uint32_t{1} << buffer)));
  unsigned char* bytes = work.buffers + static_cast<std::size_t>(buffer) * most_grouped * task_pitch;
  std::size_t offset = static_cast<std::size_t>(index) * task_span;
  std::size_t length = work.span - offset < task_span ? work.span - offset : task_span;
  std::uint64_t at = work.start + offset;
  bool sound = true;
  for (std::uint32_t g = 0; sound && g < work.count; ++g) {
    unsigned char* into = bytes + g * task_pitch;
    std::size_t have = 0;
    if (at < work.ends[g]) {
      std::uint64_t left = work.ends[g] - at;
      have = left < length ? static_cast<std::size_t>(left) : length;
      sound = read_block_at(work.streams[g], static_cast<file_size>(work.bases[g] + at), into,
                            static_cast<std::int32_t>(have)) == static_cast<std::int32_t>(have);
    }
    std::memset(into + have, 0, length - have + 2);
    sound = sound && (!work.known[g] || work.io->known(work.io->context, work.places[g], at, into, length));
  }
  std::size_t even = (length + 1) & ~std::size_t{1};
  const unsigned char* froms[most_grouped];
  for (std::size_t piece = 0; sound && piece < even; piece += piece_size) {
    std::size_t bytes_now = even - piece < piece_size ? even - piece : piece_size;
    for (std::uint32_t g = 0; g < work.count; ++g) froms[g] = bytes + g * task_pitch + piece;
    gf16_multiply_add_rows(work.sums + offset + piece, work.width, work.rows, froms, work.factors, work.count,
                           bytes_now);
  }
  if (!sound) work.failed = true;
  work.free.fetch_or(std::uint32_t{1} << buffer);
}

// A stretch of every lost slice from the sums, by the inverse, and handed
// to io.rebuilt: one task per lost slice, so that the writing (the rebuilt
// file's fresh pages, most of its cost) takes every processor too.
struct apply_work {
  const repair_choice* choice;
  const gf16_factor* prepared;  // the inverse's, row by row, where prepared once
  const unsigned char* sums;
  std::size_t width, offset, even;
  unsigned char* applied;  // rows apply_size apart
  std::size_t length;      // of the stretch, `even` rounded down to it
  const repair_io* io;
  std::uint64_t start;  // of the sums, in every slice
  std::atomic<bool> failed;
};

void apply_inverse_row(void* context, int index) {
  auto& work = *static_cast<apply_work*>(context);
  auto j = static_cast<std::uint32_t>(index);
  std::uint32_t n = work.choice->missing_count;
  unsigned char* into = work.applied + std::size_t{j} * apply_size;
  std::memset(into, 0, apply_size);
  gf16_factor factors[most_grouped];
  const gf16_factor* chosen[most_grouped];
  const unsigned char* froms[most_grouped];
  std::uint32_t count = 0;
  for (std::uint32_t r = 0; r < n; ++r) {
    std::size_t entry = std::size_t{j} * n + r;
    std::uint16_t value = work.choice->inverse[entry];
    if (value != 0) {
      if (work.prepared) {
        chosen[count] = &work.prepared[entry];
      } else {
        prepare_gf16_factor(&factors[count], value);
        chosen[count] = &factors[count];
      }
      froms[count++] = work.sums + std::size_t{r} * work.width + work.offset;
    }
    if (count == most_grouped || (r + 1 == n && count > 0)) {
      gf16_multiply_add_many(into, froms, chosen, count, work.even);
      count = 0;
    }
  }
  if (!work.io->rebuilt(work.io->context, work.choice->missing[j], work.start + work.offset, into, work.length))
    work.failed = true;
}

// The chosen recovery slices' stretch, each read straight into its own row
// of sums, the row's end past it zeros: one task per row, so that the
// copying and the rows' fresh pages take every processor (twelve rows of
// 8.7 MB: 33 ms in place of 64).
struct row_work {
  const par2_set* set;
  const repair_choice* choice;
  platform_file* const* streams;  // by source, opened by the calling thread
  unsigned char* sums;
  std::size_t width, span;
  std::uint64_t start;
  std::atomic<bool> failed;
};

void read_recovery_row(void* context, int index) {
  auto& work = *static_cast<row_work*>(context);
  const par2_recovery_slice& slice = work.set->recovery[work.choice->chosen[index]];
  unsigned char* row = work.sums + static_cast<std::size_t>(index) * work.width;
  auto span = static_cast<std::int32_t>(work.span);
  platform_file* stream = work.streams[work.set->file_count + slice.source];
  if (read_block_at(stream, static_cast<file_size>(slice.offset + work.start), row, span) != span)
    work.failed = true;
  else
    std::memset(row + work.span, 0, work.width - work.span);
}

}  // namespace

std::uint32_t file_of_slice(const par2_set& set, std::uint32_t place) {
  for (std::uint32_t file = 0; file < set.file_count; ++file)
    if (place >= set.files[file].first_slice && place - set.files[file].first_slice < set.files[file].slices)
      return file;
  return set.file_count;
}

void release_repair_choice(repair_choice* choice) {
  delete[] choice->missing;
  delete[] choice->chosen;
  delete[] choice->inverse;
  *choice = repair_choice{};
}

repair_result choose_recovery(const par2_set& set, const bool* good, repair_choice* choice,
                              std::uint32_t* more_needed) {
  *choice = repair_choice{};
  *more_needed = 0;
  std::uint32_t n = 0;
  for (std::uint32_t place = 0; place < set.total_slices; ++place) n += !good[place];
  if (n == 0) return repair_result::done;
  if (set.recovery_count < n) {
    *more_needed = n - set.recovery_count;
    return repair_result::too_few;
  }
  choice->missing_count = n;
  choice->missing = new (std::nothrow) std::uint32_t[n];
  choice->chosen = new (std::nothrow) std::uint32_t[n];
  choice->inverse = new (std::nothrow) std::uint16_t[std::size_t{n} * n];
  auto* basis = new (std::nothrow) std::uint16_t[std::size_t{n} * n];  // reduced rows, pivot 1
  auto* pivots = new (std::nothrow) std::uint32_t[n];
  auto* row = new (std::nothrow) std::uint16_t[n];
  std::uint32_t* exponents = input_exponents(set.total_slices);
  auto release = [&] {
    delete[] basis;
    delete[] pivots;
    delete[] row;
    delete[] exponents;
  };
  if (!choice->missing || !choice->chosen || !choice->inverse || !basis || !pivots || !row || !exponents) {
    release();
    release_repair_choice(choice);
    return repair_result::no_memory;
  }
  for (std::uint32_t place = 0, at = 0; place < set.total_slices; ++place)
    if (!good[place]) choice->missing[at++] = place;
  // Rows in exponent order; one that the rows taken already span adds
  // nothing and is passed over.
  std::uint32_t taken = 0;
  for (std::uint32_t candidate = 0; candidate < set.recovery_count && taken < n; ++candidate) {
    std::uint32_t exponent = set.recovery[candidate].exponent;
    for (std::uint32_t column = 0; column < n; ++column) row[column] = power_for(exponents[choice->missing[column]], exponent);
    for (std::uint32_t b = 0; b < taken; ++b) {
      std::uint16_t factor = row[pivots[b]];
      if (factor == 0) continue;
      const std::uint16_t* base = basis + std::size_t{b} * n;
      for (std::uint32_t column = 0; column < n; ++column) row[column] ^= gf16_multiply(factor, base[column]);
    }
    std::uint32_t pivot = 0;
    while (pivot < n && row[pivot] == 0) ++pivot;
    if (pivot == n) continue;
    std::uint16_t scale = gf16_inverse(row[pivot]);
    std::uint16_t* into = basis + std::size_t{taken} * n;
    for (std::uint32_t column = 0; column < n; ++column) into[column] = gf16_multiply(row[column], scale);
    pivots[taken] = pivot;
    choice->chosen[taken++] = candidate;
  }
  if (taken < n) {
    *more_needed = n - taken;
    release();
    release_repair_choice(choice);
    return repair_result::too_few;
  }
  // The matrix of the rows chosen, as taken, and its inverse.
  for (std::uint32_t r = 0; r < n; ++r)
    for (std::uint32_t column = 0; column < n; ++column)
      basis[std::size_t{r} * n + column] =
          power_for(exponents[choice->missing[column]], set.recovery[choice->chosen[r]].exponent);
  bool inverted = invert(basis, choice->inverse, n);
  release();
  if (inverted) return repair_result::done;
  // The rows were chosen independent; this cannot happen.
  release_repair_choice(choice);
  return repair_result::too_few;
}

bool check_file_slices(const par2_set& set, std::uint32_t file_index, const char* path, bool* good) {
  const par2_file& file = set.files[file_index];
  for (std::uint32_t at = 0; at < file.slices; ++at) good[file.first_slice + at] = false;
  platform_file* stream = path ? open_for_reading(path) : nullptr;
  if (!stream) return true;
  auto* buffer = new (std::nothrow) unsigned char[read_size];
  md5_state* md5 = open_md5();
  bool working = buffer && md5;
  bool ended = false;
  for (std::uint32_t slice = 0; working && slice < file.slices; ++slice) {
    std::uint32_t crc = 0;
    bool readable = true;
    for (std::uint64_t done = 0; working && done < set.slice_size;) {
      std::uint64_t left = set.slice_size - done;
      auto ask = static_cast<std::int32_t>(left < read_size ? left : read_size);
      std::int32_t got = ended ? 0 : read_block(stream, buffer, ask);
      if (got < 0) {
        readable = false;
        got = 0;
        ended = true;
      }
      if (got < ask) {
        ended = true;
        std::memset(buffer + got, 0, static_cast<std::size_t>(ask - got));
      }
      crc = crc32_update(crc, buffer, static_cast<std::size_t>(ask));
      working = add_md5(md5, buffer, static_cast<std::size_t>(ask));
      done += static_cast<std::uint64_t>(ask);
    }
    unsigned char digest[md5_size];
    working = working && finish_md5(md5, digest);
    const unsigned char* recorded = file.checksums + std::size_t{slice} * 20;
    good[file.first_slice + slice] =
        working && readable && std::memcmp(digest, recorded, md5_size) == 0 && get_le32(recorded + 16) == crc;
  }
  close_md5(md5);
  delete[] buffer;
  close_file(stream);
  return working;
}

repair_result run_repair(const par2_set& set, const bool* good, const repair_choice& choice, const repair_io& io,
                         std::uint64_t memory) {
  std::uint32_t n = choice.missing_count;
  if (n == 0) return repair_result::done;
  std::uint64_t range = memory / n;
  if (range > set.slice_size) range = set.slice_size;
  range &= ~std::uint64_t{3};  // slices are whole words, and so is every stretch of them
  if (range == 0) range = 4;
  std::size_t width = gf16_round_to_line(static_cast<std::size_t>(range));
  unsigned char* sums = new_gf16_region(std::size_t{n} * width);
  if (sums) prefer_large_pages(sums, std::size_t{n} * width);
  unsigned char* applied = new_gf16_region(std::size_t{n} * apply_size);
  std::uint32_t group = most_group_factors / n < most_grouped ? most_group_factors / n : most_grouped;
  if (group == 0) group = 1;
  work_crew* crew = start_crew();
  int threads = crew ? crew_threads(crew) : 1;
  unsigned char* buffers = new_gf16_region(static_cast<std::size_t>(threads) * most_grouped * task_pitch);
  // Two of each: one group with the workers while the next is made ready.
  auto* group_factors = new (std::nothrow) gf16_factor[2 * std::size_t{group} * n];
  gf16_factor* prepared = n <= most_prepared_once ? new (std::nothrow) gf16_factor[std::size_t{n} * n] : nullptr;
  for (std::size_t entry = 0; prepared && entry < std::size_t{n} * n; ++entry)
    if (choice.inverse[entry] != 0) prepare_gf16_factor(&prepared[entry], choice.inverse[entry]);
  auto* works = new (std::nothrow) group_work[2];
  std::uint32_t* exponents = input_exponents(set.total_slices);
  auto* streams = new (std::nothrow) platform_file*[set.file_count + static_cast<std::uint32_t>(set.source_count)];
  repair_result result = repair_result::done;
  if (!sums || !applied || !buffers || !group_factors || !works || !crew || !exponents || !streams)
    result = repair_result::no_memory;
  std::uint32_t stream_count = set.file_count + static_cast<std::uint32_t>(set.source_count);
  for (std::uint32_t at = 0; streams && at < stream_count; ++at) streams[at] = nullptr;
  std::uint64_t start = 0;
  for (; result == repair_result::done && start < set.slice_size; start += range) {
    std::uint64_t rest = set.slice_size - start;
    std::size_t span = rest < range ? static_cast<std::size_t>(rest) : static_cast<std::size_t>(range);
    for (std::uint32_t r = 0; result == repair_result::done && r < n; ++r) {
      platform_file*& stream = streams[set.file_count + set.recovery[choice.chosen[r]].source];
      if (!stream) stream = open_for_reading(set.sources[set.recovery[choice.chosen[r]].source]);
      if (!stream) result = repair_result::unreadable;
    }
    if (result == repair_result::done) {
      row_work rows{&set, &choice, streams, sums, width, span, start, {false}};
      run_tasks(crew, static_cast<int>(n), read_recovery_row, &rows);
      if (rows.failed) result = repair_result::unreadable;
    }
    // Every good slice, times its constant to each chosen exponent: the
    // workers take one group while the next group's files are opened and
    // its factors prepared.
    std::uint32_t place = 0;
    int turn = 0;
    bool pending = false;
    for (;;) {
      group_work& work = works[turn];
      work.count = 0;
      for (; result == repair_result::done && place < set.total_slices && work.count < group; ++place) {
        if (!good[place]) continue;
        std::uint32_t file = file_of_slice(set, place);
        platform_file*& stream = streams[file];
        if (!stream && io.paths[file]) stream = open_for_reading(io.paths[file]);
        if (!stream) result = repair_result::unreadable;
        std::uint32_t g = work.count++;
        work.streams[g] = stream;
        work.bases[g] = std::uint64_t{place - set.files[file].first_slice} * set.slice_size;
        work.ends[g] = set.files[file].length > work.bases[g] ? set.files[file].length - work.bases[g] : 0;
        work.places[g] = place;
        work.known[g] = io.wanted && io.wanted[file];
      }
      gf16_factor* factors = group_factors + static_cast<std::size_t>(turn) * group * n;
      for (std::uint32_t g = 0; result == repair_result::done && g < work.count; ++g)
        for (std::uint32_t r = 0; r < n; ++r)
          prepare_gf16_factor(&factors[g * n + r],
                              power_for(exponents[work.places[g]], set.recovery[choice.chosen[r]].exponent));
      if (pending) {
        finish_tasks(crew);
        pending = false;
        if (works[turn ^ 1].failed) result = repair_result::unreadable;
      }
      if (work.count == 0 || result != repair_result::done) break;
      work.rows = n;
      work.io = &io;
      work.factors = factors;
      work.sums = sums;
      work.width = width;
      work.start = start;
      work.span = span;
      work.buffers = buffers;
      work.free = threads >= 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << threads) - 1;
      work.failed = false;
      start_tasks(crew, static_cast<int>((span + task_span - 1) / task_span), add_group_stretch, &work);
      pending = true;
      turn ^= 1;
    }
    // The inverse turns the sums into the lost slices, a stretch at a time.
    for (std::size_t at = 0; result == repair_result::done && at < span; at += apply_size) {
      std::size_t piece = span - at < apply_size ? span - at : apply_size;
      apply_work applying{&choice, prepared, sums, width, at, (piece + 1) & ~std::size_t{1}, applied, piece, &io,
                          start, {false}};
      run_tasks(crew, static_cast<int>(n), apply_inverse_row, &applying);
      if (applying.failed) result = repair_result::unreadable;
    }
  }
  for (std::uint32_t at = 0; streams && at < stream_count; ++at)
    if (streams[at]) close_file(streams[at]);
  delete[] streams;
  delete[] exponents;
  stop_crew(crew);
  delete[] works;
  delete[] group_factors;
  delete[] prepared;
  delete_gf16_region(buffers);
  delete_gf16_region(applied);
  delete_gf16_region(sums);
  return result;
}
