// The PAR2 2.0 format of recovery files, as every par2 tool reads it: each
// file a run of packets, each packet a 64-byte header (magic, length, the
// MD5 of the rest, the recovery set's ID, its type) and a body whose length
// is a multiple of 4. Integers are little-endian. Only the core packets are
// made: Main, File Description, Input File Slice Checksum, Recovery Slice
// and Creator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "md5.h"

inline constexpr std::size_t par2_header_size = 64;
inline constexpr std::size_t par2_type_size = 16;
// The most input slices the constants allow, and the most recovery slices
// (exponents 0 to 65534).
inline constexpr std::uint32_t par2_most_input_slices = 32768;
inline constexpr std::uint32_t par2_most_recovery_slices = 65535;
// What a file's first slice of identity covers: its first 16 KiB.
inline constexpr std::size_t par2_head_size = 16384;

extern const unsigned char par2_magic[8];
extern const char par2_main_type[par2_type_size + 1];
extern const char par2_file_type[par2_type_size + 1];
extern const char par2_checksums_type[par2_type_size + 1];
extern const char par2_recovery_type[par2_type_size + 1];
extern const char par2_creator_type[par2_type_size + 1];

inline void put_le32(unsigned char* to, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) to[i] = static_cast<unsigned char>(value >> (8 * i));
}
inline void put_le64(unsigned char* to, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) to[i] = static_cast<unsigned char>(value >> (8 * i));
}
inline std::uint32_t get_le32(const unsigned char* from) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | from[i];
  return value;
}
inline std::uint64_t get_le64(const unsigned char* from) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | from[i];
  return value;
}

// Bodies are padded with zeros to a multiple of 4 bytes.
inline std::size_t par2_padded(std::size_t length) { return (length + 3) & ~std::size_t{3}; }

// The File ID: the MD5 of the file's head MD5, its length and its name.
bool make_par2_file_id(const unsigned char* head_md5, std::uint64_t length, std::string_view name,
                       unsigned char* file_id);

// Fills the header of a packet whose body (body_size bytes, a multiple of 4)
// already follows it in `packet`: magic, length, set ID, type, and the MD5
// of set ID, type and body. False where the MD5 could not be made.
bool seal_par2_packet(unsigned char* packet, std::size_t body_size, const unsigned char* set_id, const char* type);

// The same for a packet whose body does not follow its header in memory
// (a recovery slice): `body` is hashed where it lies.
// Two packets of the same type and size at once, their MD5 stepped together.
bool seal_par2_packets_apart(unsigned char* first_header, const unsigned char* first_body,
                             unsigned char* second_header, const unsigned char* second_body, std::size_t body_size,
                             const unsigned char* set_id, const char* type);
bool seal_par2_packet_apart(unsigned char* header, const unsigned char* body, std::size_t body_size,
                            const unsigned char* set_id, const char* type);

// The exponents of 2 that give the input slices their constants, in slice
// order: those of order 65535 (not divisible by 3, 5, 17 or 257), from 1 up.
// Fills `exponents` with the first `count`.
void par2_input_exponents(std::uint32_t* exponents, std::uint32_t count);

// Whether the exponent's power of 2 has order 65535.
inline bool par2_exponent_usable(std::uint32_t n) { return n % 3 != 0 && n % 5 != 0 && n % 17 != 0 && n % 257 != 0; }

// Orders File IDs as the Main packet lists them: as 16-byte unsigned
// integers, which the format stores little-endian, so the last byte weighs
// most.
bool par2_id_before(const unsigned char* a, const unsigned char* b);
