#include "sha256_words.h"

#include <cstring>

namespace {

void compress(sha256_words* state, const unsigned char* blocks, std::size_t count) {
#if KORVANDE_HAVE_SHA_EXTENSIONS
  sha256_compress_shani(state->words, blocks, count);
#else
  (void)state, (void)blocks, (void)count;
#endif
}

// Bytes into the pending block until it is full (then compressed) or they
// run out; returns how many it took.
std::size_t fill_pending(sha256_words* state, const unsigned char* bytes, std::size_t count) {
  auto pending = static_cast<std::size_t>(state->length % 64);
  if (pending == 0) return 0;
  std::size_t take = 64 - pending < count ? 64 - pending : count;
  std::memcpy(state->pending + pending, bytes, take);
  state->length += take;
  if (pending + take == 64) compress(state, state->pending, 1);
  return take;
}

}  // namespace

bool sha256_extensions_present() {
#if KORVANDE_HAVE_SHA_EXTENSIONS
  static const bool has = __builtin_cpu_supports("sha") && __builtin_cpu_supports("sse4.1");
  return has;
#else
  return false;
#endif
}

void start_sha256_words(sha256_words* state) {
  static constexpr std::uint32_t initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::memcpy(state->words, initial, sizeof initial);
  state->length = 0;
}

void add_sha256_words(sha256_words* state, const unsigned char* bytes, std::size_t count) {
  std::size_t taken = fill_pending(state, bytes, count);
  bytes += taken;
  count -= taken;
  std::size_t blocks = count / 64;
  compress(state, bytes, blocks);
  std::memcpy(state->pending, bytes + 64 * blocks, count % 64);
  state->length += count;
}

void add_sha256_words_to_each(sha256_words* first, const unsigned char* first_bytes, std::size_t first_count,
                              sha256_words* second, const unsigned char* second_bytes, std::size_t second_count) {
  std::size_t skip[2] = {fill_pending(first, first_bytes, first_count),
                         fill_pending(second, second_bytes, second_count)};
  std::size_t left[2] = {first_count - skip[0], second_count - skip[1]};
  std::size_t pairs = (left[0] < left[1] ? left[0] : left[1]) / 64;
#if KORVANDE_HAVE_SHA_EXTENSIONS
  sha256_compress_shani_two(first->words, first_bytes + skip[0], second->words, second_bytes + skip[1], pairs);
#endif
  std::size_t done = 64 * pairs;
  first->length += done;
  second->length += done;
  add_sha256_words(first, first_bytes + skip[0] + done, left[0] - done);
  add_sha256_words(second, second_bytes + skip[1] + done, left[1] - done);
}

void finish_sha256_words(sha256_words* state, unsigned char* digest) {
  std::uint64_t bits = state->length * 8;
  unsigned char tail[72] = {0x80};
  std::size_t pad = 64 - static_cast<std::size_t>((state->length + 8) % 64);
  if (pad == 0) pad = 64;
  for (int i = 0; i < 8; ++i)
    tail[pad + static_cast<std::size_t>(i)] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  add_sha256_words(state, tail, pad + 8);
  for (int i = 0; i < 32; ++i) digest[i] = static_cast<unsigned char>(state->words[i / 4] >> (24 - 8 * (i % 4)));
  start_sha256_words(state);
}
