// Eight MD5 streams at once on 256-bit vectors (AVX2), each vector holding
// one word of every stream; for processors without AVX-512.
#include "md5.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include "md5_rounds.h"

namespace {

constexpr int lanes = 8;

// Eight rows of eight words turned on their side: words within 128-bit
// halves, then the halves.
inline void transpose(const __m256i* rows, __m256i* columns) {
  __m256i pairs[lanes], fours[lanes];
  for (int l = 0; l < lanes; l += 2) {
    // Within each 128-bit half, unpacklo interleaves words 0 and 1 of two rows, and unpackhi words
    // 2 and 3. In the upper half these are words 4, 5 and 6, 7.
    pairs[l] = _mm256_unpacklo_epi32(rows[l], rows[l + 1]);
    pairs[l + 1] = _mm256_unpackhi_epi32(rows[l], rows[l + 1]);
  }
  // fours[4g + k], half j: word 4j + k of rows 4g to 4g + 3.
  for (int g = 0; g < lanes; g += 4) {
    fours[g] = _mm256_unpacklo_epi64(pairs[g], pairs[g + 2]);
    fours[g + 1] = _mm256_unpackhi_epi64(pairs[g], pairs[g + 2]);
    fours[g + 2] = _mm256_unpacklo_epi64(pairs[g + 1], pairs[g + 3]);
    fours[g + 3] = _mm256_unpackhi_epi64(pairs[g + 1], pairs[g + 3]);
  }
  for (int k = 0; k < 4; ++k) {
    // Selector 0x20 joins the low halves (rows 0 to 3, then rows 4 to 7), giving word k of all
    // eight rows. 0x31 joins the high halves, giving word 4 + k.
    columns[k] = _mm256_permute2x128_si256(fours[k], fours[4 + k], 0x20);
    columns[4 + k] = _mm256_permute2x128_si256(fours[k], fours[4 + k], 0x31);
  }
}

// Fills m[0..15] with the block at offset in each lane. Each 64-byte block is read as two 32-byte
// rows per lane: the first gives words 0 to 7, the second words 8 to 15. Unaligned loads put no
// alignment rule on data.
inline void load_words(const unsigned char* const* data, std::size_t offset, __m256i* m) {
  __m256i rows[lanes];
  for (int half = 0; half < 2; ++half) {
    for (int l = 0; l < lanes; ++l)
      rows[l] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data[l] + offset + 32 * half));
    transpose(rows, m + 8 * half);
  }
}

// Gathers one word of the eight states into a vector through an aligned stack array, lane l taking
// states[l]. put_state_word scatters a vector back the same way.
inline __m256i state_word(md5_state* const* states, int word) {
  alignas(32) std::uint32_t words[lanes];
  for (int l = 0; l < lanes; ++l) words[l] = states[l]->words[word];
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(words));
}

inline void put_state_word(md5_state* const* states, int word, __m256i value) {
  alignas(32) std::uint32_t words[lanes];
  _mm256_store_si256(reinterpret_cast<__m256i*>(words), value);
  for (int l = 0; l < lanes; ++l) states[l]->words[word] = words[l];
}

template <int Shift>
inline __m256i rotate(__m256i x) {
  // AVX2 has no 32-bit rotate, so one is built from two shifts. The shifts used run from 4 to 23,
  // so neither count reaches 32.
  return _mm256_or_si256(_mm256_slli_epi32(x, Shift), _mm256_srli_epi32(x, 32 - Shift));
}

// Computes b ? c : d bit by bit: where b is set, the xor with d cancels and leaves c; elsewhere it
// leaves d.
inline __m256i mix_0(__m256i b, __m256i c, __m256i d) {
  return _mm256_xor_si256(d, _mm256_and_si256(b, _mm256_xor_si256(c, d)));
}
inline __m256i mix_1(__m256i b, __m256i c, __m256i d) {
  // Computes d ? b : c bit by bit; andnot(d, c) gives ~d & c.
  return _mm256_or_si256(_mm256_and_si256(b, d), _mm256_andnot_si256(d, c));
}
inline __m256i mix_2(__m256i b, __m256i c, __m256i d) { return _mm256_xor_si256(_mm256_xor_si256(b, c), d); }
inline __m256i mix_3(__m256i b, __m256i c, __m256i d) {
  // ~d is taken as d xor all ones, since AVX2 has no vector not.
  return _mm256_xor_si256(c, _mm256_or_si256(b, _mm256_xor_si256(d, _mm256_set1_epi32(-1))));
}

}  // namespace

// a becomes b + rotl(a + m[w] + md5_sines[k] + mix(b, c, d), s), each addition modulo 2^32. The
// macro reads a local array named m, which must be in scope where it expands.
#define MD5_STEP(round, a, b, c, d, w, k, s)                                                                   \
  a = _mm256_add_epi32(                                                                                        \
      b, rotate<s>(_mm256_add_epi32(                                                                           \
             _mm256_add_epi32(a, _mm256_add_epi32(m[w], _mm256_set1_epi32(static_cast<int>(md5_sines[k])))), \
             mix_##round(b, c, d))));
#define MD5_FOUR(round, w0, w1, w2, w3, s0, s1, s2, s3, k) \
  MD5_STEP(round, a, b, c, d, w0, k, s0)                   \
  MD5_STEP(round, d, a, b, c, w1, k + 1, s1)               \
  MD5_STEP(round, c, d, a, b, w2, k + 2, s2)               \
  MD5_STEP(round, b, c, d, a, w3, k + 3, s3)

// Lane l hashes blocks × 64 bytes from data[l] into states[l]. The state stays in vectors across
// all blocks and is written back once; with zero blocks the states are rewritten unchanged.
void add_md5_blocks_avx2(md5_state* const* states, const unsigned char* const* data, std::size_t blocks) {
  __m256i sa = state_word(states, 0), sb = state_word(states, 1), sc = state_word(states, 2),
          sd = state_word(states, 3);
  for (std::size_t at = 0; at < blocks; ++at) {
    __m256i m[16];
    load_words(data, 64 * at, m);
    __m256i a = sa, b = sb, c = sc, d = sd;
    MD5_ROUNDS(MD5_FOUR)
    sa = _mm256_add_epi32(sa, a);
    sb = _mm256_add_epi32(sb, b);
    sc = _mm256_add_epi32(sc, c);
    sd = _mm256_add_epi32(sd, d);
  }
  put_state_word(states, 0, sa);
  put_state_word(states, 1, sb);
  put_state_word(states, 2, sc);
  put_state_word(states, 3, sd);
}

#endif
