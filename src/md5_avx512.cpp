// Sixteen MD5 streams at once on 512-bit vectors (AVX-512F), each vector
// holding one word of every stream: one stream's steps are a chain the
// processor waits on, sixteen side by side keep every adder busy.
#include "md5.h"

#if defined(__x86_64__)
#include <immintrin.h>

// GCC 12's AVX-512 intrinsics leave their unused lanes "undefined" by
// initializing a variable from itself, which its own warnings then report.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "md5_rounds.h"

namespace {

constexpr int lanes = 16;

// Word i of every lane's block into m[i]: the sixteen blocks, one to a
// vector, turned on their side (words within 128-bit quarters, then the
// quarters).
inline void load_words(const unsigned char* const* data, std::size_t offset, __m512i* m) {
  __m512i rows[lanes], pairs[lanes], fours[lanes];
  for (int l = 0; l < lanes; ++l) rows[l] = _mm512_loadu_si512(data[l] + offset);
  for (int l = 0; l < lanes; l += 2) {
    pairs[l] = _mm512_unpacklo_epi32(rows[l], rows[l + 1]);
    pairs[l + 1] = _mm512_unpackhi_epi32(rows[l], rows[l + 1]);
  }
  // fours[4g + k], quarter j: word 4j + k of lanes 4g to 4g + 3.
  for (int g = 0; g < lanes; g += 4) {
    fours[g] = _mm512_unpacklo_epi64(pairs[g], pairs[g + 2]);
    fours[g + 1] = _mm512_unpackhi_epi64(pairs[g], pairs[g + 2]);
    fours[g + 2] = _mm512_unpacklo_epi64(pairs[g + 1], pairs[g + 3]);
    fours[g + 3] = _mm512_unpackhi_epi64(pairs[g + 1], pairs[g + 3]);
  }
  for (int k = 0; k < 4; ++k) {
    __m512i low_ab = _mm512_shuffle_i32x4(fours[k], fours[4 + k], 0x44);
    __m512i high_ab = _mm512_shuffle_i32x4(fours[k], fours[4 + k], 0xEE);
    __m512i low_cd = _mm512_shuffle_i32x4(fours[8 + k], fours[12 + k], 0x44);
    __m512i high_cd = _mm512_shuffle_i32x4(fours[8 + k], fours[12 + k], 0xEE);
    m[k] = _mm512_shuffle_i32x4(low_ab, low_cd, 0x88);
    m[4 + k] = _mm512_shuffle_i32x4(low_ab, low_cd, 0xDD);
    m[8 + k] = _mm512_shuffle_i32x4(high_ab, high_cd, 0x88);
    m[12 + k] = _mm512_shuffle_i32x4(high_ab, high_cd, 0xDD);
  }
}

inline __m512i state_word(md5_state* const* states, int word) {
  alignas(64) std::uint32_t words[lanes];
  for (int l = 0; l < lanes; ++l) words[l] = states[l]->words[word];
  return _mm512_load_si512(words);
}

inline void put_state_word(md5_state* const* states, int word, __m512i value) {
  alignas(64) std::uint32_t words[lanes];
  _mm512_store_si512(words, value);
  for (int l = 0; l < lanes; ++l) states[l]->words[word] = words[l];
}

}  // namespace

// The rounds' mixing functions as three-input truth tables.
#define MD5_MIX_0 0xCA  // b ? c : d
#define MD5_MIX_1 0xE4  // d ? b : c
#define MD5_MIX_2 0x96  // b ^ c ^ d
#define MD5_MIX_3 0x39  // c ^ (b | ~d)
#define MD5_STEP(round, a, b, c, d, w, k, s)                                                                  \
  a = _mm512_add_epi32(                                                                                       \
      b, _mm512_rol_epi32(_mm512_add_epi32(_mm512_add_epi32(a, _mm512_add_epi32(m[w], _mm512_set1_epi32(      \
                                                                   static_cast<int>(md5_sines[k])))),         \
                                           _mm512_ternarylogic_epi32(b, c, d, MD5_MIX_##round)),              \
                          s));
#define MD5_FOUR(round, w0, w1, w2, w3, s0, s1, s2, s3, k) \
  MD5_STEP(round, a, b, c, d, w0, k, s0)                   \
  MD5_STEP(round, d, a, b, c, w1, k + 1, s1)               \
  MD5_STEP(round, c, d, a, b, w2, k + 2, s2)               \
  MD5_STEP(round, b, c, d, a, w3, k + 3, s3)

void add_md5_blocks_avx512(md5_state* const* states, const unsigned char* const* data, std::size_t blocks) {
  __m512i sa = state_word(states, 0), sb = state_word(states, 1), sc = state_word(states, 2),
          sd = state_word(states, 3);
  for (std::size_t at = 0; at < blocks; ++at) {
    __m512i m[16];
    load_words(data, 64 * at, m);
    __m512i a = sa, b = sb, c = sc, d = sd;
    MD5_ROUNDS(MD5_FOUR)
    sa = _mm512_add_epi32(sa, a);
    sb = _mm512_add_epi32(sb, b);
    sc = _mm512_add_epi32(sc, c);
    sd = _mm512_add_epi32(sd, d);
  }
  put_state_word(states, 0, sa);
  put_state_word(states, 1, sb);
  put_state_word(states, 2, sc);
  put_state_word(states, 3, sd);
}

#endif
