// SHA-256 computed here rather than by the system's library, where the
// processor has the SHA extensions: two streams then go through them at
// once, their rounds interleaved, which no library call offers. Elsewhere
// the system's SHA-256 serves (sha256.h), and these are never called.
#pragma once

#include <cstddef>
#include <cstdint>

struct sha256_words {
  std::uint32_t words[8];
  std::uint64_t length;
  unsigned char pending[64];
};

// Whether this processor has the extensions (and SSE4.1, which the kernel
// also uses).
bool sha256_extensions_present();

void start_sha256_words(sha256_words* state);
void add_sha256_words(sha256_words* state, const unsigned char* bytes, std::size_t count);
// Both streams' whole blocks pass through the kernel together, as far as
// the shorter goes; the rest one at a time.
void add_sha256_words_to_each(sha256_words* first, const unsigned char* first_bytes, std::size_t first_count,
                              sha256_words* second, const unsigned char* second_bytes, std::size_t second_count);
// The digest (32 bytes); the state starts again.
void finish_sha256_words(sha256_words* state, unsigned char* digest);

#if defined(__x86_64__)
#define KORVANDE_HAVE_SHA_EXTENSIONS 1
void sha256_compress_shani(std::uint32_t* words, const unsigned char* blocks, std::size_t count);
void sha256_compress_shani_two(std::uint32_t* first, const unsigned char* first_blocks, std::uint32_t* second,
                               const unsigned char* second_blocks, std::size_t count);
#else
#define KORVANDE_HAVE_SHA_EXTENSIONS 0
#endif
