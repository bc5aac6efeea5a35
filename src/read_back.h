// Bytes that the kernel copied without passing them through the program are
// read back from where they landed and summed there, so that a checksum
// always covers what a file holds.
#pragma once

#include <cstdint>

#include "part_hash.h"
#include "platform.h"

// Sums `size` bytes of `file` from `start` through `transfer` (36864 bytes),
// and feeds them to `hashing` (which may be null), showing their progress.
// False when they cannot all be read.
bool sum_file_range(platform_file* file, file_size start, file_size size, void* transfer, std::uint32_t* checksum,
                    part_hashing* hashing);
