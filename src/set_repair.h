// A check or rejoin of a set with recovery files beside it: every part is
// read, each damaged, short or missing part noted, and then the recovery
// data rebuilds them (a rejoin) or says whether it can (a check). Hosts
// only; the DOS program ignores recovery files (recovery_none.cpp).
#pragma once

#include <cstdint>
#include <string_view>

#include "platform.h"

// What the reading of the parts found of one part.
struct part_state {
  file_size recorded;     // its length in the manifest
  std::uint32_t expected;  // its checksum there
  file_size offset;       // where it starts in the rebuilt file
  bool damaged;
  char* list_line;  // its line in PREFIX.SHA, kept for a damaged part (null without one)
};

struct damaged_set {
  int part_count;  // records read so far
  int damaged;
  file_size recorded_sum;  // of the records read so far
  part_state* parts;  // by number - 1, max_part_number of them
};

// Whether recovery files (PREFIX.par2, PREFIX.*.par2) lie beside the set.
bool has_recovery_files(std::string_view prefix);

// The room for a damaged_set; false where memory ran out.
bool start_damaged_set(damaged_set* set);
void release_damaged_set(damaged_set* set);

// Repairs the damaged parts into `output` (a rejoin) or, with no output,
// says whether the recovery data can (a check). Each rebuilt part is
// checked by its checksum and, before it counts, by its line in PREFIX.SHA
// where `listed`, else by the slices' MD5 and CRC-32. Returns the exit
// status: 0 once a rejoin has rebuilt every part; status_repairable where a
// check finds the set repairable; status_checksum_mismatch where the data
// cannot rebuild it.
int repair_damaged_parts(std::string_view prefix, damaged_set& set, platform_file* output, bool listed);
