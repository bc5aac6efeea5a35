// MD5, which recovery data names every part and every slice by. Its own
// code, not the system's: recovery data hashes every byte twice (the part's
// digest and its slice's), and two streams stepped together run nearly as
// fast as one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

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
// As many bytes into each of `lanes` digests, lane l's from data[l], many
// streams stepped together on the processor's widest vectors: for slices,
// which are many and independent, each a chain too long to wait on alone.
// A digest in the middle of a block goes alone; `through` names a kernel of
// md5_lanes_kernels for the tests, null the fastest the processor has.
struct md5_lanes_kernel;
bool add_md5_to_lanes(md5_state* const* states, const unsigned char* const* data, int lanes, std::size_t count,
                      const md5_lanes_kernel* through = nullptr);

// The kernels under add_md5_to_lanes: whole blocks of `lanes` streams, each
// state at the start of a block.
inline constexpr int md5_most_lanes = 16;
using md5_blocks_kernel = void (*)(md5_state* const* states, const unsigned char* const* data, std::size_t blocks);
struct md5_lanes_kernel {
  const char* name;
  int lanes;
  md5_blocks_kernel run;
  bool (*available)();  // on this processor
};
// Every kernel built in, the preferred first; the one chosen is the first
// this processor has, or the one KORVANDE_MD5_KERNEL names.
std::span<const md5_lanes_kernel> md5_lanes_kernels();
#if defined(__x86_64__)
void add_md5_blocks_avx2(md5_state* const* states, const unsigned char* const* data, std::size_t blocks);
void add_md5_blocks_avx512(md5_state* const* states, const unsigned char* const* data, std::size_t blocks);
#endif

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
