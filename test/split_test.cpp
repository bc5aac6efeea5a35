#include "split.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "join.h"
#include "file_map_printer.h"
#include "platform_memory.h"
#include "sha256_reference.h"

namespace {

class Split : public testing::Test {
 protected:
  void SetUp() override { memory_platform::reset(); }
  void TearDown() override { memory_platform::reset(); }

  static std::string& file(const std::string& name) { return memory_platform::files()[name]; }
  static bool exists(const std::string& name) { return memory_platform::files().count(name) != 0; }
  static std::string console() { return memory_platform::console(); }
};

std::string pattern(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  return data;
}

TEST_F(Split, ThreeBytesIntoTwoParts) {
  file("ABC.TXT") = "abc";
  EXPECT_EQ(split_file("ABC.TXT", "ABC", 2), status_ok);
  EXPECT_EQ(console(),
            "Splitting file: ABC.TXT into 2 parts.\n"
            "\nCreating file: ABC.001 Check:000004FB - 2 Bytes."
            "\nCreating file: ABC.002 Check:0000027C - 1 Bytes."
            "\n\nFinished.\n\n");
  EXPECT_EQ(file("ABC.001"), "ab");
  EXPECT_EQ(file("ABC.002"), "c");
  EXPECT_EQ(file("ABC.000"),
            "KORVANDE 2.00.MSDOS.386 (Quillotrane)\r\nABC.TXT\r\n3\r\n2\r\n4FB\r\n1\r\n27C\r\n");
  EXPECT_EQ(file("ABC.SHA"), sha256_hex("ab") + "  ABC.001\r\n" + sha256_hex("c") + "  ABC.002\r\n");
  EXPECT_EQ(memory_platform::open_files(), 0);
}

// Part sizes and the read requests that fill them: no request above 36864
// or above what is left of the input's size, each full part exactly the
// maximum, no empty part after an exact fit, and one last read of a single
// byte that finds the input ended where its size said.
TEST_F(Split, PartSizesAndReads) {
  struct Case {
    std::size_t input;
    std::int32_t max;
    std::vector<std::size_t> parts;
    std::vector<std::int32_t> reads;
  } cases[] = {
      {10, 100, {10}, {10, 1}},
      {10, 10, {10}, {10, 1}},
      {10, 9, {9, 1}, {9, 1, 1}},
      {100000, 40000, {40000, 40000, 20000}, {36864, 3136, 36864, 3136, 20000, 1}},
      {200000, 70000, {70000, 70000, 60000},
       {36864, 33136, 36864, 33136, 36864, 23136, 1}},
      {73728, 36864, {36864, 36864}, {36864, 36864, 1}},
  };
  for (const Case& c : cases) {
    memory_platform::reset();
    std::string data = pattern(c.input);
    file("IN") = data;
    ASSERT_EQ(split_file("IN", "P", c.max), status_ok) << c.input << '/' << c.max;
    std::string joined;
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
      std::string name = "P.00" + std::to_string(i + 1);
      EXPECT_EQ(file(name).size(), c.parts[i]) << name;
      joined += file(name);
    }
    EXPECT_FALSE(exists("P.00" + std::to_string(c.parts.size() + 1)));
    EXPECT_EQ(joined, data);
    EXPECT_EQ(memory_platform::read_requests("IN"), c.reads) << c.input << '/' << c.max;
  }
}

TEST_F(Split, NineHundredNinetyNinePartsAndNoMore) {
  file("IN") = std::string(999 * 3, 'x');
  EXPECT_EQ(split_file("IN", "P", 3), status_ok);
  EXPECT_TRUE(exists("P.999"));
  memory_platform::reset();
  file("IN") = std::string(999 * 3 + 1, 'x');
  EXPECT_EQ(split_file("IN", "P", 3), status_too_many_parts);
  EXPECT_EQ(console(), "\nError: You cannot create more than 999 files.\n");
  EXPECT_EQ(memory_platform::files().size(), 1u) << "no file created";
}

