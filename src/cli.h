// Exit statuses and the console texts that every operation shares. Each text
// has one routine, so an operation reports a failure in a single line.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform.h"

enum exit_status : int {
  status_ok = 0,
  status_usage = 1,
  status_input_unusable = 2,     // input cannot be examined, opened or read
  status_input_empty = 3,
  status_no_memory = 4,
  status_cannot_create = 5,      // manifest, part file or rebuilt file
  status_checksum_mismatch = 6,
  status_repairable = 7,         // a check: damaged, and the recovery data can rebuild it
  status_cannot_read_set = 8,    // manifest or part file cannot be opened or read
  status_short_write = 9,
  status_too_many_parts = 10,
};

// The two switches and the decimal maximum part size of the command line.
bool is_switch(const char* argument, char letter);

void print_text(std::string_view text);
// A file name, or other text that came from a file: control bytes show in
// caret form (0x1B as ^[, 0x7F as ^?), and where names are UTF-8, C1
// controls, Unicode's default-ignorable code points and format characters
// (the bidirectional ones, zero-width spaces, the byte-order mark, variation
// selectors, fillers, ...) and the line and paragraph separators as
// <U+009B>, <U+202E> or <U+200B>, and a lone byte 0x80 to 0x9F as <9B>, so
// that no name can move the cursor, clear the line, reorder itself, hide a
// character or otherwise disguise itself on a terminal. Other text, UTF-8 or
// not, shows as it is.
void print_name(std::string_view name);
void print_number(file_size value);

// The console column that the text printed so far has reached.
std::int32_t console_column();

void print_banner();
void print_usage();
void print_memory_error();
void print_write_error(const char* file_name);
void print_open_error(const char* file_name);
void print_read_error(const char* file_name);
void print_empty_input_error(const char* input_path);
void print_unrecordable_path_error(const char* input_path);
void print_validation_error();
void print_too_many_parts_error();
void print_finished();
