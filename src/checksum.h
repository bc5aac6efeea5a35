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

// Vector kernels for x86-64: SSE2 is always there, AVX2 is asked of the
// processor once. The DOS build and other targets use the reference alone.
#if defined(__x86_64__) && defined(__SSE2__)
#define KORVANDE_HAVE_X86_KERNELS 1
std::uint32_t part_checksum_sse2(std::uint32_t sum, const void* block, std::int32_t length);
std::uint32_t part_checksum_avx2(std::uint32_t sum, const void* block, std::int32_t length);
bool cpu_has_avx2();
#else
#define KORVANDE_HAVE_X86_KERNELS 0
#endif

// Eight upper-case hex digits, zero-padded, NUL-terminated, into `text`
// (at least 9 bytes); returns `text` so the call can stand as an argument.
char* format_check_text(std::uint32_t checksum, char* text);