// Failures found before the manifest exists create nothing; the rest leave
// what was written in place and never report success.
TEST_F(Split, Failures) {
  struct Case {
    const char* what;
    const char* input;
    std::int32_t max;
    void (*plan)();
    int status;
    const char* console_tail;
  } cases[] = {
      {"missing input", "NONE", 2, [] {}, status_input_unusable,
       "\nError opening input file: NONE\n"},
      {"wildcard path", "AB?.TXT", 2, [] { file("AB?.TXT") = "abc"; }, status_input_unusable,
       "\nError opening input file: AB?.TXT\n"},
      {"directory", "DIR", 2, [] { memory_platform::directories().insert("DIR"); },
       status_input_empty, "\nError, input file: DIR is of zero length.\n"},
      {"empty input", "ABC.TXT", 2, [] { file("ABC.TXT") = ""; }, status_input_empty,
       "\nError, input file: ABC.TXT is of zero length.\n"},
      {"path with a line feed", "A\nB", 2, [] { file("A\nB") = "abc"; }, status_input_unusable,
       "\nError, input file name cannot be recorded in a manifest: A^JB\n"},
      {"zero part size", "ABC.TXT", 0, [] { file("ABC.TXT") = "abc"; }, status_usage,
       "Usage: KORVANDE <input_file> <output_files_prefix> <max_filesize>\n"
       "   or: KORVANDE -u|c <split_file_prefix>\n"},
      {"no memory", "ABC.TXT", 2,
       [] { file("ABC.TXT") = "abc"; memory_platform::faults().failing_allocation = 2; },
       status_no_memory, "\nError allocating memory block.\n"},
      // A refusal of the set's names comes after the line that announces
      // the split, as when a part cannot be created.
      {"input is the manifest", "ABC.000", 2, [] { file("ABC.000") = "abc"; },
       status_cannot_create, "Splitting file: ABC.000 into 2 parts.\n\nError writing to file: ABC.000\n"},
      {"input is the last part", "ABC.002", 2, [] { file("ABC.002") = "abcd"; },
       status_cannot_create, "Splitting file: ABC.002 into 2 parts.\n\nError writing to file: ABC.002\n"},
      // The manifest's own name is checked before the announcement: a split
      // whose manifest cannot be made says that alone.
      {"manifest not creatable", "ABC.TXT", 2,
       [] { file("ABC.TXT") = "abc"; memory_platform::faults().uncreatable = "ABC.000"; },
       status_cannot_create, "\nError writing to file: ABC.000\n"},
      {"manifest is a directory", "ABC.TXT", 2,
       [] { file("ABC.TXT") = "abc"; memory_platform::directories().insert("ABC.000"); },
       status_cannot_create, "\nError writing to file: ABC.000\n"},
      {"an old manifest not writable", "ABC.TXT", 2,
       [] {
         file("ABC.TXT") = "abc";
         file("ABC.000") = "old";
         file("ABC.SHA") = "old";
         memory_platform::faults().uncreatable = "ABC.000";
       },
       status_cannot_create, "\nError writing to file: ABC.000\n"},
      {"an old list not writable", "ABC.TXT", 2,
       [] {
         file("ABC.TXT") = "abc";
         file("ABC.000") = "old";
         file("ABC.SHA") = "old";
         memory_platform::faults().uncreatable = "ABC.SHA";
       },
       status_cannot_create, "Splitting file: ABC.TXT into 2 parts.\n\nError writing to file: ABC.SHA\n"},
      {"input is the hash list", "ABC.SHA", 2, [] { file("ABC.SHA") = "abc"; },
       status_cannot_create, "Splitting file: ABC.SHA into 2 parts.\n\nError writing to file: ABC.SHA\n"},
      {"hash list is a directory", "ABC.TXT", 2,
       [] { file("ABC.TXT") = "abc"; memory_platform::directories().insert("ABC.SHA"); },
       status_cannot_create, "Splitting file: ABC.TXT into 2 parts.\n\nError writing to file: ABC.SHA\n"},
      {"hash list is a device", "ABC.TXT", 2,
       [] { file("ABC.TXT") = "abc"; memory_platform::devices().insert("ABC.SHA"); },
       status_cannot_create, "Splitting file: ABC.TXT into 2 parts.\n\nError writing to file: ABC.SHA\n"},
  };
  for (const Case& c : cases) {
    memory_platform::reset();
    c.plan();
    auto before = memory_platform::files();
    EXPECT_EQ(split_file(c.input, "ABC", c.max), c.status) << c.what;
    EXPECT_EQ(console(), c.console_tail) << c.what;
    EXPECT_EQ(memory_platform::files(), before) << c.what << ": nothing created or changed";
  }
}

