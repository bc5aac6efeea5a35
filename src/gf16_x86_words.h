// The layout every x86 GF(2^16) kernel works in: a block of little-endian
// words split into a vector of their low bytes and one of their high bytes
// (within each 128-bit lane: the first block's lane, then the second's), and
// a product in that layout added back into a block in place. Included only by
// the kernels' own files, each compiled for its instruction set; the
// functions are local to each.
#pragma once

#include <immintrin.h>

#include <cstddef>

namespace {

#if defined(__AVX512BW__)
// 128 bytes.
struct words_512 {
  __m512i low, high;
};

inline words_512 split_words_512(const unsigned char* from) {
  const __m512i apart = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15));
  __m512i a = _mm512_shuffle_epi8(_mm512_loadu_si512(from), apart);
  __m512i b = _mm512_shuffle_epi8(_mm512_loadu_si512(from + 64), apart);
  return {_mm512_unpacklo_epi64(a, b), _mm512_unpackhi_epi64(a, b)};
}

inline void add_words_512(unsigned char* to, const words_512& product) {
  _mm512_storeu_si512(to, _mm512_xor_si512(_mm512_loadu_si512(to), _mm512_unpacklo_epi8(product.low, product.high)));
  _mm512_storeu_si512(to + 64, _mm512_xor_si512(_mm512_loadu_si512(to + 64),
                                                _mm512_unpackhi_epi8(product.low, product.high)));
}
#endif

#if defined(__AVX2__)
// 64 bytes.
struct words_256 {
  __m256i low, high;
};

inline words_256 split_words_256(const unsigned char* from) {
  const __m256i apart = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15,  //
                                         0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
  __m256i a = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)), apart);
  __m256i b = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32)), apart);
  return {_mm256_unpacklo_epi64(a, b), _mm256_unpackhi_epi64(a, b)};
}

inline void add_words_256(unsigned char* to, const words_256& product) {
  auto* into = reinterpret_cast<__m256i*>(to);
  _mm256_storeu_si256(into, _mm256_xor_si256(_mm256_loadu_si256(into), _mm256_unpacklo_epi8(product.low, product.high)));
  _mm256_storeu_si256(into + 1, _mm256_xor_si256(_mm256_loadu_si256(into + 1),
                                                 _mm256_unpackhi_epi8(product.low, product.high)));
}
#endif

#if defined(__SSSE3__)
// 32 bytes.
struct words_128 {
  __m128i low, high;
};

inline words_128 split_words_128(const unsigned char* from) {
  const __m128i apart = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
  __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)), apart);
  __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16)), apart);
  return {_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b)};
}

inline void add_words_128(unsigned char* to, const words_128& product) {
  auto* into = reinterpret_cast<__m128i*>(to);
  _mm_storeu_si128(into, _mm_xor_si128(_mm_loadu_si128(into), _mm_unpacklo_epi8(product.low, product.high)));
  _mm_storeu_si128(into + 1, _mm_xor_si128(_mm_loadu_si128(into + 1), _mm_unpackhi_epi8(product.low, product.high)));
}
#endif

}  // namespace
