/*
 * Tests the small parts of a split set: numbered part names, cutting text at its line end, which
 * paths a manifest can hold, writing manifest text and reading it back under text-stream rules.
 * The manifest tests run on the in-memory platform, reset before and after so files and faults
 * from one case never reach the next. read_lines turns each read into a short string that records
 * what came back and whether the reader marked the text ended.
 */
#include "split_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_map_printer.h"
#include "platform_memory.h"

TEST(PartName, ThreeDigitSuffixAfterPrefixAsTyped) {
  struct Case {
    const char* prefix;
    int number;
    const char* name;
  } cases[] = {
      {"DISK", 0, "DISK.000"},   {"DISK", 1, "DISK.001"},   {"DISK", 9, "DISK.009"},
      {"DISK", 10, "DISK.010"},  {"DISK", 99, "DISK.099"},  {"DISK", 100, "DISK.100"},
      {"DISK", 999, "DISK.999"}, {"a/b.c/DISK.ZIP", 7, "a/b.c/DISK.ZIP.007"},
      {"", 3, ".003"},
  };
  for (const Case& c : cases) {
    // The buffer is sized by part_name_size and filled with 'X', so any byte left unwritten would
    // show. "DISK" needs 9 bytes: 4, the dot, 3 digits and the terminator.
    std::string name(part_name_size(c.prefix), 'X');
    make_part_name(name.data(), c.prefix, c.number);
    EXPECT_STREQ(name.c_str(), c.name);
    EXPECT_EQ(name.back(), '\0') << "fills exactly the computed size";
  }
}

TEST(CutLineEnd, EndsAtFirstCrLfOrNul) {
  struct Case {
    std::string text;
    const char* cut;
  } cases[] = {
      {"abc\n", "abc"},      {"abc\r\n", "abc"}, {"a\rb\n", "a"},     {" a b \n", " a b "},
      {std::string("a\0b", 3), "a"}, {"", ""},   {"\n", ""},          {"plain", "plain"},
  };
  for (Case& c : cases) {
    // An explicit terminator is added so cut_line_end sees the "a\0b" case as written. c_str then
    // compares only up to the first NUL.
    c.text.push_back('\0');
    cut_line_end(c.text.data());
    EXPECT_STREQ(c.text.c_str(), c.cut);
  }
}

TEST(CanRecordPath, OnlyPathsThatReadBackAsOneLine) {
  EXPECT_TRUE(can_record_path("dir/ABC.TXT"));
  // 1022 characters is the longest path that reads back as a single line: a 1022-character line
  // and its line end arrive in one piece, while 1023 characters fill a piece and push the line end
  // into the next read.
  EXPECT_TRUE(can_record_path(std::string(1022, 'a')));
  EXPECT_FALSE(can_record_path(std::string(1023, 'a')));
  EXPECT_FALSE(can_record_path("a\rb"));
  EXPECT_FALSE(can_record_path("a\nb"));
  // Ctrl-Z ends the text when a manifest is read, so a path holding it could not be read back
  // whole.
  EXPECT_FALSE(can_record_path("a\x1A"));
}

class ManifestText : public testing::Test {
 protected:
  void SetUp() override { memory_platform::reset(); }
  void TearDown() override { memory_platform::reset(); }
};

TEST_F(ManifestText, WrittenWithCrLfAndNothingAfterTheLastLine) {
  platform_file* file = create_for_writing("M.000");
  ASSERT_TRUE(write_manifest_header(file, "ABC.TXT", 3));
  ASSERT_TRUE(write_manifest_record(file, 2, 0x4FB));
  ASSERT_TRUE(write_manifest_record(file, 1, 0x27C));
  ASSERT_TRUE(write_manifest_record(file, 0, 0));
  ASSERT_TRUE(close_file(file));
  // Each record is its size in decimal and its check in upper-case hex without leading zeros, and
  // every line ends in CR LF, the last one included.
  EXPECT_EQ(memory_platform::files()["M.000"],
            "KORVANDE 2.00.MSDOS.386 (Quillotrane)\r\nABC.TXT\r\n3\r\n"
            "2\r\n4FB\r\n1\r\n27C\r\n0\r\n0\r\n");
}

TEST_F(ManifestText, WriteFailuresAreReported) {
  // With 20 bytes of room, the header's first line alone does not fit, so the header write fails,
  // and so does the record after it.
  memory_platform::faults().full = "M.000";
  memory_platform::faults().room = 20;
  platform_file* file = create_for_writing("M.000");
  EXPECT_FALSE(write_manifest_header(file, "ABC.TXT", 3));
  EXPECT_FALSE(write_manifest_record(file, 2, 0x4FB));
  close_file(file);
}