TEST_F(Split, FailuresPartWay) {
  struct Case {
    const char* what;
    void (*plan)();
    int status;
    const char* console_tail;
    const char* manifest;  // what the manifest holds afterwards
  } cases[] = {
      {"read failure", [] { memory_platform::faults().unreadable = "ABC.TXT"; memory_platform::faults().readable_bytes = 2; },
       status_input_unusable, "\nCreating file: ABC.001 Check:000004FB - 2 Bytes.\nCreating file: ABC.002\nError reading file: ABC.TXT\n",
       "2\r\n4FB\r\n"},
      {"part fills the disk", [] { memory_platform::faults().full = "ABC.002"; memory_platform::faults().room = 1; },
       status_short_write, "\nCreating file: ABC.002\nError writing to file: ABC.002\n", "2\r\n4FB\r\n"},
      {"part cannot be created", [] { memory_platform::faults().uncreatable = "ABC.002"; },
       status_cannot_create, "\nError writing to file: ABC.002\n", "2\r\n4FB\r\n"},
      // A part stays open after it is written until its flush has answered
      // on that same descriptor, so a failed close or flush is heard once the
      // later parts of the flush window are written, or at the end.
      {"part close fails", [] { memory_platform::faults().failing_close = "ABC.001"; },
       status_short_write, " - 2 Bytes.\nError writing to file: ABC.001\n", "2\r\n4FB\r\n2\r\n4F7\r\n"},
      {"a part's flush fails", [] { memory_platform::faults().failing_flush = "ABC.002"; },
       status_short_write, " - 2 Bytes.\nError writing to file: ABC.002\n", "2\r\n4FB\r\n2\r\n4F7\r\n"},
      {"manifest record lost", [] { memory_platform::faults().full = "ABC.000"; memory_platform::faults().room = 60; },
       status_short_write, " - 2 Bytes.\nError writing to file: ABC.000\n", nullptr},
      // A manifest or part that could not be stored never takes its name.
      {"manifest close fails", [] { memory_platform::faults().failing_close = "ABC.000"; },
       status_short_write, " - 2 Bytes.\nError writing to file: ABC.000\n", nullptr},
      // Every part is made durable before the manifest is, and that before
      // "Finished.": a flush that fails is a write error, never success.
      {"flushing to disk fails", [] { memory_platform::faults().fail_flush = true; },
       status_short_write, " - 2 Bytes.\nError writing to file: ABC.001\n", nullptr},
  };
  const std::string header = "KORVANDE 2.00.MSDOS.386 (Quillotrane)\r\nABC.TXT\r\n4\r\n";
  for (const Case& c : cases) {
    memory_platform::reset();
    file("ABC.TXT") = "abcd";
    c.plan();
    const char* input = "ABC.TXT";
    EXPECT_EQ(split_file(input, "ABC", 2), c.status) << c.what;
    std::string out = console();
    EXPECT_EQ(out.substr(out.size() - std::min(out.size(), std::string(c.console_tail).size())), c.console_tail)
        << c.what << '\n' << out;
    if (c.manifest) {
      EXPECT_EQ(file("ABC.000"), header + c.manifest) << c.what;
    }
    // A list appears only with a whole set, and its work file goes.
    for (const auto& [name, data] : memory_platform::files())
      EXPECT_TRUE(name == "ABC.TXT" || name.rfind("ABC.0", 0) == 0) << c.what << ": " << name << " left";
    EXPECT_EQ(file(input), "abcd") << c.what << ": input untouched";
  }
}

