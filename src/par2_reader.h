// Reading recovery data: every PAR2 file beside a set (PREFIX.par2 and
// PREFIX.*.par2, whoever made them), packet by packet. A packet counts only
// whole and with its MD5 right; anything else (a cut, a flipped byte, a
// length that points anywhere) is passed over to the next packet's magic.
// Packets of another recovery set than the first Main packet's are left
// out. Recovery slices are not held: where each lies is.
#pragma once

#include <cstdint>
#include <string_view>

#include "par2_format.h"
#include "platform.h"

// One protected file, in the order of the Main packet.
struct par2_file {
  unsigned char id[md5_size];
  unsigned char md5[md5_size];
  unsigned char head_md5[md5_size];
  std::uint64_t length;
  const char* name;  // NUL-terminated, at most the packet's bytes
  std::uint32_t first_slice;  // its first slice's constant's place
  std::uint32_t slices;
  const unsigned char* checksums;  // MD5 and CRC-32 of each slice, 20 bytes each
};

// Where one recovery slice lies: its data (slice_size bytes) in source file
// `source` at `offset`.
struct par2_recovery_slice {
  std::uint32_t exponent;
  std::uint16_t source;
  std::uint64_t offset;
};

struct par2_set {
  unsigned char set_id[md5_size];
  std::uint64_t slice_size;
  std::uint32_t file_count;
  par2_file* files;
  std::uint32_t total_slices;
  par2_recovery_slice* recovery;  // by exponent, each exponent once
  std::uint32_t recovery_count;
  char** sources;  // the paths of the PAR2 files read
  int source_count;
  unsigned char* pool;  // holds the checksums and the packets they came from
  // What a complete set lacked, where it did: no Main packet, or a file
  // without its description or checksums.
  bool complete;
  // Read on trust: the recovery packets' MD5s were not checked.
  bool trusted;
};

// The most PAR2 files looked at beside one set.
inline constexpr int par2_most_sources = 256;

// Whether `name` (without a directory) is one of the recovery files of the
// set whose prefix ends in `stem`: "STEM.par2" or "STEM.<anything>.par2",
// the suffix in any case.
bool is_recovery_file_name(std::string_view name, std::string_view stem);

// Reads every recovery file of the set `prefix` into `set`: false only
// where memory ran out. A set without any usable Main packet comes back
// with file_count 0; `set->complete` says whether every file the Main
// packet lists is described. With `on_trust`, each recovery packet's length
// is believed and its MD5 never computed: for a caller that checks what it
// rebuilds by other means, and reads the set again without `on_trust`
// wherever anything fails, since one wrong length may hide the packets
// after it.
bool read_par2_set(const char* prefix, par2_set* set, bool on_trust = false);

// Reads the packets of one file (the fuzz target's entry): as above, for a
// single file.
bool read_par2_file(const char* path, par2_set* set);

void release_par2_set(par2_set* set);
