#include "md5.h"

#include <new>

#include "digest_blocks.h"
#include "kernel_choice.h"
#include "md5_rounds.h"

namespace {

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
#define MD5_STEP_0(a, b, c, d, w, k, s) MD5_STEP(MD5_F, a, b, c, d, w, md5_sines[k], s)
#define MD5_STEP_1(a, b, c, d, w, k, s) MD5_STEP_G(MD5_G, a, b, c, d, w, md5_sines[k], s)
#define MD5_STEP_2(a, b, c, d, w, k, s) MD5_STEP(MD5_H, a, b, c, d, w, md5_sines[k], s)
#define MD5_STEP_3(a, b, c, d, w, k, s) MD5_STEP(MD5_I, a, b, c, d, w, md5_sines[k], s)
#define MD5_FOUR(round, w0, w1, w2, w3, s0, s1, s2, s3, k)                        \
  MD5_LANES(MD5_STEP_##round(a[l], b[l], c[l], d[l], m[l][w0], k, s0))     \
  MD5_LANES(MD5_STEP_##round(d[l], a[l], b[l], c[l], m[l][w1], k + 1, s1)) \
  MD5_LANES(MD5_STEP_##round(c[l], d[l], a[l], b[l], m[l][w2], k + 2, s2)) \
  MD5_LANES(MD5_STEP_##round(b[l], c[l], d[l], a[l], m[l][w3], k + 3, s3))
  MD5_ROUNDS(MD5_FOUR)
#undef MD5_FOUR
#undef MD5_STEP_0
#undef MD5_STEP_1
#undef MD5_STEP_2
#undef MD5_STEP_3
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

namespace {

// Two streams at a time through the one-stream code: where no vector kernel
// runs, the pairs still overlap their chains.
void add_md5_blocks_portable(md5_state* const* states, const unsigned char* const* data, std::size_t blocks) {
  std::uint32_t* words[2] = {states[0]->words, states[1]->words};
  for (std::size_t at = 0; at < blocks; ++at) {
    const unsigned char* block[2] = {data[0] + 64 * at, data[1] + 64 * at};
    compress<2>(words, block);
  }
}

const md5_lanes_kernel lanes_kernels[] = {
#if defined(__x86_64__)
    {"avx512", 16, add_md5_blocks_avx512, [] { return __builtin_cpu_supports("avx512f") != 0; }},
    {"avx2", 8, add_md5_blocks_avx2, [] { return __builtin_cpu_supports("avx2") != 0; }},
#endif
    {"portable", 2, add_md5_blocks_portable, [] { return true; }},
};

const md5_lanes_kernel& lanes_kernel() {
  static const md5_lanes_kernel& chosen =
      choose_kernel(std::span<const md5_lanes_kernel>(lanes_kernels), "KORVANDE_MD5_KERNEL");
  return chosen;
}

}  // namespace

std::span<const md5_lanes_kernel> md5_lanes_kernels() { return lanes_kernels; }

bool add_md5_to_lanes(md5_state* const* states, const unsigned char* const* data, int lanes, std::size_t count,
                      const md5_lanes_kernel* through) {
  const md5_lanes_kernel& kernel = through ? *through : lanes_kernel();
  std::size_t blocks = count / 64;
  // The kernel's lanes that no stream fills step a spare state over the
  // first stream's bytes.
  md5_state spare;
  start_md5(&spare);
  md5_state* batch[md5_most_lanes];
  const unsigned char* from[md5_most_lanes];
  int held = 0;
  auto run_batch = [&] {
    for (int l = held; l < kernel.lanes; ++l) {
      batch[l] = &spare;
      from[l] = from[0];
    }
    kernel.run(batch, from, blocks);
    held = 0;
  };
  for (int l = 0; l < lanes; ++l) {
    if (blocks == 0 || states[l]->length % 64 != 0) continue;
    batch[held] = states[l];
    from[held++] = data[l];
    if (held == kernel.lanes) run_batch();
  }
  if (held > 0) run_batch();
  for (int l = 0; l < lanes; ++l) {
    std::size_t done = 0;
    if (blocks > 0 && states[l]->length % 64 == 0) {
      done = 64 * blocks;
      states[l]->length += done;
    }
    add_md5(states[l], data[l] + done, count - done);
  }
  return true;
}
