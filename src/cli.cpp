#include "cli.h"

#include "number_text.h"
#include "version.h"

bool is_switch(const char* argument, char letter) {
  return argument[0] == '-' && argument[1] == letter && argument[2] == '\0';
}

namespace {

std::int32_t column = 0;

// Counts columns as a terminal would: continuation bytes of UTF-8 take none,
// and a character from U+1000 up is taken as two (East Asian scripts are
// wide; erring wide only ever leaves progress undrawn).
void write_counted(std::string_view text) {
  console_write(text);
  bool utf8 = names_are_utf8();
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      column = 0;
    } else if (!utf8 || byte < 0x80) {
      ++column;
    } else if (byte >= 0xC0) {
      column += byte >= 0xE1 ? 2 : 1;
    }
  }
}

// Length of the UTF-8 character that `text` starts with, or 0 when it is no
// valid one (overlong forms and surrogates included); its code point in
// `code`.
std::size_t decode_utf8(std::string_view text, std::uint32_t* code) {
  auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || text.size() < length) return 0;
  std::uint32_t value = lead & (0x7Fu >> length);
  for (std::size_t at = 1; at < length; ++at) {
    auto next = static_cast<unsigned char>(text[at]);
    if ((next & 0xC0) != 0x80) return 0;
    value = value << 6 | (next & 0x3Fu);
  }
  constexpr std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < least[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *code = value;
  return length;
}

// C1 controls, and the characters that show as nothing or move what follows:
// every default-ignorable code point (bidirectional overrides that make
// "txt.exe" show as "exe.txt", zero-width spaces and joiners, the byte-order
// mark, variation selectors, Hangul fillers, tags), the format characters
// that are not among them (general category Cf: Arabic number signs and their
// kin) and the line and paragraph separators, so that no shown name can hide
// another. The table follows Unicode 15.0.
bool is_hidden_control(std::uint32_t code) {
  struct range {
    std::uint32_t first, last;
  };
  static constexpr range hidden[] = {
      {0x0080, 0x009F},   {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x0600, 0x0605},   {0x061C, 0x061C},
      {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x115F, 0x1160},
      {0x17B4, 0x17B5},   {0x180B, 0x180F},   {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x206F},
      {0x3164, 0x3164},   {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFB},
      {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
      {0xE0000, 0xE0FFF},
  };
  for (const range& r : hidden)
    if (code >= r.first && code <= r.last) return true;
  return false;
}

void write_hex_digits(std::uint32_t value, int digits) {
  char text[8];
  for (int at = digits - 1; at >= 0; --at, value >>= 4) text[at] = "0123456789ABCDEF"[value & 0xF];
  write_counted(std::string_view(text, static_cast<std::size_t>(digits)));
}

// How one character of a name shows when it must not act: ^[ for ESC, ^?
// for DEL, <U+202E> for a character, <9B> for a byte that is not UTF-8.
// False when it shows as it is; `length` gets its bytes either way.
bool write_escaped(std::string_view rest, std::size_t* length) {
  auto byte = static_cast<unsigned char>(rest[0]);
  *length = 1;
  if (byte < 0x20 || byte == 0x7F) {
    const char caret[2] = {'^', static_cast<char>(byte == 0x7F ? '?' : byte + 0x40)};
    write_counted(std::string_view(caret, 2));
    return true;
  }
  if (byte < 0x80 || !names_are_utf8()) return false;
  std::uint32_t code = 0;
  std::size_t decoded = decode_utf8(rest, &code);
  if (decoded == 0) {
    if (byte > 0x9F) return false;  // not UTF-8, but no control either
    write_counted("<");
    write_hex_digits(byte, 2);
    write_counted(">");
    return true;
  }
  *length = decoded;
  if (!is_hidden_control(code)) return false;
  write_counted("<U+");
  write_hex_digits(code, code > 0xFFFFF ? 6 : code > 0xFFFF ? 5 : 4);
  write_counted(">");
  return true;
}

}  // namespace

void print_text(std::string_view text) { write_counted(text); }

void print_number(file_size value) {
  char digits[24];
  write_counted(std::string_view(digits, static_cast<std::size_t>(format_decimal(digits, value))));
}

void print_name(std::string_view name) {
  std::size_t plain = 0;  // where the text not yet written starts
  for (std::size_t at = 0; at < name.size();) {
    auto byte = static_cast<unsigned char>(name[at]);
    if (byte >= 0x20 && byte < 0x7F) {
      ++at;
      continue;
    }
    write_counted(std::string_view(name.data() + plain, at - plain));
    std::size_t length = 1;
    bool escaped = write_escaped(std::string_view(name.data() + at, name.size() - at), &length);
    plain = escaped ? at + length : at;
    at += length;
  }
  write_counted(std::string_view(name.data() + plain, name.size() - plain));
}

std::int32_t console_column() { return column; }

static void print_line_with(std::string_view before, std::string_view name, std::string_view after) {
  write_counted(before);
  print_name(name);
  write_counted(after);
}

void print_banner() {
  write_counted("KORVANDE Version ");
  write_counted(version_tag());
  write_counted(" (Quillotrane)\n");
  write_counted("This version compiled: ");
  write_counted(build_stamp());
  write_counted("\n");
  write_counted("Cuts a file into numbered parts with checksums; verifies and rejoins them.\n\n");
}

void print_usage() {
  write_counted("Usage: KORVANDE <input_file> <output_files_prefix> <max_filesize>\n");
  write_counted("   or: KORVANDE -u|c <split_file_prefix>\n");
}

void print_memory_error() { write_counted("\nError allocating memory block.\n"); }

void print_write_error(const char* file_name) {
  print_line_with("\nError writing to file: ", file_name, "\n");
}

void print_open_error(const char* file_name) {
  print_line_with("\nError opening input file: ", file_name, "\n");
}

void print_read_error(const char* file_name) {
  print_line_with("\nError reading file: ", file_name, "\n");
}

void print_empty_input_error(const char* input_path) {
  print_line_with("\nError, input file: ", input_path, " is of zero length.\n");
}

void print_unrecordable_path_error(const char* input_path) {
  print_line_with("\nError, input file name cannot be recorded in a manifest: ", input_path, "\n");
}

void print_validation_error() { write_counted("\nError: File has failed validation check.\n"); }

void print_too_many_parts_error() {
  write_counted("\nError: You cannot create more than 999 files.\n");
}

void print_finished() { write_counted("\n\nFinished.\n\n"); }
