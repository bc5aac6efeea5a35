// Recovery data beside a split set, in the PAR2 format that par2 tools
// read: the set's parts are its protected files, cut into slices, and
// recovery slices computed over them let a receiver rebuild lost or damaged
// parts without the sender. Hosts only; the DOS program makes none
// (recovery_none.cpp).
#pragma once

#include <cstdint>
#include <string_view>

#include "platform.h"

#if defined(KORVANDE_DOS)
inline constexpr bool makes_recovery_data = false;
#else
inline constexpr bool makes_recovery_data = true;
#endif

// The recovery slices a split, and the lost slices a rejoin, hold in memory
// at once: 256 MiB, or KORVANDE_RECOVERY_MIB mebibytes where that is set
// (at least 1); more take more passes over the parts.
std::uint64_t recovery_memory_cap();

// What `-r` asks for: the share of the input, 1 to 100, and the number of
// slices the set is to be cut into at least, 1 to 32768 (0: the default,
// about 128 and at most 64 MiB a slice). From "N%" or "N", either followed by
// ":BLOCKS"; `percent` 0 for anything else.
struct recovery_request {
  int percent;
  std::uint32_t blocks;
};
recovery_request parse_recovery_request(const char* text);

// How a set's recovery data is cut: slices of `slice_size` bytes (a multiple
// of 4) over the parts, `input_slices` of them in all, and `recovery_slices`
// made, `percent` of the input rounded up to whole slices.
struct recovery_plan {
  std::uint64_t slice_size;
  std::uint32_t input_slices;
  std::uint32_t recovery_slices;
};
recovery_plan plan_recovery(file_size input_size, std::int32_t max_part_size, recovery_request request);

// Removes PREFIX.par2 and every PREFIX.volN+M.par2 beside a set being made
// anew: recovery data of an older set at the prefix would describe other
// parts. False, after the write error naming it, where one stays.
bool remove_older_recovery_files(platform_directory* directory, std::string_view prefix);

// Recovery data made as the split goes: every block of every part, in
// order, is fed to it as it is written, and the recovery slices that fit in
// memory are made from them at once; the rest, where there are more, take
// further readings of the parts once they are written. The parts' File IDs
// (which order the slices) need each part's first 16 KiB before the first
// block: they are read from the input at each part's offset first. Should
// the input then turn out to have changed, the whole recovery data is made
// again from the parts as written.
struct recovery_pass;

// Null, after the error (memory, or a read of the input), where it cannot
// start; `status` then tells which. `md5s_noted`: each part's MD5 comes from
// note_part_md5 instead of the blocks fed.
recovery_pass* start_recovery(platform_directory* directory, std::string_view prefix, platform_file* input,
                              const char* input_path, file_size input_size, std::int32_t max_part_size,
                              recovery_request request, bool md5s_noted, int* status);
// The MD5 of part `number` (from 1) as written, 16 bytes.
void note_part_md5(recovery_pass* pass, int number, const unsigned char* md5);
// The input is read straight into the pass: where the next bytes go and at
// most how many (`room`; null where the pass takes no more), and then how
// many were put there, no more than the room.
unsigned char* recovery_space(recovery_pass* pass, std::int32_t* room);
void feed_recovery_in_place(recovery_pass* pass, std::int32_t count);
// Once every part is written and named: the rest of the recovery data, and
// PREFIX.par2 and PREFIX.volN+M.par2, each made as a work file and moved
// over its name once on the disk, its line printed. Returns an exit status,
// after the one error where it fails.
int finish_recovery(recovery_pass* pass);
void stop_recovery(recovery_pass* pass);  // null is allowed


