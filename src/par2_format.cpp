/*
 * Builds the identifiers and headers of PAR2 packets. The File ID is the MD5 of a file's head MD5,
 * its length and its name. A packet header is sealed with the MD5 of everything from its set ID
 * on. Each seal writes magic, length, set ID and type before hashing, because the hashed bytes
 * start at header offset 32. The file also lists the input-slice exponents and orders File IDs the
 * way the Main packet needs them.
 */
#include "par2_format.h"

#include <cstring>

const unsigned char par2_magic[8] = {'P', 'A', 'R', '2', '\0', 'P', 'K', 'T'};
// Each type fills exactly par2_type_size bytes, padded with embedded NULs. The literal's own
// terminator makes 17, the size the header declares.
const char par2_main_type[] = "PAR 2.0\0Main\0\0\0\0";
const char par2_file_type[] = "PAR 2.0\0FileDesc";
const char par2_checksums_type[] = "PAR 2.0\0IFSC\0\0\0\0";
const char par2_recovery_type[] = "PAR 2.0\0RecvSlic";
const char par2_creator_type[] = "PAR 2.0\0Creator\0";

bool make_par2_file_id(const unsigned char* head_md5, std::uint64_t length, std::string_view name,
                       unsigned char* file_id) {
  md5_state* md5 = open_md5();
  unsigned char length_bytes[8];
  // The length enters the hash as 8 little-endian bytes, between the 16-byte head MD5 and the
  // name's bytes, with no terminator after the name.
  put_le64(length_bytes, length);
  bool made = md5 && add_md5(md5, head_md5, md5_size) && add_md5(md5, length_bytes, sizeof length_bytes) &&
              add_md5(md5, name.data(), name.size()) && finish_md5(md5, file_id);
  close_md5(md5);
  return made;
}

bool seal_par2_packet_apart(unsigned char* header, const unsigned char* body, std::size_t body_size,
                            const unsigned char* set_id, const char* type) {
  std::memcpy(header, par2_magic, sizeof par2_magic);
  put_le64(header + 8, par2_header_size + body_size);
  std::memcpy(header + 32, set_id, md5_size);
  std::memcpy(header + 48, type, par2_type_size);
  md5_state* md5 = open_md5();
  // The MD5 covers header bytes 32 to 63 (set ID and type), then the body, and is written to
  // header bytes 16 to 31.
  bool sealed = md5 && add_md5(md5, header + 32, 32) && add_md5(md5, body, body_size) && finish_md5(md5, header + 16);
  close_md5(md5);
  return sealed;
}

bool seal_par2_packets_apart(unsigned char* first_header, const unsigned char* first_body,
                             unsigned char* second_header, const unsigned char* second_body, std::size_t body_size,
                             const unsigned char* set_id, const char* type) {
  unsigned char* headers[2] = {first_header, second_header};
  for (unsigned char* header : headers) {
    std::memcpy(header, par2_magic, sizeof par2_magic);
    put_le64(header + 8, par2_header_size + body_size);
    std::memcpy(header + 32, set_id, md5_size);
    std::memcpy(header + 48, type, par2_type_size);
  }
  // Both states live on the stack and are set up with start_md5 rather than open_md5, and neither
  // is passed to close_md5. add_md5_to_each steps both over the same count of bytes.
  md5_state first, second;
  start_md5(&first);
  start_md5(&second);
  return add_md5_to_each(&first, first_header + 32, &second, second_header + 32, 32) &&
         add_md5_to_each(&first, first_body, &second, second_body, body_size) &&
         finish_md5(&first, first_header + 16) && finish_md5(&second, second_header + 16);
}

bool seal_par2_packet(unsigned char* packet, std::size_t body_size, const unsigned char* set_id, const char* type) {
  return seal_par2_packet_apart(packet, packet + par2_header_size, body_size, set_id, type);
}

void par2_input_exponents(std::uint32_t* exponents, std::uint32_t count) {
  std::uint32_t n = 0;
  for (std::uint32_t at = 0; at < count; ++at) {
    // n starts after 0 and climbs to the next usable exponent each time, so the first are 1, 2, 4,
    // 7, 8, 11, 13, 14.
    do ++n;
    while (!par2_exponent_usable(n));
    exponents[at] = n;
  }
}

bool par2_id_before(const unsigned char* a, const unsigned char* b) {
  // Compares from byte 15 down, so the first difference from the most significant end decides.
  // Equal IDs give false.
  for (int at = md5_size - 1; at >= 0; --at)
    if (a[at] != b[at]) return a[at] < b[at];
  return false;
}
