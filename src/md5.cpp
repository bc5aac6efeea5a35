#include "md5.h"

#include <new>

#include "digest_blocks.h"

namespace {

constexpr std::uint32_t sines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

inline std::uint32_t rotate(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline std::uint32_t word_at(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// The four rounds' mixing functions, in the forms with the fewest steps
// on the chain through b.
#define MD5_F(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define MD5_G(b, c, d) ((c) ^ ((d) & ((b) ^ (c))))
#define MD5_H(b, c, d) ((b) ^ (c) ^ (d))
#define MD5_I(b, c, d) ((c) ^ ((b) | ~(d)))
#define MD5_STEP(mix, a, b, c, d, word, sine, shift) a = (b) + rotate((a) + ((word) + (sine)) + mix(b, c, d), shift)
// The second round's mix as two terms that share no bit, so that the one
// without b is added while b is still being made.
#define MD5_STEP_G(unused, a, b, c, d, word, sine, shift) \
  a = (b) + rotate(((a) + ((word) + (sine)) + ((c) & ~(d))) + ((b) & (d)), shift)

// The 64 steps over one block, for `Lanes` independent streams at once: MD5
// is one long chain of dependent additions, so a second stream's steps fill
// the time the processor would wait on the first's.
template <std::size_t Lanes>
inline void compress(std::uint32_t* const* states, const unsigned char* const* blocks) {
  std::uint32_t a[Lanes], b[Lanes], c[Lanes], d[Lanes], m[Lanes][16];
#pragma GCC unroll 4
  for (std::size_t l = 0; l < Lanes; ++l) {
    a[l] = states[l][0];
    b[l] = states[l][1];
    c[l] = states[l][2];
    d[l] = states[l][3];
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) m[l][i] = word_at(blocks[l] + 4 * i);
  }
// The lanes' loops unrolled, or the lanes would not overlap.
#define MD5_LANES(step) _Pragma("GCC unroll 4") for (std::size_t l = 0; l < Lanes; ++l) step;
#define MD5_FOUR(STEP, mix, w0, w1, w2, w3, s0, s1, s2, s3, k)                   \
  MD5_LANES(STEP(mix, a[l], b[l], c[l], d[l], m[l][w0], sines[k], s0))     \
  MD5_LANES(STEP(mix, d[l], a[l], b[l], c[l], m[l][w1], sines[k + 1], s1)) \
  MD5_LANES(STEP(mix, c[l], d[l], a[l], b[l], m[l][w2], sines[k + 2], s2)) \
  MD5_LANES(STEP(mix, b[l], c[l], d[l], a[l], m[l][w3], sines[k + 3], s3))
  MD5_FOUR(MD5_STEP, MD5_F, 0, 1, 2, 3, 7, 12, 17, 22, 0)
  MD5_FOUR(MD5_STEP, MD5_F, 4, 5, 6, 7, 7, 12, 17, 22, 4)
  MD5_FOUR(MD5_STEP, MD5_F, 8, 9, 10, 11, 7, 12, 17, 22, 8)
  MD5_FOUR(MD5_STEP, MD5_F, 12, 13, 14, 15, 7, 12, 17, 22, 12)
  MD5_FOUR(MD5_STEP_G, MD5_G, 1, 6, 11, 0, 5, 9, 14, 20, 16)
  MD5_FOUR(MD5_STEP_G, MD5_G, 5, 10, 15, 4, 5, 9, 14, 20, 20)
  MD5_FOUR(MD5_STEP_G, MD5_G, 9, 14, 3, 8, 5, 9, 14, 20, 24)
  MD5_FOUR(MD5_STEP_G, MD5_G, 13, 2, 7, 12, 5, 9, 14, 20, 28)
  MD5_FOUR(MD5_STEP, MD5_H, 5, 8, 11, 14, 4, 11, 16, 23, 32)
  MD5_FOUR(MD5_STEP, MD5_H, 1, 4, 7, 10, 4, 11, 16, 23, 36)
  MD5_FOUR(MD5_STEP, MD5_H, 13, 0, 3, 6, 4, 11, 16, 23, 40)
  MD5_FOUR(MD5_STEP, MD5_H, 9, 12, 15, 2, 4, 11, 16, 23, 44)
  MD5_FOUR(MD5_STEP, MD5_I, 0, 7, 14, 5, 6, 10, 15, 21, 48)
  MD5_FOUR(MD5_STEP, MD5_I, 12, 3, 10, 1, 6, 10, 15, 21, 52)
  MD5_FOUR(MD5_STEP, MD5_I, 8, 15, 6, 13, 6, 10, 15, 21, 56)
  MD5_FOUR(MD5_STEP, MD5_I, 4, 11, 2, 9, 6, 10, 15, 21, 60)
#undef MD5_FOUR
#undef MD5_LANES
#pragma GCC unroll 4
  for (std::size_t l = 0; l < Lanes; ++l) {
    states[l][0] += a[l];
    states[l][1] += b[l];
    states[l][2] += c[l];
    states[l][3] += d[l];
  }
}

void compress_blocks(md5_state* state, const unsigned char* bytes, std::size_t blocks) {
  std::uint32_t* states[1] = {state->words};
  for (std::size_t at = 0; at < blocks; ++at) {
    const unsigned char* block[1] = {bytes + 64 * at};
    compress<1>(states, block);
  }
}

}  // namespace

void start_md5(md5_state* state) {
  state->words[0] = 0x67452301;
  state->words[1] = 0xefcdab89;
  state->words[2] = 0x98badcfe;
  state->words[3] = 0x10325476;
  state->length = 0;
}

md5_state* open_md5() {
  auto* state = new (std::nothrow) md5_state;
  if (state) start_md5(state);
  return state;
}

bool add_md5(md5_state* state, const void* data, std::size_t count) {
  add_to_blocks(state, static_cast<const unsigned char*>(data), count, compress_blocks);
  return true;
}

bool add_md5_to_each(md5_state* first, const void* first_data, md5_state* second, const void* second_data,
                     std::size_t count) {
  auto* bytes = static_cast<const unsigned char*>(first_data);
  auto* other = static_cast<const unsigned char*>(second_data);
  // Each stream's whole blocks start where its pending block is full.
  std::size_t skip[2] = {fill_pending_block(first, bytes, count, compress_blocks),
                         fill_pending_block(second, other, count, compress_blocks)};
  std::size_t pairs = (count - (skip[0] > skip[1] ? skip[0] : skip[1])) / 64;
  std::uint32_t* states[2] = {first->words, second->words};
  for (std::size_t at = 0; at < pairs; ++at) {
    const unsigned char* blocks[2] = {bytes + skip[0] + 64 * at, other + skip[1] + 64 * at};
    compress<2>(states, blocks);
  }
  std::size_t done = 64 * pairs;
  first->length += done;
  second->length += done;
  return add_md5(first, bytes + skip[0] + done, count - skip[0] - done) &&
         add_md5(second, other + skip[1] + done, count - skip[1] - done);
}

bool finish_md5(md5_state* state, unsigned char* digest) {
  pad_message(state, false, compress_blocks);
  for (int i = 0; i < 16; ++i) digest[i] = static_cast<unsigned char>(state->words[i / 4] >> (8 * (i % 4)));
  start_md5(state);
  return true;
}

void close_md5(md5_state* state) { delete state; }
