// Bytes that the kernel copied without passing them through the program are
// read back from where they landed and summed there, so that a checksum
// always covers what a file holds.
#pragma once

#include <cstdint>

#include "part_hash.h"
#include "platform.h"
#include "progress.h"

// Sums `size` bytes of `file` from `start` through `transfer` (36864 bytes),
// and feeds them to `hashing` (which may be null), showing their progress.
// False when they cannot all be read.
// Copies up to `count` bytes of `from` to `to` in the kernel, moving them
// where blocks cannot be shared, in pieces of at most 16 MiB that keep
// `progress` moving and tell `growing` (which may be null) what the part
// begun there holds: the bytes copied (the buffer takes the rest), or
// copy_failed where a clone failed.
file_size copy_in_kernel_pieces(platform_file* from, platform_file* to, file_size count, part_progress* progress,
                                part_hashing* growing = nullptr);

bool sum_file_range(platform_file* file, file_size start, file_size size, void* transfer, std::uint32_t* checksum,
                    part_hashing* hashing);
