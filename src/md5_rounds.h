// MD5's constants, shared by the one-stream code and the kernels that step
// many streams together: each step's sine-derived constant, and the step's
// message word and rotation, four steps to a line as the rounds go.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t md5_sines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// The 64 steps, four to a line: MD5_ROUNDS(FOUR) expands FOUR(round, w0, w1,
// w2, w3, s0, s1, s2, s3, k) sixteen times, `round` 0 to 3 (the mixing
// function), the w the message words and the s the rotations of steps k to
// k + 3. Each kernel's FOUR rotates its a, b, c, d through the four steps.
#define MD5_ROUNDS(FOUR)                         \
  FOUR(0, 0, 1, 2, 3, 7, 12, 17, 22, 0)          \
  FOUR(0, 4, 5, 6, 7, 7, 12, 17, 22, 4)          \
  FOUR(0, 8, 9, 10, 11, 7, 12, 17, 22, 8)        \
  FOUR(0, 12, 13, 14, 15, 7, 12, 17, 22, 12)     \
  FOUR(1, 1, 6, 11, 0, 5, 9, 14, 20, 16)         \
  FOUR(1, 5, 10, 15, 4, 5, 9, 14, 20, 20)        \
  FOUR(1, 9, 14, 3, 8, 5, 9, 14, 20, 24)         \
  FOUR(1, 13, 2, 7, 12, 5, 9, 14, 20, 28)        \
  FOUR(2, 5, 8, 11, 14, 4, 11, 16, 23, 32)       \
  FOUR(2, 1, 4, 7, 10, 4, 11, 16, 23, 36)        \
  FOUR(2, 13, 0, 3, 6, 4, 11, 16, 23, 40)        \
  FOUR(2, 9, 12, 15, 2, 4, 11, 16, 23, 44)       \
  FOUR(3, 0, 7, 14, 5, 6, 10, 15, 21, 48)        \
  FOUR(3, 12, 3, 10, 1, 6, 10, 15, 21, 52)       \
  FOUR(3, 8, 15, 6, 13, 6, 10, 15, 21, 56)       \
  FOUR(3, 4, 11, 2, 9, 6, 10, 15, 21, 60)
