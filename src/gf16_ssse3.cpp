// GF(2^16) multiply-add with SSSE3: the AVX2 kernel's nibble tables on
// 128-bit vectors, for processors without AVX2. This file alone is compiled
// for SSSE3; gf16_multiply_add calls it only where the processor has it.
#include "gf16.h"

#if KORVANDE_HAVE_GF16_AVX2

#include "gf16_x86_words.h"

void gf16_multiply_add_ssse3(unsigned char* to, const unsigned char* from, std::size_t bytes,
                             const gf16_factor& factor) {
  auto table = [&](int row) { return _mm_load_si128(reinterpret_cast<const __m128i*>(factor.nibbles[row])); };
  const __m128i t0l = table(0), t0h = table(1), t1l = table(2), t1h = table(3);
  const __m128i t2l = table(4), t2h = table(5), t3l = table(6), t3h = table(7);
  const __m128i low_nibbles = _mm_set1_epi8(0x0F);
  std::size_t at = 0;
  for (; at + 32 <= bytes; at += 32) {
    words_128 words = split_words_128(from + at);
    __m128i n0 = _mm_and_si128(words.low, low_nibbles);
    __m128i n1 = _mm_and_si128(_mm_srli_epi16(words.low, 4), low_nibbles);
    __m128i n2 = _mm_and_si128(words.high, low_nibbles);
    __m128i n3 = _mm_and_si128(_mm_srli_epi16(words.high, 4), low_nibbles);
    add_words_128(to + at, {_mm_xor_si128(_mm_xor_si128(_mm_shuffle_epi8(t0l, n0), _mm_shuffle_epi8(t1l, n1)),
                                          _mm_xor_si128(_mm_shuffle_epi8(t2l, n2), _mm_shuffle_epi8(t3l, n3))),
                            _mm_xor_si128(_mm_xor_si128(_mm_shuffle_epi8(t0h, n0), _mm_shuffle_epi8(t1h, n1)),
                                          _mm_xor_si128(_mm_shuffle_epi8(t2h, n2), _mm_shuffle_epi8(t3h, n3)))});
  }
  gf16_multiply_add_portable(to + at, from + at, bytes - at, factor);
}

#endif
