// The part checksum many bytes at a time, for x86-64. Every byte adds a term
// of its own: b ^ 0x21F below 0x80, (b ^ 0x1F) - 0x300 from 0x80 up. Both
// equal (b ^ 0x1F) + 0x200 - 0x500 * [b >= 0x80], so a block adds
//   sum(b ^ 0x1F) + 0x200 * n - 0x500 * (count of bytes >= 0x80)
// and psadbw forms the byte sums eight at a time. Everything wraps modulo
// 2^32, as the reference does.
#include "checksum.h"

#if KORVANDE_HAVE_X86_KERNELS

#include <immintrin.h>

#include <cstddef>

namespace {

// Byte counters count at most 255 before they are folded into 64-bit sums;
// a round adds at most two to each.
constexpr std::size_t rounds_per_fold = 127;

// The low 32 bits of each 64-bit lane, added: the lanes' sum modulo 2^32.
std::uint32_t lane_total(__m128i lanes) {
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(lanes)) +
         static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(lanes, 8)));
}

std::uint32_t block_total(std::uint32_t flipped, std::uint32_t high, std::size_t count) {
  return flipped + 0x200u * static_cast<std::uint32_t>(count) - 0x500u * high;
}

}  // namespace

// Four vectors a round, in two chains each for the sums and the counters, so
// that no addition waits on the one before.
std::uint32_t part_checksum_sse2(std::uint32_t sum, const void* block, std::int32_t length) {
  if (length <= 0) return sum;
  const auto* bytes = static_cast<const unsigned char*>(block);
  const std::size_t size = static_cast<std::size_t>(length);
  const __m128i zero = _mm_setzero_si128(), flip = _mm_set1_epi8(0x1F);
  __m128i sums_a = zero, sums_b = zero, highs = zero;
  std::size_t done = 0;
  while (size - done >= 64) {
    std::size_t rounds = (size - done) / 64;
    if (rounds > rounds_per_fold) rounds = rounds_per_fold;
    __m128i high_a = zero, high_b = zero;
    for (std::size_t r = 0; r < rounds; ++r, done += 64) {
      const auto* at = reinterpret_cast<const __m128i*>(bytes + done);
      __m128i x0 = _mm_loadu_si128(at), x1 = _mm_loadu_si128(at + 1);
      __m128i x2 = _mm_loadu_si128(at + 2), x3 = _mm_loadu_si128(at + 3);
      sums_a = _mm_add_epi64(sums_a, _mm_sad_epu8(_mm_xor_si128(x0, flip), zero));
      sums_b = _mm_add_epi64(sums_b, _mm_sad_epu8(_mm_xor_si128(x1, flip), zero));
      sums_a = _mm_add_epi64(sums_a, _mm_sad_epu8(_mm_xor_si128(x2, flip), zero));
      sums_b = _mm_add_epi64(sums_b, _mm_sad_epu8(_mm_xor_si128(x3, flip), zero));
      // A byte from 0x80 up compares below zero: its lane is -1.
      high_a = _mm_sub_epi8(high_a, _mm_cmplt_epi8(x0, zero));
      high_b = _mm_sub_epi8(high_b, _mm_cmplt_epi8(x1, zero));
      high_a = _mm_sub_epi8(high_a, _mm_cmplt_epi8(x2, zero));
      high_b = _mm_sub_epi8(high_b, _mm_cmplt_epi8(x3, zero));
    }
    highs = _mm_add_epi64(highs, _mm_add_epi64(_mm_sad_epu8(high_a, zero), _mm_sad_epu8(high_b, zero)));
  }
  sum += block_total(lane_total(_mm_add_epi64(sums_a, sums_b)), lane_total(highs), done);
  return part_checksum_portable(sum, bytes + done, static_cast<std::int32_t>(size - done));
}

// The same with 32-byte vectors, on processors that have AVX2.
__attribute__((target("avx2"))) std::uint32_t part_checksum_avx2(std::uint32_t sum, const void* block,
                                                                 std::int32_t length) {
  if (length <= 0) return sum;
  const auto* bytes = static_cast<const unsigned char*>(block);
  const std::size_t size = static_cast<std::size_t>(length);
  const __m256i zero = _mm256_setzero_si256(), flip = _mm256_set1_epi8(0x1F);
  __m256i sums_a = zero, sums_b = zero, highs = zero;
  std::size_t done = 0;
  while (size - done >= 128) {
    std::size_t rounds = (size - done) / 128;
    if (rounds > rounds_per_fold) rounds = rounds_per_fold;
    __m256i high_a = zero, high_b = zero;
    for (std::size_t r = 0; r < rounds; ++r, done += 128) {
      const auto* at = reinterpret_cast<const __m256i*>(bytes + done);
      __m256i x0 = _mm256_loadu_si256(at), x1 = _mm256_loadu_si256(at + 1);
      __m256i x2 = _mm256_loadu_si256(at + 2), x3 = _mm256_loadu_si256(at + 3);
      sums_a = _mm256_add_epi64(sums_a, _mm256_sad_epu8(_mm256_xor_si256(x0, flip), zero));
      sums_b = _mm256_add_epi64(sums_b, _mm256_sad_epu8(_mm256_xor_si256(x1, flip), zero));
      sums_a = _mm256_add_epi64(sums_a, _mm256_sad_epu8(_mm256_xor_si256(x2, flip), zero));
      sums_b = _mm256_add_epi64(sums_b, _mm256_sad_epu8(_mm256_xor_si256(x3, flip), zero));
      high_a = _mm256_sub_epi8(high_a, _mm256_cmpgt_epi8(zero, x0));
      high_b = _mm256_sub_epi8(high_b, _mm256_cmpgt_epi8(zero, x1));
      high_a = _mm256_sub_epi8(high_a, _mm256_cmpgt_epi8(zero, x2));
      high_b = _mm256_sub_epi8(high_b, _mm256_cmpgt_epi8(zero, x3));
    }
    highs = _mm256_add_epi64(highs,
                             _mm256_add_epi64(_mm256_sad_epu8(high_a, zero), _mm256_sad_epu8(high_b, zero)));
  }
  __m256i sums = _mm256_add_epi64(sums_a, sums_b);
  __m128i sums_half = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
  __m128i highs_half = _mm_add_epi64(_mm256_castsi256_si128(highs), _mm256_extracti128_si256(highs, 1));
  sum += block_total(lane_total(sums_half), lane_total(highs_half), done);
  return part_checksum_sse2(sum, bytes + done, static_cast<std::int32_t>(size - done));
}

bool cpu_has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

#endif
