/*
 * Computes the reflected CRC-32 by slicing eight bytes a step through eight lookup tables, which
 * are built on first use. At run time, crc32_update picks either this path or the
 * carry-less-multiply one where that is compiled in and the processor has it. Both paths take and
 * return the finished, non-inverted value, so a result can be passed back in to continue over
 * later bytes.
 */
#include "crc32.h"

namespace {

// table[k][b] is the register after byte b followed by k zero bytes, so one lookup per byte
// accounts for the bytes after it.
struct crc32_tables {
  std::uint32_t table[8][256];
  crc32_tables() {
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
      std::uint32_t crc = byte;
      // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
      // is XORed in without a branch.
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
      table[0][byte] = crc;
    }
    for (std::uint32_t byte = 0; byte < 256; ++byte)
      for (int step = 1; step < 8; ++step)
        table[step][byte] = (table[step - 1][byte] >> 8) ^ table[0][table[step - 1][byte] & 0xFF];
  }
};

const crc32_tables& tables() {
  static const crc32_tables built;
  return built;
}

}  // namespace

std::uint32_t crc32_update_table(std::uint32_t crc, const void* data, std::size_t count) {
  const auto& t = tables().table;
  auto* bytes = static_cast<const unsigned char*>(data);
  // The inversions at entry and exit cancel between chained calls, so
  // crc32_update_table(crc32_update_table(0, a, n), b, m) equals one call over both pieces.
  crc = ~crc;
  for (; count >= 8; count -= 8, bytes += 8) {
    std::uint32_t low = crc ^ (std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                               std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24);
    // Byte i of the eight still has 7 - i bytes after it in this step, so it goes through table 7
    // - i; the first four carry the register.
    crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
          t[3][bytes[4]] ^ t[2][bytes[5]] ^ t[1][bytes[6]] ^ t[0][bytes[7]];
  }
  for (; count > 0; --count, ++bytes) crc = (crc >> 8) ^ t[0][(crc ^ *bytes) & 0xFF];
  return ~crc;
}

#if KORVANDE_HAVE_CRC32_PCLMUL
bool cpu_has_pclmul() {
  // The processor is asked once. Both features are required before the PCLMUL path is chosen.
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return has;
}
#endif

std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t count) {
#if KORVANDE_HAVE_CRC32_PCLMUL
  if (cpu_has_pclmul()) return crc32_update_pclmul(crc, data, count);
#endif
  return crc32_update_table(crc, data, count);
}