// Reads `bytes` as a manifest, one line read after another, and describes
// each read as "text|" or "text|E" (E: the read marked the text ended), and
// "(none)" for a read that returned nothing.
static std::vector<std::string> read_lines(const std::string& bytes, int reads = 6) {
  // read_lines resets the platform itself because the plain TESTs below use it without the
  // fixture.
  memory_platform::reset();
  memory_platform::files()["M.000"] = bytes;
  manifest_reader reader;
  start_manifest_reader(&reader, open_for_reading("M.000"));
  std::vector<std::string> out;
  char line[line_buffer_size];
  for (int i = 0; i < reads; ++i) {
    // The buffer is preset to "#" so a read that leaves it untouched can be detected.
    line[0] = '#';
    line[1] = '\0';
    std::int32_t got = read_manifest_line(&reader, line, line_buffer_size);
    if (got == 0) {
      EXPECT_STREQ(line, "#") << "a read that finds nothing leaves the buffer alone";
      out.push_back(reader.ended ? "(none)E" : "(none)");
    } else {
      EXPECT_EQ(std::string(line).size(), static_cast<std::size_t>(got));
      out.push_back(std::string(line) + (reader.ended ? "|E" : "|"));
    }
    // The loop stops after the first empty read that finds the text ended, so each expected list
    // stops at "(none)E".
    if (reader.ended && got == 0) break;
  }
  close_file(reader.file);
  return out;
}

TEST(ManifestReader, TextStreamRules) {
  using Lines = std::vector<std::string>;
  struct Case {
    const char* what;
    std::string bytes;
    Lines lines;
  } cases[] = {
      {"CR LF arrives as LF", "a\r\nb\r\n", {"a\n|", "b\n|", "(none)E"}},
      {"LF alone reads the same", "a\nb\n", {"a\n|", "b\n|", "(none)E"}},
      {"last line without line end marks the end", "a\nb", {"a\n|", "b|E", "(none)E"}},
      {"lone CR is an ordinary character", "a\rb\r\n", {"a\rb\n|", "(none)E"}},
      {"CR at the very end stays", "a\r", {"a\r|E", "(none)E"}},
      {"CR CR LF keeps the first CR", "a\r\r\n", {"a\r\n|", "(none)E"}},
      {"Ctrl-Z after the last line", "a\r\n\x1A", {"a\n|", "(none)E"}},
      {"Ctrl-Z inside ends the text", "a\r\nb\x1A" "c\r\nd\r\n", {"a\n|", "b|E", "(none)E"}},
      {"CR before Ctrl-Z stays", "a\r\x1A\n", {"a\r|E", "(none)E"}},
      {"empty text", "", {"(none)E"}},
      {"Ctrl-Z first", "\x1A" "abc\n", {"(none)E"}},
      {"empty lines", "\r\n\n", {"\n|", "\n|", "(none)E"}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_lines(c.bytes), c.lines) << c.what;
}

TEST(ManifestReader, LongLinesComeIn1023CharacterPieces) {
  std::string a1022(1022, 'a'), a1023(1023, 'a'), a2046(2046, 'a');
  EXPECT_EQ(read_lines(a1022 + "\r\nx\n"), (std::vector<std::string>{a1022 + "\n|", "x\n|", "(none)E"}));
  // 1023 characters fill a piece, so the CR LF after them comes back as a line of its own, "\n".
  EXPECT_EQ(read_lines(a1023 + "\r\n"), (std::vector<std::string>{a1023 + "|", "\n|", "(none)E"}));
  // Two full pieces with no line end are not marked ended. The end is seen only on the third read,
  // which returns nothing.
  EXPECT_EQ(read_lines(a2046), (std::vector<std::string>{a1023 + "|", a1023 + "|", "(none)E"}));
  // A CR LF pair split by the piece limit still arrives as one LF.
  EXPECT_EQ(read_lines(std::string(1022, 'b') + "\r\n"),
            (std::vector<std::string>{std::string(1022, 'b') + "\n|", "(none)E"}));
}

TEST(ManifestReader, ReadFailureIsNotTheEnd) {
  memory_platform::reset();
  memory_platform::files()["M.000"] = "a\r\nb\r\n";
  // With the file unreadable, the read returns 0 and sets failed but not ended, and the buffer
  // keeps "#". A caller can therefore tell a failure from the end of the text.
  memory_platform::faults().unreadable = "M.000";
  manifest_reader reader;
  start_manifest_reader(&reader, open_for_reading("M.000"));
  char line[line_buffer_size] = "#";
  EXPECT_EQ(read_manifest_line(&reader, line, line_buffer_size), 0);
  EXPECT_TRUE(reader.failed);
  EXPECT_FALSE(reader.ended);
  EXPECT_STREQ(line, "#");
  close_file(reader.file);
  // This test has no fixture, so it clears its fault itself.
  memory_platform::reset();
}
