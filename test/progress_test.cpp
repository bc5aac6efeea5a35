#include "progress.h"

#include <gtest/gtest.h>

#include <string>

#include "cli.h"
#include "join.h"
#include "file_map_printer.h"
#include "platform_memory.h"
#include "split.h"
#include "terminal_screen.h"

namespace {

// A split and a check of 3 parts of 4 MB, as a terminal would show them and
// as a file captures them: the same screen, and a redraw at most every
// quarter of a second of the clock.
TEST(Progress, ShownOnTerminalOnlyAndErasedWithoutTrace) {
  std::string plain, drawn;
  for (bool terminal : {false, true}) {
    memory_platform::reset();
    memory_platform::files()["IN"] = std::string(10'000'000, 'x');
    memory_platform::faults().terminal = terminal;
    memory_platform::faults().clock_step = 100;
    ASSERT_EQ(split_file("IN", "P", 4'000'000), status_ok);
    ASSERT_EQ(join_parts("P", 0), status_ok);
    (terminal ? drawn : plain) = memory_platform::console();
  }
  memory_platform::reset();
  EXPECT_EQ(plain.find('%'), std::string::npos) << "not one byte more in a file";
  EXPECT_EQ(screen_of(drawn), screen_of(plain));
  EXPECT_NE(drawn, plain);
  // 2 x 10 MB in blocks of 36864 is 544 reads, each 100 ms apart.
  std::size_t reads = 2 * (10'000'000 / 36864 + 3);
  EXPECT_GT(redraws_in(drawn), 10u);
  EXPECT_LE(redraws_in(drawn), reads * 100 / 250 + 6);
  EXPECT_NE(drawn.find(" 99%"), std::string::npos);
}

// On a terminal too narrow for the part's line and the four columns of the
// percentage, nothing is drawn: it would wrap where backspaces cannot reach.
TEST(Progress, NotDrawnWhereItWouldWrap) {
  const std::int32_t line = static_cast<std::int32_t>(std::string("Creating file: P.001").size());
  for (std::int32_t columns : {line + 3, line + 4, line + 5}) {
    memory_platform::reset();
    memory_platform::files()["IN"] = std::string(1'000'000, 'x');
    memory_platform::faults().terminal = true;
    memory_platform::faults().clock_step = 1000;
    memory_platform::faults().columns = columns;
    ASSERT_EQ(split_file("IN", "P", 1'000'000), status_ok);
    EXPECT_EQ(redraws_in(memory_platform::console()) > 0, columns > line + 4) << columns << " columns";
  }
  memory_platform::reset();
}

// The widest form that fits the room left on the line: the whole run's
// percentage, bytes, rate and time left; without the rate and time; the
// percentage alone; or nothing.
TEST(Progress, WidestFormThatFits) {
  const file_size gib = file_size{1} << 30;
  const std::string full = " 33% 1.0 GiB of 3.0 GiB, 102.3 MiB/s, 0:20 left";
  struct Row {
    file_size done, total;
    std::uint32_t elapsed;
    std::int32_t room;
    std::string shown;
  } rows[] = {
      {gib, 3 * gib, 10000, 80, full},
      {gib, 3 * gib, 10000, static_cast<std::int32_t>(full.size()), full},
      {gib, 3 * gib, 10000, static_cast<std::int32_t>(full.size()) - 1, " 33% 1.0 GiB of 3.0 GiB"},
      {gib, 3 * gib, 10000, 23, " 33% 1.0 GiB of 3.0 GiB"},
      {gib, 3 * gib, 10000, 22, " 33%"},
      {gib, 3 * gib, 10000, 4, " 33%"},
      {gib, 3 * gib, 10000, 3, ""},
      {gib, 100 * gib, 60000, 80, "  1% 1.0 GiB of 100.0 GiB, 17.0 MiB/s, 1:39:00 left"},
      {512, 1000, 1000, 80, " 51% 512 B of 1000 B, 512 B/s, 0:00 left"},
      {3 * gib, 3 * gib, 4000, 80, " 99% 3.0 GiB of 3.0 GiB, 768.0 MiB/s, 0:00 left"},
      {0, 3 * gib, 0, 80, "  0% 0 B of 3.0 GiB"},
      {10, 99, 1000, 80, ""},
  };
  for (const Row& row : rows) {
    char text[64];
    std::int32_t length = format_run_progress(text, row.done, row.total, row.elapsed, row.room);
    EXPECT_EQ(std::string(text, static_cast<std::size_t>(length)), row.shown) << row.room << " columns";
  }
}

}  // namespace
