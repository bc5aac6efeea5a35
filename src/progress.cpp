#include "progress.h"

#include <string_view>

#include "cli.h"
#include "number_text.h"

namespace {

// Four redraws a second at most: enough to see a run move, and a 2 GiB part
// read in a few seconds costs a dozen console writes, not thousands.
constexpr std::uint32_t redraw_interval = 250;

// A rate and a time left need a second of the run to mean anything.
constexpr std::uint32_t first_draw = shows_run_progress ? 1000 : redraw_interval;

struct run_state {
  file_size total;
  file_size done;
  std::uint32_t started;     // clock reading at the start of the run
  std::uint32_t last_drawn;  // and at the last redraw
  std::int32_t shown;        // columns of progress standing on the screen
};
run_state run = {0, 0, 0, 0, 0};

void append(char* text, std::int32_t* length, std::string_view piece) {
  for (char c : piece) text[(*length)++] = c;
}

void append_number(char* text, std::int32_t* length, file_size value) {
  *length += format_decimal(text + *length, value);
}

// "512 B", "1.2 KiB", "85.3 MiB": one decimal from KiB up.
void append_amount(char* text, std::int32_t* length, file_size bytes) {
  constexpr std::string_view units[] = {" B", " KiB", " MiB", " GiB", " TiB", " PiB", " EiB"};
  int unit = 0;
  file_size tenths = 0;
  for (; bytes >= 1024 && unit < 6; ++unit) {
    tenths = bytes % 1024 * 10 / 1024;
    bytes /= 1024;
  }
  append_number(text, length, bytes);
  if (unit > 0) {
    text[(*length)++] = '.';
    text[(*length)++] = static_cast<char>('0' + tenths);
  }
  append(text, length, units[unit]);
}

void append_two_digits(char* text, std::int32_t* length, file_size value) {
  text[(*length)++] = static_cast<char>('0' + value / 10);
  text[(*length)++] = static_cast<char>('0' + value % 10);
}

// "0:25", "12:05", "1:02:03".
void append_time(char* text, std::int32_t* length, file_size seconds) {
  file_size hours = seconds / 3600, minutes = seconds / 60 % 60;
  if (hours > 0) {
    append_number(text, length, hours);
    text[(*length)++] = ':';
    append_two_digits(text, length, minutes);
  } else {
    append_number(text, length, minutes);
  }
  text[(*length)++] = ':';
  append_two_digits(text, length, seconds % 60);
}

// " 42%": always four characters.
void append_percent(char* text, std::int32_t* length, file_size done, file_size total) {
  // total / 100 keeps the division to one by a constant and a small one;
  // below 100 bytes there is nothing to watch anyway.
  file_size percent = done / (total / 100);
  if (percent > 99) percent = 99;
  text[(*length)++] = ' ';
  text[(*length)++] = static_cast<char>(percent < 10 ? ' ' : '0' + percent / 10);
  text[(*length)++] = static_cast<char>('0' + percent % 10);
  text[(*length)++] = '%';
}

// Takes the progress off the screen and puts `shown` in its place.
void redraw(std::string_view shown) {
  char erase[3 * 64];
  show_console_trail(std::string_view(erase, make_console_erase(erase, run.shown)), shown);
  run.shown = static_cast<std::int32_t>(shown.size());
}

void erase_shown() {
  if (run.shown != 0) redraw({});
}

}  // namespace

std::int32_t format_run_progress(char* text, file_size done, file_size total, std::uint32_t elapsed,
                                 std::int32_t room) {
  std::int32_t length = 0;
  if (room < 4 || total < 100) return 0;
  append_percent(text, &length, done, total);
  std::int32_t percent_only = length;
  text[length++] = ' ';
  append_amount(text, &length, done);
  append(text, &length, " of ");
  append_amount(text, &length, total);
  std::int32_t amounts = length;
  file_size rate = elapsed > 0 ? done * 1000 / static_cast<file_size>(elapsed) : 0;
  if (rate > 0) {
    append(text, &length, ", ");
    append_amount(text, &length, rate);
    append(text, &length, "/s, ");
    append_time(text, &length, (total > done ? total - done : 0) / rate);
    append(text, &length, " left");
  }
  if (rate > 0 && length <= room) return length;
  if (amounts <= room) return amounts;
  return percent_only;
}

void start_run_progress(file_size total) {
  std::uint32_t now = clock_milliseconds();
  run = run_state{total, 0, now, now, 0};
}

void start_progress(part_progress* progress, file_size total) {
  progress->total = total;
  progress->done = 0;
  progress->on_terminal = console_is_terminal();
  if (!shows_run_progress) start_run_progress(total);
}

void advance_progress(part_progress* progress, std::int32_t bytes) {
  progress->done += bytes;
  run.done += bytes;
  if (!progress->on_terminal) return;
  std::uint32_t now = clock_milliseconds();
  if (now - run.started < first_draw || now - run.last_drawn < redraw_interval) return;
  run.last_drawn = now;
  // What does not fit on the line would wrap to the next, where backspaces
  // cannot reach it: the widest form that fits, or nothing.
  std::int32_t room = console_columns() - console_column() - 1;
  char text[64];
  std::int32_t length = 0;
  if constexpr (shows_run_progress)
    length = format_run_progress(text, run.done, run.total, now - run.started, room);
  else if (room >= 4 && progress->total >= 100)
    append_percent(text, &length, progress->done, progress->total);
  if (length == 0) return;
  redraw(std::string_view(text, static_cast<std::size_t>(length)));
}

void end_progress(part_progress*) { erase_shown(); }
