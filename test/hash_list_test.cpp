#include "hash_list.h"

#include <gtest/gtest.h>

#include <string>

#include "part_hash.h"
#include "file_map_printer.h"
#include "platform_memory.h"

namespace {

// SHA-256 of "abc".
const unsigned char abc[sha256_size] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                                        0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                                        0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
const std::string abc_hex = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

std::string written_line(const char* part_name) {
  memory_platform::reset();
  platform_file* list = create_for_writing("L.SHA");
  EXPECT_TRUE(write_hash_line(list, abc, part_name));
  close_file(list);
  return memory_platform::files()["L.SHA"];
}

// The line as sha256sum writes it: the name without its directory, and a
// name with a CR or LF escaped behind a leading backslash (a backslash too,
// where it is no separator: the end-to-end tests show that on Linux).
TEST(HashList, LinesAsSha256sumWritesThem) {
  EXPECT_EQ(written_line("MAIL.001"), abc_hex + "  MAIL.001\r\n");
  EXPECT_EQ(written_line("dir/sub/MAIL.001"), abc_hex + "  MAIL.001\r\n");
  EXPECT_EQ(written_line("a\nb\r.001"), "\\" + abc_hex + "  a\\nb\\r.001\r\n");
  char name[16];
  make_hash_list_name(name, "dir/MAIL");
  EXPECT_STREQ(name, "dir/MAIL.SHA");
}

// What sha256sum -c takes is taken; anything else is another part's line.
TEST(HashList, LineMatching) {
  std::string upper = abc_hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string other = abc_hex;
  other[63] = 'e';
  struct Row {
    std::string line;
    const char* part;
    bool matches;
  } rows[] = {
      {abc_hex + "  P.001", "P.001", true},
      {abc_hex + "  P.001", "dir/P.001", true},
      {upper + "  P.001", "P.001", true},
      {abc_hex + " *P.001", "P.001", true},
      {abc_hex + "  p.001", "P.001", true},
      {"\\" + abc_hex + "  a\\nb.001", "a\nb.001", true},
      {other + "  P.001", "P.001", false},
      {abc_hex + "  P.002", "P.001", false},
      {abc_hex + "  Q.001", "P.001", false},
      {abc_hex + "  P.0011", "P.001", false},
      {abc_hex + " P.001", "P.001", false},
      {abc_hex + "  P.00", "P.001", false},
      {abc_hex.substr(0, 63) + "  P.001", "P.001", false},
      {abc_hex + "  a\nb.001", "a\nb.001", false},
      {"", "P.001", false},
  };
  for (const Row& row : rows) EXPECT_EQ(hash_line_matches(row.line.c_str(), abc, row.part), row.matches) << row.line;
}

}  // namespace
