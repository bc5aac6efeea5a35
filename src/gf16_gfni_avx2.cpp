// GF(2^16) multiply-add with GFNI on 256-bit vectors (the AVX2 kernel's
// layout, the GFNI kernel's affine transforms). This file alone is compiled
// for GFNI and AVX2; gf16_multiply_add calls it only where the processor
// has both.
#include "gf16.h"

#if KORVANDE_HAVE_GF16_AVX2

#include "gf16_x86_words.h"

// Each 64-byte block is split into a vector of its words' low bytes and one of their high bytes.
// Four broadcast GF(2) matrices then give the product: its low byte is affine[0] applied to the
// low byte XOR affine[1] applied to the high byte, and its high byte is affine[2] and affine[3]
// applied the same way.
void gf16_multiply_add_gfni_avx2(unsigned char* to, const unsigned char* from, std::size_t bytes,
                                 const gf16_factor& factor) {
  const __m256i low_to_low = _mm256_set1_epi64x(static_cast<long long>(factor.affine[0]));
  const __m256i high_to_low = _mm256_set1_epi64x(static_cast<long long>(factor.affine[1]));
  const __m256i low_to_high = _mm256_set1_epi64x(static_cast<long long>(factor.affine[2]));
  const __m256i high_to_high = _mm256_set1_epi64x(static_cast<long long>(factor.affine[3]));
  std::size_t at = 0;
  // Each step takes 32 words. For example, with bytes = 100, one block is done here and the last
  // 36 bytes go to the portable kernel.
  for (; at + 64 <= bytes; at += 64) {
    words_256 words = split_words_256(from + at);
    add_words_256(to + at, {_mm256_xor_si256(_mm256_gf2p8affine_epi64_epi8(words.low, low_to_low, 0),
                                             _mm256_gf2p8affine_epi64_epi8(words.high, high_to_low, 0)),
                            _mm256_xor_si256(_mm256_gf2p8affine_epi64_epi8(words.low, low_to_high, 0),
                                             _mm256_gf2p8affine_epi64_epi8(words.high, high_to_high, 0))});
  }
  gf16_multiply_add_portable(to + at, from + at, bytes - at, factor);
}

// Sums every input's product for a block in registers and XORs that sum into `to` once. The
// destination is then loaded and stored once per 64 bytes, whatever `count` is; with `count` 0 it
// gains only zeros.
void gf16_multiply_add_many_gfni_avx2(unsigned char* to, const unsigned char* const* froms,
                                      const gf16_factor* const* factors, std::size_t count, std::size_t bytes) {
  std::size_t at = 0;
  for (; at + 64 <= bytes; at += 64) {
    words_256 sum{_mm256_setzero_si256(), _mm256_setzero_si256()};
    for (std::size_t k = 0; k < count; ++k) {
      words_256 words = split_words_256(froms[k] + at);
      const std::uint64_t* affine = factors[k]->affine;
      sum.low = _mm256_xor_si256(
          sum.low,
          _mm256_xor_si256(
              _mm256_gf2p8affine_epi64_epi8(words.low, _mm256_set1_epi64x(static_cast<long long>(affine[0])), 0),
              _mm256_gf2p8affine_epi64_epi8(words.high, _mm256_set1_epi64x(static_cast<long long>(affine[1])), 0)));
      sum.high = _mm256_xor_si256(
          sum.high,
          _mm256_xor_si256(
              _mm256_gf2p8affine_epi64_epi8(words.low, _mm256_set1_epi64x(static_cast<long long>(affine[2])), 0),
              _mm256_gf2p8affine_epi64_epi8(words.high, _mm256_set1_epi64x(static_cast<long long>(affine[3])), 0)));
    }
    add_words_256(to + at, sum);
  }
  // The tail is added one input at a time. XOR addition does not depend on order, so this gives
  // the same result as summing the inputs first.
  for (std::size_t k = 0; k < count; ++k) gf16_multiply_add_portable(to + at, froms[k] + at, bytes - at, *factors[k]);
}

#endif
