// The CRC-32 sixty-four bytes at a time with carry-less multiplication: four
// 128-bit lanes are folded forward over the data, then into one, whose 16
// bytes the table finishes. This file alone is compiled for PCLMULQDQ;
// crc32_update calls it only where the processor has it.
#include "crc32.h"

#if KORVANDE_HAVE_CRC32_PCLMUL

#include <immintrin.h>

namespace {

// x^(512+32) and x^(512-32) mod P, bit-reflected: a lane folded 64 bytes
// on; then the same for 16 bytes.
alignas(16) const std::uint64_t fold_64[2] = {0x0154442bd4, 0x01c6e41596};
alignas(16) const std::uint64_t fold_16[2] = {0x01751997d0, 0x00ccaa009e};

__m128i fold(__m128i lane, __m128i constants, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(lane, constants, 0x00),
                                     _mm_clmulepi64_si128(lane, constants, 0x11)),
                       next);
}

__m128i load(const unsigned char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

}  // namespace

std::uint32_t crc32_update_pclmul(std::uint32_t crc, const void* data, std::size_t count) {
  auto* bytes = static_cast<const unsigned char*>(data);
  if (count < 64) return crc32_update_table(crc, bytes, count);
  // The register (not inverted) goes into the first four bytes.
  __m128i x0 = _mm_xor_si128(load(bytes), _mm_cvtsi32_si128(static_cast<int>(~crc)));
  __m128i x1 = load(bytes + 16), x2 = load(bytes + 32), x3 = load(bytes + 48);
  bytes += 64;
  count -= 64;
  const __m128i k64 = _mm_load_si128(reinterpret_cast<const __m128i*>(fold_64));
  for (; count >= 64; bytes += 64, count -= 64) {
    x0 = fold(x0, k64, load(bytes));
    x1 = fold(x1, k64, load(bytes + 16));
    x2 = fold(x2, k64, load(bytes + 32));
    x3 = fold(x3, k64, load(bytes + 48));
  }
  const __m128i k16 = _mm_load_si128(reinterpret_cast<const __m128i*>(fold_16));
  x0 = fold(x0, k16, x1);
  x0 = fold(x0, k16, x2);
  x0 = fold(x0, k16, x3);
  for (; count >= 16; bytes += 16, count -= 16) x0 = fold(x0, k16, load(bytes));
  // What is left is these 16 bytes, from a register of 0, and the tail.
  alignas(16) unsigned char folded[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(folded), x0);
  std::uint32_t register_value = ~crc32_update_table(~0u, folded, sizeof folded);
  return crc32_update_table(~register_value, bytes, count);
}

#endif
