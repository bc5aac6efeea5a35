// Cutting one file into a split set.
#pragma once

#include <cstdint>

#include "recovery.h"

// Cuts the file at `input_path` into PREFIX.001, PREFIX.002, ... of at most
// `max_part_size` bytes each and records them in the manifest PREFIX.000.
// Where `recovery` asks for a share (hosts only), PREFIX.par2 and its
// recovery files follow the set. Prints its progress and returns an exit
// status.
int split_file(const char* input_path, const char* prefix, std::int32_t max_part_size,
               recovery_request recovery = {});
