#include "cli.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
