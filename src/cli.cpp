#include "cli.h"

#include "number_text.h"
#include "version.h"

bool is_switch(const char* argument, char letter) {
  return argument[0] == '-' && argument[1] == letter && argument[2] == '\0';
}

void print_text(std::string_view text) { console_write(text); }

void print_number(file_size value) {
  char digits[24];
  console_write(std::string_view(digits, static_cast<std::size_t>(format_decimal(digits, value))));
}

void print_name(std::string_view name) {
  std::size_t plain = 0;
  for (std::size_t at = 0; at < name.size(); ++at) {
    auto byte = static_cast<unsigned char>(name[at]);
    if (byte >= 0x20 && byte != 0x7F) continue;
    console_write(std::string_view(name.data() + plain, at - plain));
    const char caret[2] = {'^', static_cast<char>(byte == 0x7F ? '?' : byte + 0x40)};
    console_write(std::string_view(caret, 2));
    plain = at + 1;
  }
  console_write(std::string_view(name.data() + plain, name.size() - plain));
}

static void print_line_with(std::string_view before, std::string_view name, std::string_view after) {
  console_write(before);
  print_name(name);
  console_write(after);
}

void print_banner() {
  console_write("KORVANDE Version ");
  console_write(version_tag());
  console_write(" (Quillotrane)\n");
  console_write("This version compiled: ");
  console_write(build_stamp());
  console_write("\n");
  console_write("Cuts a file into numbered parts with checksums; verifies and rejoins them.\n\n");
}

void print_usage() {
  console_write("Usage: KORVANDE <input_file> <output_files_prefix> <max_filesize>\n");
  console_write("   or: KORVANDE -u|c <split_file_prefix>\n");
}

void print_memory_error() { console_write("\nError allocating memory block.\n"); }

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

void print_validation_error() { console_write("\nError: File has failed validation check.\n"); }

void print_too_many_parts_error() {
  console_write("\nError: You cannot create more than 999 files.\n");
}

void print_finished() { console_write("\n\nFinished.\n\n"); }
