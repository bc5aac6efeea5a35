// GF(2^16) multiply-add with AVX2. This file alone is compiled for AVX2;
// gf16_multiply_add calls it only where the processor has it.
//
// Two vectors hold 32 little-endian words. Within each 128-bit lane their
// low bytes are gathered apart from their high bytes, and each byte's two
// nibbles index 16-entry tables of the factor's products (pshufb); the four
// nibbles' products add up to the word's, whose bytes go back in place.
#include "gf16.h"

#if KORVANDE_HAVE_GF16_AVX2

#include "gf16_x86_words.h"

void gf16_multiply_add_avx2(unsigned char* to, const unsigned char* from, std::size_t bytes,
                            const gf16_factor& factor) {
  auto table = [&](int row) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(factor.nibbles[row])));
  };
  const __m256i t0l = table(0), t0h = table(1), t1l = table(2), t1h = table(3);
  const __m256i t2l = table(4), t2h = table(5), t3l = table(6), t3h = table(7);
  const __m256i low_nibbles = _mm256_set1_epi8(0x0F);
  std::size_t at = 0;
  for (; at + 64 <= bytes; at += 64) {
    words_256 words = split_words_256(from + at);
    __m256i n0 = _mm256_and_si256(words.low, low_nibbles);
    __m256i n1 = _mm256_and_si256(_mm256_srli_epi16(words.low, 4), low_nibbles);
    __m256i n2 = _mm256_and_si256(words.high, low_nibbles);
    __m256i n3 = _mm256_and_si256(_mm256_srli_epi16(words.high, 4), low_nibbles);
    add_words_256(to + at,
                  {_mm256_xor_si256(_mm256_xor_si256(_mm256_shuffle_epi8(t0l, n0), _mm256_shuffle_epi8(t1l, n1)),
                                    _mm256_xor_si256(_mm256_shuffle_epi8(t2l, n2), _mm256_shuffle_epi8(t3l, n3))),
                   _mm256_xor_si256(_mm256_xor_si256(_mm256_shuffle_epi8(t0h, n0), _mm256_shuffle_epi8(t1h, n1)),
                                    _mm256_xor_si256(_mm256_shuffle_epi8(t2h, n2), _mm256_shuffle_epi8(t3h, n3)))});
  }
  gf16_multiply_add_portable(to + at, from + at, bytes - at, factor);
}

#endif
