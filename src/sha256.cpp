/*
 * Picks, once per process, between a SHA-256 computed here on the processor's SHA extensions
 * (sha256_words.h) and the system's own, then routes every call through that pick. Each state
 * carries both kinds of storage, and a null `system` pointer is what marks the in-process path.
 * Because the pick is cached, every state opened in one run takes the same path.
 */
#include "sha256.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "sha256_words.h"

struct sha256_state {
  system_sha256* system;  // null where the digest is computed here
  sha256_words own;
};

namespace {

bool computed_here() {
  // Decided on the first call and kept: a later change to KORVANDE_SHA256 does not switch digests
  // already open or opened later.
  static const bool here = [] {
    const char* asked = std::getenv("KORVANDE_SHA256");
    return sha256_extensions_present() && !(asked && std::strcmp(asked, "system") == 0);
  }();
  return here;
}

}  // namespace

sha256_state* open_sha256() {
  auto* state = new (std::nothrow) sha256_state{};
  if (!state) return nullptr;
  if (computed_here()) {
    start_sha256_words(&state->own);
  } else if (!(state->system = open_system_sha256())) {
    delete state;
    return nullptr;
  }
  return state;
}

bool add_sha256(sha256_state* state, const void* data, std::int32_t count) {
  if (state->system) return add_system_sha256(state->system, data, count);
  add_sha256_words(&state->own, static_cast<const unsigned char*>(data), static_cast<std::size_t>(count));
  return true;
}

bool sha256_side_by_side() { return computed_here(); }

bool add_sha256_to_each(sha256_state* first, const void* first_data, std::int32_t first_count,
                        sha256_state* second, const void* second_data, std::int32_t second_count) {
  // With the system's digest the two streams simply go one after the other. Only two in-process
  // states get the interleaved kernel.
  if (first->system || second->system)
    return add_sha256(first, first_data, first_count) && add_sha256(second, second_data, second_count);
  add_sha256_words_to_each(&first->own, static_cast<const unsigned char*>(first_data),
                           static_cast<std::size_t>(first_count), &second->own,
                           static_cast<const unsigned char*>(second_data), static_cast<std::size_t>(second_count));
  return true;
}

bool finish_sha256(sha256_state* state, unsigned char* digest) {
  if (state->system) return finish_system_sha256(state->system, digest);
  // Nothing here can fail, so only the system path can return false.
  finish_sha256_words(&state->own, digest);
  return true;
}

void close_sha256(sha256_state* state) {
  if (!state) return;
  close_system_sha256(state->system);
  delete state;
}
