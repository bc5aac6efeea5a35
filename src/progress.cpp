#include "progress.h"

#include <string_view>

#include "cli.h"

namespace {

// Four redraws a second at most: enough to see a part move, and a 2 GiB
// part read in a few seconds costs a dozen console writes, not thousands.
constexpr std::uint32_t redraw_interval = 250;

// " 42%": always four characters, so that four backspaces go back over it.
constexpr std::string_view back_over = "\b\b\b\b";

}  // namespace

void start_progress(part_progress* progress, file_size total) {
  progress->total = total;
  progress->done = 0;
  // A percentage that does not fit on the line would wrap to the next, where
  // backspaces cannot reach it: then nothing is drawn at all.
  progress->on_terminal = console_is_terminal() && console_column() + 4 < console_columns();
  progress->last_drawn = progress->on_terminal ? clock_milliseconds() : 0;
  progress->shown = false;
}

void advance_progress(part_progress* progress, std::int32_t bytes) {
  progress->done += bytes;
  // Below 100 bytes there is nothing to watch; the percentage divides by
  // total / 100, which keeps 64-bit division out of the DOS program.
  if (!progress->on_terminal || progress->total < 100) return;
  std::uint32_t now = clock_milliseconds();
  if (now - progress->last_drawn < redraw_interval) return;
  progress->last_drawn = now;
  file_size percent = progress->done / (progress->total / 100);
  if (percent > 99) percent = 99;
  char text[4] = {' ', static_cast<char>(percent < 10 ? ' ' : '0' + percent / 10),
                  static_cast<char>('0' + percent % 10), '%'};
  if (progress->shown) console_write(back_over);
  console_write(std::string_view(text, sizeof text));
  console_flush();
  progress->shown = true;
}

void end_progress(part_progress* progress) {
  if (!progress->shown) return;
  console_write(back_over);
  console_write("    ");
  console_write(back_over);
  progress->shown = false;
}
