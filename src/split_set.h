// How a split set lies on disk: the names PREFIX.000 (the manifest) to
// PREFIX.999, and the manifest's text, written and read the same way on
// every platform: CR LF line ends, Ctrl-Z ending the text, lines read in
// pieces of at most 1023 characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform.h"

inline constexpr int max_part_number = 999;
inline constexpr std::int32_t transfer_buffer_size = 36864;  // 0x9000
inline constexpr std::int32_t line_buffer_size = 1024;

// Room for the prefix, a dot, three digits and the NUL.
inline std::size_t part_name_size(std::string_view prefix) { return prefix.size() + 5; }

// PREFIX.NNN for 0 <= number <= 999, into `dest` of part_name_size(prefix).
void make_part_name(char* dest, std::string_view prefix, int number);

// Whether `path` is one and the same file as a name of the set PREFIX from
// .000 to `last_number`, whatever either is called (links, other spellings,
// wildcard characters). Files are compared, not names. `name` is scratch
// room of part_name_size(prefix), left holding the name that matched.
// `path` is looked up in `within` where one is given.
bool is_file_of_set(const char* path, std::string_view prefix, int last_number, char* name,
                    platform_directory* within = nullptr);

// Ends `text` at its first CR, LF or NUL.
void cut_line_end(char* text);

// Only a path that reads back whole as one manifest line can be recorded:
// no CR, LF or Ctrl-Z in it, and at most 1022 bytes before the line end.
bool can_record_path(std::string_view path);

// The three header lines: version line, input path, input size.
bool write_manifest_header(platform_file* manifest, std::string_view input_path, file_size size);

// One record: the part's length and its checksum in unpadded hexadecimal.
bool write_manifest_record(platform_file* manifest, file_size length, std::uint32_t checksum);

// A text view of a binary stream: CR LF arrives as LF, a lone CR stays, and
// a Ctrl-Z byte or the end of the file ends the text.
struct manifest_reader {
  platform_file* file;
  std::int32_t position;
  std::int32_t count;
  bool text_over;  // end of file or Ctrl-Z met; nothing more will be read
  bool ctrl_z_ends;  // false for PREFIX.SHA, where 0x1A is a byte of a name
  bool ended;      // a line read has reached the end of the text
  bool failed;     // a read from the file failed
  unsigned char buffer[512];
};

void start_manifest_reader(manifest_reader* reader, platform_file* file);

// The same view of PREFIX.SHA, read as sha256sum reads it: Ctrl-Z is an
// ordinary byte (a prefix may hold one), and a UTF-8 byte-order mark that an
// editor put at its start is skipped.
void start_hash_list_reader(manifest_reader* reader, platform_file* file);

// Reads one line of at most size - 1 characters into `line`, keeping its LF,
// and returns how many characters arrived. A read that reaches the end of
// the text marks the reader ended; one that stops at LF or at the size limit
// never does. When nothing arrives, 0 is returned and `line` is untouched.
std::int32_t read_manifest_line(manifest_reader* reader, char* line, std::int32_t size);
