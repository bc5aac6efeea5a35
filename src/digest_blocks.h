// What MD5 and SHA-256 share around their compression functions: bytes
// gathered into 64-byte blocks, and the padding that ends a message. A
// `State` has `length` (the bytes so far) and `pending` (the block being
// gathered); `compress(state, blocks, count)` takes whole blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Bytes into the pending block until it is full (then compressed) or they
// run out; returns how many it took.
template <typename State, typename Compress>
std::size_t fill_pending_block(State* state, const unsigned char* bytes, std::size_t count, Compress compress) {
  auto pending = static_cast<std::size_t>(state->length % 64);
  if (pending == 0) return 0;
  std::size_t take = 64 - pending < count ? 64 - pending : count;
  std::memcpy(state->pending + pending, bytes, take);
  state->length += take;
  if (pending + take == 64) compress(state, state->pending, 1);
  return take;
}

// Whole blocks straight from `bytes`, the rest kept pending.
template <typename State, typename Compress>
void add_to_blocks(State* state, const unsigned char* bytes, std::size_t count, Compress compress) {
  std::size_t taken = fill_pending_block(state, bytes, count, compress);
  bytes += taken;
  count -= taken;
  std::size_t blocks = count / 64;
  compress(state, bytes, blocks);
  std::memcpy(state->pending, bytes + 64 * blocks, count % 64);
  state->length += count;
}

// The 0x80 byte, the zeros and the message's length in bits (little-endian
// for MD5, big-endian for SHA-256), which end the last block.
template <typename State, typename Compress>
void pad_message(State* state, bool big_endian, Compress compress) {
  std::uint64_t bits = state->length * 8;
  unsigned char tail[72] = {0x80};
  std::size_t pad = 64 - static_cast<std::size_t>((state->length + 8) % 64);
  for (std::size_t i = 0; i < 8; ++i)
    tail[pad + i] = static_cast<unsigned char>(bits >> (big_endian ? 56 - 8 * i : 8 * i));
  add_to_blocks(state, tail, pad + 8, compress);
}
