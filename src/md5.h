// The system's MD5, which recovery data names every part and every slice
// by: digests_openssl.cpp on POSIX systems, digests_cng.cpp on Windows.
#pragma once

#include <cstddef>

inline constexpr int md5_size = 16;

struct md5_state;  // opaque: the library's digest context

// A new digest, ready for data; null on failure.
md5_state* open_md5();
bool add_md5(md5_state* state, const void* data, std::size_t count);
// The digest of everything added since it was opened or last finished, into
// `digest` (16 bytes); the state is then ready for the next data.
bool finish_md5(md5_state* state, unsigned char* digest);
void close_md5(md5_state* state);

// The digest of one block, in one call; false on failure.
inline bool md5_of(const void* data, std::size_t count, unsigned char* digest) {
  md5_state* state = open_md5();
  bool done = state && add_md5(state, data, count) && finish_md5(state, digest);
  close_md5(state);
  return done;
}
