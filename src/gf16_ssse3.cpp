// GF(2^16) multiply-add with SSSE3: the AVX2 kernel's nibble tables on
// 128-bit vectors, for processors without AVX2. This file alone is compiled
// for SSSE3; gf16_multiply_add calls it only where the processor has it.
#include "gf16.h"

#if KORVANDE_HAVE_GF16_AVX2

#include <immintrin.h>

void gf16_multiply_add_ssse3(unsigned char* to, const unsigned char* from, std::size_t bytes,
                             const gf16_factor& factor) {
  auto table = [&](int row) { return _mm_load_si128(reinterpret_cast<const __m128i*>(factor.nibbles[row])); };
  const __m128i t0l = table(0), t0h = table(1), t1l = table(2), t1h = table(3);
  const __m128i t2l = table(4), t2h = table(5), t3l = table(6), t3h = table(7);
  const __m128i low_nibbles = _mm_set1_epi8(0x0F);
  const __m128i apart = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
  std::size_t at = 0;
  for (; at + 32 <= bytes; at += 32) {
    __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at)), apart);
    __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at + 16)), apart);
    __m128i low = _mm_unpacklo_epi64(a, b);
    __m128i high = _mm_unpackhi_epi64(a, b);
    __m128i n0 = _mm_and_si128(low, low_nibbles);
    __m128i n1 = _mm_and_si128(_mm_srli_epi16(low, 4), low_nibbles);
    __m128i n2 = _mm_and_si128(high, low_nibbles);
    __m128i n3 = _mm_and_si128(_mm_srli_epi16(high, 4), low_nibbles);
    __m128i product_low = _mm_xor_si128(_mm_xor_si128(_mm_shuffle_epi8(t0l, n0), _mm_shuffle_epi8(t1l, n1)),
                                        _mm_xor_si128(_mm_shuffle_epi8(t2l, n2), _mm_shuffle_epi8(t3l, n3)));
    __m128i product_high = _mm_xor_si128(_mm_xor_si128(_mm_shuffle_epi8(t0h, n0), _mm_shuffle_epi8(t1h, n1)),
                                         _mm_xor_si128(_mm_shuffle_epi8(t2h, n2), _mm_shuffle_epi8(t3h, n3)));
    __m128i* into = reinterpret_cast<__m128i*>(to + at);
    _mm_storeu_si128(into, _mm_xor_si128(_mm_loadu_si128(into), _mm_unpacklo_epi8(product_low, product_high)));
    _mm_storeu_si128(into + 1, _mm_xor_si128(_mm_loadu_si128(into + 1), _mm_unpackhi_epi8(product_low, product_high)));
  }
  gf16_multiply_add_portable(to + at, from + at, bytes - at, factor);
}

#endif
