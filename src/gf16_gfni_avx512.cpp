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

#include <array>
#include <utility>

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

namespace {

// `R` rows at once, from `to` on, `pitch` apart, their sums in registers while
// every input passes; the factors of input k are `stride` apart.
template <std::size_t R>
std::size_t add_rows_block(unsigned char* to, std::size_t pitch, const unsigned char* const* froms,
                           const gf16_factor* factors, std::size_t stride, std::size_t count, std::size_t bytes) {
  std::size_t at = 0;
  for (; at + 128 <= bytes; at += 128) {
    __m512i low[R], high[R];
#pragma GCC unroll 16
    for (std::size_t r = 0; r < R; ++r) low[r] = high[r] = _mm512_setzero_si512();
    for (std::size_t k = 0; k < count; ++k) {
      words_512 words = split_words_512(froms[k] + at);
      const gf16_factor* row = factors + k * stride;
#pragma GCC unroll 16
      for (std::size_t r = 0; r < R; ++r) {
        const std::uint64_t* affine = row[r].affine;
        low[r] = _mm512_ternarylogic_epi64(
            low[r], _mm512_gf2p8affine_epi64_epi8(words.low, _mm512_set1_epi64(static_cast<long long>(affine[0])), 0),
            _mm512_gf2p8affine_epi64_epi8(words.high, _mm512_set1_epi64(static_cast<long long>(affine[1])), 0), 0x96);
        high[r] = _mm512_ternarylogic_epi64(
            high[r], _mm512_gf2p8affine_epi64_epi8(words.low, _mm512_set1_epi64(static_cast<long long>(affine[2])), 0),
            _mm512_gf2p8affine_epi64_epi8(words.high, _mm512_set1_epi64(static_cast<long long>(affine[3])), 0), 0x96);
      }
    }
#pragma GCC unroll 16
    for (std::size_t r = 0; r < R; ++r) add_words_512(to + r * pitch + at, {low[r], high[r]});
  }
  return at;
}

// Twelve rows' sums (24 registers) with the input's two and the products
// fit the 32 vector registers; more would go to the stack.
constexpr std::size_t most_rows = 12;

using rows_block = std::size_t (*)(unsigned char*, std::size_t, const unsigned char* const*, const gf16_factor*,
                                   std::size_t, std::size_t, std::size_t);
template <std::size_t... Less>
constexpr std::array<rows_block, sizeof...(Less)> rows_blocks(std::index_sequence<Less...>) {
  return {add_rows_block<Less + 1>...};
}
constexpr auto blocks = rows_blocks(std::make_index_sequence<most_rows>{});

}  // namespace

void gf16_multiply_add_rows_gfni_avx512(unsigned char* to, std::size_t pitch, std::size_t rows,
                                        const unsigned char* const* froms, const gf16_factor* factors,
                                        std::size_t count, std::size_t bytes) {
  std::size_t at = 0;
  for (std::size_t first = 0; first < rows; first += most_rows) {
    std::size_t now = rows - first < most_rows ? rows - first : most_rows;
    at = blocks[now - 1](to + first * pitch, pitch, froms, factors + first, rows, count, bytes);
  }
  for (std::size_t r = 0; at < bytes && r < rows; ++r)
    for (std::size_t k = 0; k < count; ++k)
      gf16_multiply_add_gfni_avx2(to + r * pitch + at, froms[k] + at, bytes - at, factors[k * rows + r]);
}

#endif
