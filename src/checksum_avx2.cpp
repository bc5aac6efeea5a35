// The checksum thirty-two bytes at a time with AVX2. This file alone is
// compiled for AVX2; part_checksum calls it only where the processor has it.
#include "checksum.h"

#if KORVANDE_HAVE_X86_KERNELS

#include <immintrin.h>

#include "checksum_vector.h"

namespace {

struct avx2_ops {
  using vector = __m256i;
  static constexpr std::size_t width = 32;
  static vector zero() { return _mm256_setzero_si256(); }
  static vector splat(char byte) { return _mm256_set1_epi8(byte); }
  static vector load(const unsigned char* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  }
  static vector xor_bytes(vector a, vector b) { return _mm256_xor_si256(a, b); }
  static vector sum_bytes(vector bytes) { return _mm256_sad_epu8(bytes, _mm256_setzero_si256()); }
  static vector add_lanes(vector a, vector b) { return _mm256_add_epi64(a, b); }
  // A byte from 0x80 up is negative as a signed byte, so the compare yields -1 and subtracting it
  // adds one to that counter.
  static vector count_high(vector counts, vector x) {
    return _mm256_sub_epi8(counts, _mm256_cmpgt_epi8(_mm256_setzero_si256(), x));
  }
  static std::uint32_t total(vector lanes) {
    // Adds the upper 128-bit half onto the lower, then the low 32 bits of the two remaining 64-bit
    // lanes, modulo 2^32.
    __m128i half = _mm_add_epi64(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(half)) +
           static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(half, 8)));
  }
};

}  // namespace

std::uint32_t part_checksum_avx2(std::uint32_t sum, const void* block, std::int32_t length) {
  if (length <= 0) return sum;
  const auto* bytes = static_cast<const unsigned char*>(block);
  const auto size = static_cast<std::size_t>(length);
  // Whole 128-byte rounds go into sum here; the SSE2 kernel takes the tail and passes its own
  // leftover to the reference: for length 300, 256 bytes are done here and the 44 left reach the
  // reference.
  std::size_t done = sum_whole_rounds<avx2_ops>(sum, bytes, size);
  return part_checksum_sse2(sum, bytes + done, static_cast<std::int32_t>(size - done));
}

#endif
