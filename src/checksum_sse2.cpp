// The checksum sixteen bytes at a time with SSE2, which every x86-64
// processor has; and the question whether AVX2 is there too.
#include "checksum.h"

#if KORVANDE_HAVE_X86_KERNELS

#include <emmintrin.h>

#include "checksum_vector.h"

namespace {

struct sse2_ops {
  using vector = __m128i;
  static constexpr std::size_t width = 16;
  static vector zero() { return _mm_setzero_si128(); }
  static vector splat(char byte) { return _mm_set1_epi8(byte); }
  static vector load(const unsigned char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }
  static vector xor_bytes(vector a, vector b) { return _mm_xor_si128(a, b); }
  static vector sum_bytes(vector bytes) { return _mm_sad_epu8(bytes, _mm_setzero_si128()); }
  static vector add_lanes(vector a, vector b) { return _mm_add_epi64(a, b); }
  // A byte from 0x80 up compares below zero: its lane is -1.
  static vector count_high(vector counts, vector x) {
    return _mm_sub_epi8(counts, _mm_cmplt_epi8(x, _mm_setzero_si128()));
  }
  static std::uint32_t total(vector lanes) {
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(lanes)) +
           static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(lanes, 8)));
  }
};

}  // namespace

std::uint32_t part_checksum_sse2(std::uint32_t sum, const void* block, std::int32_t length) {
  if (length <= 0) return sum;
  const auto* bytes = static_cast<const unsigned char*>(block);
  const auto size = static_cast<std::size_t>(length);
  std::size_t done = sum_whole_rounds<sse2_ops>(sum, bytes, size);
  return part_checksum_portable(sum, bytes + done, static_cast<std::int32_t>(size - done));
}

bool cpu_has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

#endif
