// PREFIX.SHA, the list of the parts' SHA-256 beside the manifest, in the
// format sha256sum writes and reads, so that `sha256sum -c PREFIX.SHA` checks
// a set with nothing but coreutils: for each part, in order, 64 lower-case
// hexadecimal digits, two spaces and the part's name without its directory,
// then CR LF, as every line of a set ends.
#pragma once

#include <string_view>

#include "platform.h"

// PREFIX.SHA, into `dest` of part_name_size(prefix).
void make_hash_list_name(char* dest, std::string_view prefix);

// One part's line. A name holding a backslash, CR or LF is escaped as
// sha256sum escapes it (\\, \r, \n), and the line then starts with a
// backslash. False when the line could not be written, or would not read
// back whole (longer than 1023 characters).
bool write_hash_line(platform_file* list, const unsigned char* digest, const char* part_name);

// The bytes of that line, end included, whatever the digest; 0 where it
// could not be written.
std::int32_t hash_line_size(const char* part_name);

// Whether `line`, its line end cut, is the line of `part_name` with
// `digest`. As sha256sum reads it: the digits in either case, and " *"
// (its binary mark) in place of the two spaces. The name is compared
// without regard to the case of ASCII letters: where names ignore case
// (Windows, a FAT stick), `-c mail` reads the parts that a split named
// MAIL.001, and its list names them so.
bool hash_line_matches(const char* line, const unsigned char* digest, const char* part_name);
