// GF(2^16) multiply-add with AVX-512BW: the AVX2 kernel's shuffles on
// vectors twice as wide. This file alone is compiled for AVX-512BW;
// gf16_multiply_add calls it only where the processor has it.
#include "gf16.h"

#if KORVANDE_HAVE_GF16_AVX2

// GCC 12's AVX-512 intrinsics leave their unused lanes "undefined" by
// initializing a variable from itself, which its own warnings then report.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "gf16_x86_words.h"

void gf16_multiply_add_avx512(unsigned char* to, const unsigned char* from, std::size_t bytes,
                              const gf16_factor& factor) {
  auto table = [&](int row) {
    return _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(factor.nibbles[row])));
  };
  const __m512i t0l = table(0), t0h = table(1), t1l = table(2), t1h = table(3);
  const __m512i t2l = table(4), t2h = table(5), t3l = table(6), t3h = table(7);
  const __m512i low_nibbles = _mm512_set1_epi8(0x0F);
  std::size_t at = 0;
  for (; at + 128 <= bytes; at += 128) {
    words_512 words = split_words_512(from + at);
    __m512i n0 = _mm512_and_si512(words.low, low_nibbles);
    __m512i n1 = _mm512_and_si512(_mm512_srli_epi16(words.low, 4), low_nibbles);
    __m512i n2 = _mm512_and_si512(words.high, low_nibbles);
    __m512i n3 = _mm512_and_si512(_mm512_srli_epi16(words.high, 4), low_nibbles);
    words_512 product;
    product.low = _mm512_xor_si512(_mm512_ternarylogic_epi64(_mm512_shuffle_epi8(t0l, n0), _mm512_shuffle_epi8(t1l, n1),
                                                             _mm512_shuffle_epi8(t2l, n2), 0x96),
                                   _mm512_shuffle_epi8(t3l, n3));
    product.high = _mm512_xor_si512(_mm512_ternarylogic_epi64(_mm512_shuffle_epi8(t0h, n0), _mm512_shuffle_epi8(t1h, n1),
                                                              _mm512_shuffle_epi8(t2h, n2), 0x96),
                                    _mm512_shuffle_epi8(t3h, n3));
    add_words_512(to + at, product);
  }
  gf16_multiply_add_avx2(to + at, from + at, bytes - at, factor);
}

#endif
