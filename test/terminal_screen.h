// What a terminal shows for a stream of console bytes, for tests of text
// that is redrawn in place.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Backspace moves left, CR to the start of the line, LF down; any other
// byte overwrites where the cursor stands. On a terminal `width` columns
// wide, a byte past the last column wraps to the next row, which no
// backspace leaves again. Trailing blanks of a line cannot be seen and are
// dropped.
inline std::string screen_of(const std::string& output, std::size_t width = 0) {
  std::vector<std::string> lines(1);
  std::size_t row = 0, column = 0;
  for (char c : output) {
    if (c == '\b') {
      if (column > 0) --column;
    } else if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      if (++row == lines.size()) lines.emplace_back();
      column = 0;
    } else {
      if (width && column == width) {
        if (++row == lines.size()) lines.emplace_back();
        column = 0;
      }
      std::string& line = lines[row];
      if (line.size() <= column) line.resize(column + 1, ' ');
      line[column++] = c;
    }
  }
  std::string screen;
  for (std::string& line : lines) {
    line.erase(line.find_last_not_of(' ') + 1);
    screen += line + "\n";
  }
  return screen;
}

// Each redraw of a progress percentage ends in one '%'.
inline std::size_t redraws_in(const std::string& output) {
  std::size_t count = 0;
  for (char c : output) count += c == '%';
  return count;
}
