// How far a run has come, for a person watching a terminal. After the line
// of the part in hand stands the percentage of the whole run, the bytes done
// of all, the rate and the time left, in the widest of these forms that fits
// the line:
//
//    42% 1.2 GiB of 3.0 GiB, 85.3 MiB/s, 0:25 left
//    42% 1.2 GiB of 3.0 GiB
//    42%
//
// drawn once the run has gone on for a second, redrawn in place at most four
// times a second, and erased before the line goes on (and by any
// interruption the program catches), so that the screen ends exactly as it
// would without it. Nothing at all is written when standard output is a file
// or a pipe. The DOS program shows the percentage of the part in hand alone,
// from its first quarter of a second, which costs its small image least.
#pragma once

#include <cstdint>

#include "platform.h"

struct part_progress {
  file_size total;  // the bytes the part should have
  file_size done;
  bool on_terminal;
};

// The bytes the whole run should move, before its first part.
void start_run_progress(file_size total);

void start_progress(part_progress* progress, file_size total);
void advance_progress(part_progress* progress, std::int32_t bytes);
// Erases what was drawn; the cursor is back where the part's line ended.
void end_progress(part_progress* progress);

// The text of the progress for `done` of `total` bytes after `elapsed`
// milliseconds, in the widest form of at most `room` columns, into `text`
// (64 bytes); its length, 0 when not even the percentage fits.
std::int32_t format_run_progress(char* text, file_size done, file_size total, std::uint32_t elapsed,
                                 std::int32_t room);
