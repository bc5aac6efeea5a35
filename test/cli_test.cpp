#include "cli.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "file_map_printer.h"
#include "platform_memory.h"

namespace {

// Every class of character that could act on a terminal shows escaped; all
// other text, UTF-8 or not, shows byte for byte. Under DOS, bytes from 0x80
// up are letters of the code page and show as they are.
TEST(PrintName, ShowsWhatCouldActOnATerminalEscaped) {
  struct Case {
    const char* what;
    std::string name;
    std::string shown;
    bool code_page = false;
  } cases[] = {
      {"plain UTF-8", "caf\xC3\xA9 \xE2\x82\xAC\xE2\x80\x94\xC3\xBC.txt", "caf\xC3\xA9 \xE2\x82\xAC\xE2\x80\x94\xC3\xBC.txt"},
      {"C0 and DEL", "a\x1B[2J\x7F", "a^[[2J^?"},
      {"C1 as UTF-8", "a\xC2\x9B" "2J", "a<U+009B>2J"},
      {"C1 as a lone byte", "a\x9B" "2J", "a<9B>2J"},
      {"right-to-left override", "txt\xE2\x80\xAE.exe", "txt<U+202E>.exe"},
      {"Arabic letter mark", "a\xD8\x9C", "a<U+061C>"},
      {"isolates", "\xE2\x81\xA6x\xE2\x81\xA9", "<U+2066>x<U+2069>"},
      {"marks", "\xE2\x80\x8E\xE2\x80\x8F", "<U+200E><U+200F>"},
      {"zero-width space and joiner", "a\xE2\x80\x8B" "b\xE2\x80\x8D", "a<U+200B>b<U+200D>"},
      {"byte-order mark and soft hyphen", "\xEF\xBB\xBF" "a\xC2\xAD", "<U+FEFF>a<U+00AD>"},
      {"line and paragraph separators", "a\xE2\x80\xA8" "b\xE2\x80\xA9", "a<U+2028>b<U+2029>"},
      {"tag characters beyond the plane", "a\xF3\xA0\x80\x81\xF3\xA0\x81\xBF", "a<U+E0001><U+E007F>"},
      {"no-break space is a visible gap", "a\xC2\xA0" "b", "a\xC2\xA0" "b"},
      {"invalid UTF-8 that is no control", "a\xE9z\xF5", "a\xE9z\xF5"},
      {"overlong C1 is no character", "\xE0\x82\x9B", "\xE0<82><9B>"},
      {"a cut character", "a\xE2\x80", "a\xE2<80>"},
      {"code page bytes under DOS", "CAF\x90\x9B.BIN", "CAF\x90\x9B.BIN", true},
  };
  for (const Case& c : cases) {
    memory_platform::reset();
    memory_platform::faults().code_page = c.code_page;
    print_name(c.name);
    EXPECT_EQ(memory_platform::console(), c.shown) << c.what;
  }
  memory_platform::reset();
}

// The code points of `property` in one of the Unicode data files: lines of
// "0600..0605 ; Value # comment" where the value is `field` fields along.
std::set<std::uint32_t> code_points_with(const std::string& file, std::size_t field, const std::string& value) {
  std::set<std::uint32_t> found;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    line = line.substr(0, line.find('#'));
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string f; std::getline(split, f, ';');) {
      f.erase(0, f.find_first_not_of(' '));
      f.erase(f.find_last_not_of(' ') + 1);
      fields.push_back(f);
    }
    if (fields.size() <= field || fields[field] != value) continue;
    std::size_t dots = fields[0].find("..");
    auto first = static_cast<std::uint32_t>(std::stoul(fields[0].substr(0, dots), nullptr, 16));
    auto last = dots == std::string::npos ? first : static_cast<std::uint32_t>(std::stoul(fields[0].substr(dots + 2), nullptr, 16));
    for (std::uint32_t code = first; code <= last; ++code) found.insert(code);
  }
  return found;
}

std::string utf8_of(std::uint32_t code) {
  std::string text;
  if (code < 0x80) {
    text += static_cast<char>(code);
  } else if (code < 0x800) {
    text += static_cast<char>(0xC0 | code >> 6);
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    text += static_cast<char>(0xE0 | code >> 12);
    text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | code >> 18);
    text += static_cast<char>(0x80 | (code >> 12 & 0x3F));
    text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  }
  return text;
}

// Over every code point from U+00A0 up: exactly the default-ignorable ones,
// the format characters and the two separators show as <U+XXXX>, read from
// the Unicode data files themselves rather than from a copy of the table.
TEST(PrintName, EscapesEveryInvisibleCodePointAndNothingElse) {
  const std::string data = KORVANDE_UNICODE_DATA;
  std::set<std::uint32_t> hidden = code_points_with(data + "/DerivedCoreProperties.txt", 1,
                                                    "Default_Ignorable_Code_Point");
  if (hidden.empty()) GTEST_SKIP() << "no Unicode data in " << data << " (Debian's unicode-data)";
  std::set<std::uint32_t> format = code_points_with(data + "/UnicodeData.txt", 2, "Cf");
  ASSERT_FALSE(format.empty());
  hidden.insert(format.begin(), format.end());
  hidden.insert({0x2028, 0x2029});
  int wrong = 0;
  for (std::uint32_t code = 0xA0; code <= 0x10FFFF && wrong < 10; ++code) {
    if (code >= 0xD800 && code <= 0xDFFF) continue;
    memory_platform::reset();
    print_name(utf8_of(code));
    char escaped[16];
    std::snprintf(escaped, sizeof escaped, "<U+%04X>", static_cast<unsigned>(code));
    const std::string expected = hidden.count(code) ? escaped : utf8_of(code);
    if (memory_platform::console() != expected) {
      ++wrong;
      ADD_FAILURE() << escaped << " shows as " << memory_platform::console();
    }
  }
  memory_platform::reset();
}

}  // namespace
