// Numbers to and from the text of the command line, the manifest and the
// console. The parsers never fail: they take what digits there are.
#pragma once

#include <cstdint>

#include "platform.h"

// Decimal, as the manifest's lines are read: skips leading white space,
// takes one optional sign and the digits up to the first non-digit; no digits
// gives 0. Values beyond the type's range stick at its maximum (or minimum,
// when negative).
file_size parse_decimal(const char* text);

// The maximum part size of the command line: optional white space and "+",
// decimal digits, then an optional unit, its case ignored: K, M, G, T and
// KiB, MiB, GiB, TiB are powers of 1024; KB, MB, GB, TB powers of 1000, as
// GNU tools read them. A product beyond 2147483647 is taken as that. Any
// other text (no digits, a sign "-", "5.9", "1e3", "1,000", "25MBx", a lone
// "B") gives 0, which no split takes.
std::int32_t parse_part_size(const char* text);

// Hexadecimal checksum text: white space, optional sign ("-" negates modulo
// 2^32), optional 0x or 0X, then hex digits; no digits gives 0, and values
// beyond 32 bits give 0xFFFFFFFF.
std::uint32_t parse_hex(const char* text);

// Both write the digits and a NUL and return the count of digits. Decimal
// needs 21 bytes for any file_size; hexadecimal (upper case, no leading
// zeros, "0" for zero) needs 9.
int format_decimal(char* out, file_size value);
int format_hex(char* out, std::uint32_t value);