// The directory that names the set is flushed once every file has its name,
// and that flush is the one that counts: where it fails, the split ends with
// the write error naming the manifest, status 9, never "Finished.".
TEST_F(Split, FailedDirectoryFlushIsAWriteError) {
  file("ABC.TXT") = "abcd";
  memory_platform::faults().failing_directory_flush = true;
  EXPECT_EQ(split_file("ABC.TXT", "ABC", 2), status_short_write);
  std::string out = console();
  const std::string tail = " - 2 Bytes.\nError writing to file: ABC.000\n";
  EXPECT_EQ(out.substr(out.size() - std::min(out.size(), tail.size())), tail) << out;
}

// Of many parts, a few stay open: the oldest is flushed on the descriptor
// that wrote it once flush_window later parts are written, and a flush that
// fails there ends the split with the write error naming that part, before
// the part in hand is shown or recorded.
TEST_F(Split, FlushWindow) {
  for (int failing = 1; failing <= 12; ++failing) {
    memory_platform::reset();
    file("ABC.TXT") = std::string(12, 'x');
    char name[16];
    std::snprintf(name, sizeof name, "ABC.%03d", failing);
    memory_platform::faults().failing_flush = name;
    EXPECT_EQ(split_file("ABC.TXT", "ABC", 1), status_short_write) << name;
    const int in_hand = std::min(failing + flush_window, 12);
    char in_hand_name[8];
    std::snprintf(in_hand_name, sizeof in_hand_name, "ABC.%03d", in_hand);
    const std::string tail = failing + flush_window <= 12
                                 ? std::string("\nCreating file: ") + in_hand_name + "\nError writing to file: " + name + "\n"
                                 : std::string(" - 1 Bytes.\nError writing to file: ") + name + "\n";
    std::string out = console();
    EXPECT_EQ(out.substr(out.size() - std::min(out.size(), tail.size())), tail) << name << "\n" << out;
    EXPECT_LE(memory_platform::open_files(), 4 + flush_window) << name;
    EXPECT_FALSE(exists("ABC.SHA")) << name;
  }
}

// The size taken before the split is the size announced, recorded and cut:
// an input that turns out longer or shorter ends the run with the read
// error before the part in hand is recorded, and the set left behind fails
// its check.
TEST_F(Split, InputThatChangesSize) {
  struct Case {
    const char* what;
    std::string data;
    std::int64_t announced;
    const char* console_tail;
    const char* records;
  } cases[] = {
      {"grew by one byte", "abcd", 3, "\nCreating file: ABC.002\nError reading file: ABC.TXT\n", "2\r\n4FB\r\n"},
      {"grew by a part", "abcdef", 4, "\nCreating file: ABC.002\nError reading file: ABC.TXT\n", "2\r\n4FB\r\n"},
      {"shrank within the last part", "abc", 4, "\nCreating file: ABC.002\nError reading file: ABC.TXT\n", "2\r\n4FB\r\n"},
      {"shrank by a part", "ab", 4, "\nCreating file: ABC.002\nError reading file: ABC.TXT\n", "2\r\n4FB\r\n"},
  };
  for (const Case& c : cases) {
    memory_platform::reset();
    file("ABC.TXT") = c.data;
    memory_platform::faults().resized = "ABC.TXT";
    memory_platform::faults().reported_size = c.announced;
    EXPECT_EQ(split_file("ABC.TXT", "ABC", 2), status_input_unusable) << c.what;
    EXPECT_TRUE(console().find("Splitting file: ABC.TXT into 2 parts.") != std::string::npos) << c.what;
    std::string out = console();
    std::string tail = c.console_tail;
    EXPECT_EQ(out.substr(out.size() - std::min(out.size(), tail.size())), tail) << c.what << '\n' << out;
    EXPECT_EQ(file("ABC.000"), "KORVANDE 2.00.MSDOS.386 (Quillotrane)\r\nABC.TXT\r\n" +
                                   std::to_string(c.announced) + "\r\n" + c.records)
        << c.what;
    EXPECT_FALSE(exists("ABC.003")) << c.what;
    EXPECT_EQ(join_parts("ABC", 0), status_checksum_mismatch) << c.what << ": the set left behind fails";
  }
}

}  // namespace
