// The 32-bit part checksum and its eight-digit console form.
#pragma once

#include <cstdint>

// Adds every byte of the block to the running sum: the byte, sign-extended,
// is XORed with 0x021F and sign-extended again; additions wrap modulo 2^32.
// Each byte contributes a term of its own, so any cut of the data into
// blocks gives the same sum. A length of 0 or less changes nothing.
std::uint32_t part_checksum(std::uint32_t sum, const void* block, std::int32_t length);

// The byte-at-a-time definition; the reference that faster kernels must match.
std::uint32_t part_checksum_portable(std::uint32_t sum, const void* block, std::int32_t length);

// Eight upper-case hex digits, zero-padded, NUL-terminated, into `text`
// (at least 9 bytes); returns `text` so the call can stand as an argument.
char* format_check_text(std::uint32_t checksum, char* text);
