// MD5, which recovery data names every part and every slice by. Its own
// code, not the system's: recovery data hashes every byte twice (the part's
// digest and its slice's), and two streams stepped together run nearly as
// fast as one.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int md5_size = 16;

struct md5_state {
  std::uint32_t words[4];
  std::uint64_t length;
  unsigned char pending[64];
};

void start_md5(md5_state* state);
// A new digest, ready for data; null where memory ran out.
md5_state* open_md5();
bool add_md5(md5_state* state, const void* data, std::size_t count);
// As many bytes into each of two digests, which may stand at different
// places of their blocks: the two stepped together.
bool add_md5_to_each(md5_state* first, const void* first_data, md5_state* second, const void* second_data,
                     std::size_t count);
// The same bytes into both.
inline bool add_md5_to_both(md5_state* first, md5_state* second, const void* data, std::size_t count) {
  return add_md5_to_each(first, data, second, data, count);
}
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
