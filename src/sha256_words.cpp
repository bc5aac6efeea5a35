/*
 * Keeps a SHA-256 state of eight chaining words, a byte length and a pending partial block, and
 * runs whole 64-byte blocks through the SHA-extension kernels. The helpers from digest_blocks
 * buffer partial input and padding, and call back `compress` for each run of whole blocks. A state
 * must be started before bytes are added. Finishing pads the message, writes the digest and
 * restarts the state.
 */
#include "sha256_words.h"

#include <cstring>

#include "digest_blocks.h"

#if KORVANDE_HAVE_SHA_EXTENSIONS
#include <cpuid.h>
#endif

namespace {

void compress(sha256_words* state, const unsigned char* blocks, std::size_t count) {
#if KORVANDE_HAVE_SHA_EXTENSIONS
  sha256_compress_shani(state->words, blocks, count);
#else
  (void)state, (void)blocks, (void)count;
#endif
}

}  // namespace

bool sha256_extensions_present() {
#if KORVANDE_HAVE_SHA_EXTENSIONS
  // From CPUID itself: not every compiler's __builtin_cpu_supports knows
  // "sha". SSE4.1 is leaf 1's ECX bit 19; the SHA extensions leaf 7's EBX
  // bit 29.
  static const bool has = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || (c & (1u << 19)) == 0) return false;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & (1u << 29)) != 0;
  }();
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
  add_to_blocks(state, bytes, count, compress);
}

void add_sha256_words_to_each(sha256_words* first, const unsigned char* first_bytes, std::size_t first_count,
                              sha256_words* second, const unsigned char* second_bytes, std::size_t second_count) {
  // Each call completes its stream's pending block and returns how many leading bytes that took,
  // so only block-aligned input reaches the paired kernel.
  std::size_t skip[2] = {fill_pending_block(first, first_bytes, first_count, compress),
                         fill_pending_block(second, second_bytes, second_count, compress)};
  std::size_t left[2] = {first_count - skip[0], second_count - skip[1]};
  // For example, 200 and 130 bytes left give 130 / 64 = 2 pairs; the 72 and 2 bytes after them go
  // through add_sha256_words one stream at a time.
  std::size_t pairs = (left[0] < left[1] ? left[0] : left[1]) / 64;
#if KORVANDE_HAVE_SHA_EXTENSIONS
  sha256_compress_shani_two(first->words, first_bytes + skip[0], second->words, second_bytes + skip[1], pairs);
#endif
  std::size_t done = 64 * pairs;
  // The paired kernel is handed only the words, so both lengths count its bytes here.
  first->length += done;
  second->length += done;
  add_sha256_words(first, first_bytes + skip[0] + done, left[0] - done);
  add_sha256_words(second, second_bytes + skip[1] + done, left[1] - done);
}

void finish_sha256_words(sha256_words* state, unsigned char* digest) {
  pad_message(state, true, compress);
  // Each word is emitted big-endian: byte 5 is word 1 shifted right by 16.
  for (int i = 0; i < 32; ++i) digest[i] = static_cast<unsigned char>(state->words[i / 4] >> (24 - 8 * (i % 4)));
  // Restarting leaves the state ready for another message without a separate start call.
  start_sha256_words(state);
}
