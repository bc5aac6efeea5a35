// SHA-256's compression with the processor's SHA extensions. This file alone
// is compiled for them; sha256_words.cpp calls it only where the processor
// has them.
//
// Each block is a chain of 32 double rounds, each waiting on the one before:
// a processor that runs one stream spends most of its time waiting. Two
// streams' rounds interleaved fill that time, which is why the pair kernel
// exists (about 1.5 times the bytes per processor on the machines measured).
#include "sha256_words.h"

#if KORVANDE_HAVE_SHA_EXTENSIONS

#include <immintrin.h>

namespace {

alignas(16) constexpr std::uint32_t round_constants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// The extensions keep the eight words as ABEF and CDGH.
inline void load_state(const std::uint32_t* words, __m128i& abef, __m128i& cdgh) {
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 4));
  __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  abef = _mm_alignr_epi8(cdab, efgh, 8);
  cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
}

inline void store_state(std::uint32_t* words, __m128i abef, __m128i cdgh) {
  __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(words), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(words + 4), _mm_alignr_epi8(dchg, feba, 8));
}

// One block for each of `Lanes` streams, their rounds side by side. The
// message schedule lives in four registers per stream, each four words:
// group g's words are made while group g - 1's rounds run.
template <std::size_t Lanes>
inline void compress_block(__m128i* abef, __m128i* cdgh, const unsigned char* const* blocks) {
  const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i words[Lanes][4], saved_abef[Lanes], saved_cdgh[Lanes];
#pragma GCC unroll 2
  for (std::size_t l = 0; l < Lanes; ++l) {
    saved_abef[l] = abef[l];
    saved_cdgh[l] = cdgh[l];
#pragma GCC unroll 4
    for (std::size_t i = 0; i < 4; ++i)
      words[l][i] =
          _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks[l] + 16 * i)), swap);
  }
#pragma GCC unroll 16
  for (int g = 0; g < 16; ++g) {
    const __m128i constants = _mm_load_si128(reinterpret_cast<const __m128i*>(round_constants + 4 * g));
#pragma GCC unroll 2
    for (std::size_t l = 0; l < Lanes; ++l) {
      __m128i* w = words[l];
      __m128i message = _mm_add_epi32(w[g % 4], constants);
      cdgh[l] = _mm_sha256rnds2_epu32(cdgh[l], abef[l], message);
      if (g >= 3 && g <= 14) {
        __m128i later = _mm_add_epi32(w[(g + 1) % 4], _mm_alignr_epi8(w[g % 4], w[(g + 3) % 4], 4));
        w[(g + 1) % 4] = _mm_sha256msg2_epu32(later, w[g % 4]);
      }
      abef[l] = _mm_sha256rnds2_epu32(abef[l], cdgh[l], _mm_shuffle_epi32(message, 0x0E));
      if (g >= 1 && g <= 12) w[(g + 3) % 4] = _mm_sha256msg1_epu32(w[(g + 3) % 4], w[g % 4]);
    }
  }
#pragma GCC unroll 2
  for (std::size_t l = 0; l < Lanes; ++l) {
    abef[l] = _mm_add_epi32(abef[l], saved_abef[l]);
    cdgh[l] = _mm_add_epi32(cdgh[l], saved_cdgh[l]);
  }
}

}  // namespace

void sha256_compress_shani(std::uint32_t* words, const unsigned char* blocks, std::size_t count) {
  __m128i abef[1], cdgh[1];
  load_state(words, abef[0], cdgh[0]);
  for (std::size_t at = 0; at < count; ++at) {
    const unsigned char* block[1] = {blocks + 64 * at};
    compress_block<1>(abef, cdgh, block);
  }
  store_state(words, abef[0], cdgh[0]);
}

void sha256_compress_shani_two(std::uint32_t* first, const unsigned char* first_blocks, std::uint32_t* second,
                               const unsigned char* second_blocks, std::size_t count) {
  __m128i abef[2], cdgh[2];
  load_state(first, abef[0], cdgh[0]);
  load_state(second, abef[1], cdgh[1]);
  for (std::size_t at = 0; at < count; ++at) {
    const unsigned char* block[2] = {first_blocks + 64 * at, second_blocks + 64 * at};
    compress_block<2>(abef, cdgh, block);
  }
  store_state(first, abef[0], cdgh[0]);
  store_state(second, abef[1], cdgh[1]);
}

#endif
