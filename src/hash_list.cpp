/*
 * Builds and checks the lines of PREFIX.SHA. format_hash_line lays a line out in a fixed buffer,
 * and the other functions reuse it. write_hash_line adds CR LF and writes the line. hash_line_size
 * formats the same line to get its length, which the digest's value cannot change because every
 * byte becomes two digits. hash_line_matches formats the expected line and compares it character
 * by character.
 */
#include "hash_list.h"

#include "part_hash.h"
#include "split_set.h"

namespace {

std::string_view base_name(const char* path) {
  std::string_view name(path);
  std::size_t start = last_component_start(name);
  return std::string_view(name.data() + start, name.size() - start);
}

bool needs_escape(std::string_view name) {
  for (char c : name)
    if (c == '\\' || c == '\r' || c == '\n') return true;
  return false;
}

// The line without its end into `line` of line_buffer_size; its length, or
// -1 when it does not fit.
std::int32_t format_hash_line(char* line, const unsigned char* digest, std::string_view name) {
  std::int32_t at = 0;
  const std::int32_t room = line_buffer_size - 1;
  bool escaped = needs_escape(name);
  if (escaped) line[at++] = '\\';
  for (int i = 0; i < sha256_size; ++i) {
    line[at++] = "0123456789abcdef"[digest[i] >> 4];
    line[at++] = "0123456789abcdef"[digest[i] & 0xF];
  }
  line[at++] = ' ';
  line[at++] = ' ';
  for (char c : name) {
    // An escaped name character takes two bytes, so two are checked ahead. A name too long for the
    // buffer gives -1.
    if (at + 2 > room) return -1;
    if (escaped && (c == '\\' || c == '\r' || c == '\n')) {
      line[at++] = '\\';
      c = c == '\r' ? 'r' : c == '\n' ? 'n' : '\\';
    }
    line[at++] = c;
  }
  return at;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

}  // namespace

void make_hash_list_name(char* dest, std::string_view prefix) {
  for (char c : prefix) *dest++ = c;
  for (char c : std::string_view(".SHA")) *dest++ = c;
  *dest = '\0';
}

bool write_hash_line(platform_file* list, const unsigned char* digest, const char* part_name) {
  char line[line_buffer_size];
  std::int32_t length = format_hash_line(line, digest, base_name(part_name));
  // CR LF must still fit below line_buffer_size - 1, so the line reads back whole.
  if (length < 0 || length + 2 > line_buffer_size - 1) return false;
  line[length++] = '\r';
  line[length++] = '\n';
  return write_block(list, line, length) == length;
}

std::int32_t hash_line_size(const char* part_name) {
  char line[line_buffer_size];
  const unsigned char digest[sha256_size] = {};
  std::int32_t length = format_hash_line(line, digest, base_name(part_name));
  return length < 0 || length + 2 > line_buffer_size - 1 ? 0 : length + 2;
}

bool hash_line_matches(const char* line, const unsigned char* digest, const char* part_name) {
  char expected[line_buffer_size];
  std::int32_t length = format_hash_line(expected, digest, base_name(part_name));
  if (length < 0) return false;
  // An escaped line starts with a backslash, which shifts everything after it by one. Unescaped,
  // the digits fill 0 to 63 and the mark is 0 + 64 + 1 = 65.
  std::int32_t digits_start = expected[0] == '\\' ? 1 : 0;
  std::int32_t mark = digits_start + 2 * sha256_size + 1;  // where "  " has its second space
  for (std::int32_t at = 0; at < length; ++at) {
    if (line[at] == '\0') return false;
    bool same = at == mark ? line[at] == ' ' || line[at] == '*' : lower(line[at]) == lower(expected[at]);
    if (!same) return false;
  }
  // A line with anything after the expected text does not match.
  return line[length] == '\0';
}
