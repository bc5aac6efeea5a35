// GF(2^16) multiply-add with GFNI on 256-bit vectors (the AVX2 kernel's
// layout, the GFNI kernel's affine transforms). This file alone is compiled
// for GFNI and AVX2; gf16_multiply_add calls it only where the processor
// has both.
#include "gf16.h"

#if KORVANDE_HAVE_GF16_AVX2

#include <immintrin.h>

void gf16_multiply_add_gfni_avx2(unsigned char* to, const unsigned char* from, std::size_t bytes,
                                 const gf16_factor& factor) {
  const __m256i low_to_low = _mm256_set1_epi64x(static_cast<long long>(factor.affine[0]));
  const __m256i high_to_low = _mm256_set1_epi64x(static_cast<long long>(factor.affine[1]));
  const __m256i low_to_high = _mm256_set1_epi64x(static_cast<long long>(factor.affine[2]));
  const __m256i high_to_high = _mm256_set1_epi64x(static_cast<long long>(factor.affine[3]));
  const __m256i apart = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15,  //
                                         0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
  std::size_t at = 0;
  for (; at + 64 <= bytes; at += 64) {
    __m256i a = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + at)), apart);
    __m256i b = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + at + 32)), apart);
    __m256i low = _mm256_unpacklo_epi64(a, b);
    __m256i high = _mm256_unpackhi_epi64(a, b);
    __m256i product_low = _mm256_xor_si256(_mm256_gf2p8affine_epi64_epi8(low, low_to_low, 0),
                                           _mm256_gf2p8affine_epi64_epi8(high, high_to_low, 0));
    __m256i product_high = _mm256_xor_si256(_mm256_gf2p8affine_epi64_epi8(low, low_to_high, 0),
                                            _mm256_gf2p8affine_epi64_epi8(high, high_to_high, 0));
    __m256i* into = reinterpret_cast<__m256i*>(to + at);
    _mm256_storeu_si256(into, _mm256_xor_si256(_mm256_loadu_si256(into),
                                               _mm256_unpacklo_epi8(product_low, product_high)));
    _mm256_storeu_si256(into + 1, _mm256_xor_si256(_mm256_loadu_si256(into + 1),
                                                   _mm256_unpackhi_epi8(product_low, product_high)));
  }
  gf16_multiply_add_portable(to + at, from + at, bytes - at, factor);
}

#endif
