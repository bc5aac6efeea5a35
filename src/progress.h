// How far the part in hand has come, for a person watching a terminal: a
// percentage after the part's line, redrawn in place a few times a second
// and erased before the line goes on, so that the screen ends exactly as it
// would without it. Nothing at all is written when standard output is a
// file or a pipe.
#pragma once

#include <cstdint>

#include "platform.h"

struct part_progress {
  file_size total;  // the bytes the part should have
  file_size done;
  std::uint32_t last_drawn;  // clock reading of the last redraw, or the start
  bool on_terminal;
  bool shown;  // a percentage stands on the screen
};

void start_progress(part_progress* progress, file_size total);
void advance_progress(part_progress* progress, std::int32_t bytes);
// Erases what was drawn; the cursor is back where the part's line ended.
void end_progress(part_progress* progress);
