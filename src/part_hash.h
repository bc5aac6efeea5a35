// A SHA-256 of every part, beside the part checksum: a sum cannot see bytes
// that moved within a part, a cryptographic hash does. Hosts hash with the
// SHA-256 (sha256.h) on workers of their own, one for each processor the
// process may run on (at most hash_width_limit): with one, the bytes of each
// part are handed to it as they are read, through a small ring of transfer
// buffers; with several, each part goes to the next worker with room, which
// reads it again from the file that holds it while the program reads the
// next parts, and the digests come back in part order. Each of several
// workers hashes up to two parts at once, side by side. The DOS program
// hashes nothing: SHA-256 on a 386 would take hours for a set of floppies.
//
// With several workers, a worker also sums each part it reads with the part
// checksum, so that every byte is read once more in all, by a worker, rather
// than once by the program and again by a worker: the program only moves the
// bytes (or, for a check, opens the parts) and takes the sums back in order.
#pragma once

#include <cstdint>

#include "platform.h"

inline constexpr int sha256_size = 32;

// The most workers, and the most parts in flight at once: two for each of
// several workers and one more, so that a worker with room finds the next
// part waiting.
#if defined(KORVANDE_DOS)
inline constexpr int hash_width_limit = 1;
#else
inline constexpr int hash_width_limit = 16;
#endif
inline constexpr int most_parts_in_flight = hash_width_limit == 1 ? 1 : 2 * hash_width_limit + 1;

struct part_hashing;  // opaque: the workers, their buffers and digest states

// Starts hashing, on as many workers as the process has processors (or as
// KORVANDE_HASH_WORKERS says, 1 to hash_width_limit), or on one where
// `read_again` is false: where the files lie on a file system that must not
// be read by a worker while the program reads and writes (see
// reads_in_parallel). Null where this build hashes nothing (hashes_parts, in
// platform.h), or where there was no memory or thread for it. With
// `with_md5`, several workers also give each part's MD5, which recovery data
// names it by (one does not: md5s_in_workers).
part_hashing* start_hashing(bool read_again = true, bool with_md5 = false);

// Waits for the workers to finish and releases everything; null does nothing.
void stop_hashing(part_hashing* hashing);

// How many parts may be in flight: once parts_in_flight reaches it, the
// oldest is taken before the next part is read. 1 with one worker (and for
// null), one more than twice the workers with several.
int hashing_width(part_hashing* hashing);

// Whether take_part_hash gives each part's MD5.
bool md5s_in_workers(part_hashing* hashing);

// Parts ended and not yet taken.
int parts_in_flight(part_hashing* hashing);

// Whether the workers sum the parts too (several of them): the program then
// neither sums nor feeds the bytes it moves, and takes each part's checksum
// and length back with its digest.
bool sums_in_workers(part_hashing* hashing);

// Adds bytes to the part in hand, in order. With one worker they are copied
// into the ring, so `data` may be reused at once; with several they are read
// again from the file at the part's end instead. Null `hashing` does nothing.
void feed_part_hash(part_hashing* hashing, const void* data, std::int32_t count);

// Where several workers read the parts again, a part may go to one of them
// while it is still being written: begin_part_hash names where its bytes
// will lie (a worker then reads them as grow_part_hash says they are there),
// and end_part_hash gives its range. Elsewhere both do nothing. A part begun
// and never ended waits for its bytes until the hashing stops.
void begin_part_hash(part_hashing* hashing, platform_file* file, file_size offset);
void grow_part_hash(part_hashing* hashing, file_size written);

// Ends the part in hand, whose bytes are also `length` bytes of `file` from
// `offset`: the file a worker reads them from where there are several, which
// must stay open, unchanged in that range, until the part is taken. Where
// the workers sum, the range may end early (a part shorter than its record),
// and `tail`, a byte from 0 to 255 or no_tail, is summed after the bytes
// read: the byte found past a part's recorded length, which its checksum
// counts.
inline constexpr int no_tail = -1;
void end_part_hash(part_hashing* hashing, platform_file* file, file_size offset, file_size length,
                   int tail = no_tail);

// What a worker that sums found of a part: its checksum (tail included) and
// the bytes it read of the range.
struct part_sums {
  std::uint32_t checksum;
  file_size length;
};

// Waits at most `milliseconds` for the oldest part ended and not yet taken;
// true once it is done.
bool wait_oldest_part(part_hashing* hashing, std::uint32_t milliseconds);

// The bytes the workers have read so far, for the progress line.
file_size bytes_read_by_workers(part_hashing* hashing);

// The SHA-256 of the oldest part ended and not yet taken, into `digest`
// (sha256_size bytes), waiting for it. False when it could not be computed;
// `*unreadable` then tells whether that was because its bytes could not be
// read again from its file. Where the workers sum, `sums` gets what they
// found; where they make MD5s, `md5` (16 bytes) gets the part's.
bool take_part_hash(part_hashing* hashing, unsigned char* digest, bool* unreadable = nullptr,
                    part_sums* sums = nullptr, unsigned char* md5 = nullptr);

// Stops the hashing it holds however the run ends, so that no digest is in
// flight when the process exits.
struct hashing_scope {
  part_hashing* hashing;
  ~hashing_scope() { stop_hashing(hashing); }
};
