// GF(2^16) multiply-add with GFNI on 512-bit vectors. This file alone is
// compiled for GFNI and AVX-512BW; gf16_multiply_add calls it only where the
// processor has both.
//
// The words' low and high bytes are gathered apart as in the AVX-512 kernel,
// but a product byte is then four affine transforms (gf2p8affineqb), each a
// GF(2) matrix from one byte of the word to one byte of its product, in
// place of eight table shuffles.
#include "gf16.h"

#if KORVANDE_HAVE_GF16_AVX2

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "gf16_x86_words.h"

void gf16_multiply_add_gfni_avx512(unsigned char* to, const unsigned char* from, std::size_t bytes,
                                   const gf16_factor& factor) {
  const __m512i low_to_low = _mm512_set1_epi64(static_cast<long long>(factor.affine[0]));
  const __m512i high_to_low = _mm512_set1_epi64(static_cast<long long>(factor.affine[1]));
  const __m512i low_to_high = _mm512_set1_epi64(static_cast<long long>(factor.affine[2]));
  const __m512i high_to_high = _mm512_set1_epi64(static_cast<long long>(factor.affine[3]));
  std::size_t at = 0;
  for (; at + 128 <= bytes; at += 128) {
    words_512 words = split_words_512(from + at);
    add_words_512(to + at, {_mm512_xor_si512(_mm512_gf2p8affine_epi64_epi8(words.low, low_to_low, 0),
                                             _mm512_gf2p8affine_epi64_epi8(words.high, high_to_low, 0)),
                            _mm512_xor_si512(_mm512_gf2p8affine_epi64_epi8(words.low, low_to_high, 0),
                                             _mm512_gf2p8affine_epi64_epi8(words.high, high_to_high, 0))});
  }
  gf16_multiply_add_gfni_avx2(to + at, from + at, bytes - at, factor);
}

void gf16_multiply_add_many_gfni_avx512(unsigned char* to, const unsigned char* const* froms,
                                        const gf16_factor* const* factors, std::size_t count, std::size_t bytes) {
  std::size_t at = 0;
  for (; at + 128 <= bytes; at += 128) {
    words_512 sum{_mm512_setzero_si512(), _mm512_setzero_si512()};
    for (std::size_t k = 0; k < count; ++k) {
      words_512 words = split_words_512(froms[k] + at);
      const std::uint64_t* affine = factors[k]->affine;
      sum.low = _mm512_ternarylogic_epi64(
          sum.low, _mm512_gf2p8affine_epi64_epi8(words.low, _mm512_set1_epi64(static_cast<long long>(affine[0])), 0),
          _mm512_gf2p8affine_epi64_epi8(words.high, _mm512_set1_epi64(static_cast<long long>(affine[1])), 0), 0x96);
      sum.high = _mm512_ternarylogic_epi64(
          sum.high, _mm512_gf2p8affine_epi64_epi8(words.low, _mm512_set1_epi64(static_cast<long long>(affine[2])), 0),
          _mm512_gf2p8affine_epi64_epi8(words.high, _mm512_set1_epi64(static_cast<long long>(affine[3])), 0), 0x96);
    }
    add_words_512(to + at, sum);
  }
  for (std::size_t k = 0; k < count; ++k) gf16_multiply_add_gfni_avx2(to + at, froms[k] + at, bytes - at, *factors[k]);
}

#endif
