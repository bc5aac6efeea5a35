// The part checksum many bytes at a time, written once for any vector width;
// checksum_sse2.cpp and checksum_avx2.cpp instantiate it. Every byte adds a
// term of its own: b ^ 0x21F below 0x80, (b ^ 0x1F) - 0x300 from 0x80 up.
// Both equal (b ^ 0x1F) + 0x200 - 0x500 * [b >= 0x80], so a block adds
//   sum(b ^ 0x1F) + 0x200 * n - 0x500 * (count of bytes >= 0x80)
// and psadbw forms the byte sums eight at a time. Everything wraps modulo
// 2^32, as the reference does.
//
// Ops supplies the vector type and width, and: zero, splat, load, xor_bytes,
// sum_bytes (into 64-bit lanes), add_lanes (64-bit), count_high (adds one to
// each byte counter whose byte is 0x80 or more) and total (the 64-bit lanes
// added, modulo 2^32).
#pragma once

#include <cstddef>
#include <cstdint>

namespace {

// Byte counters count at most 255 before they are folded into 64-bit sums;
// a round adds at most two to each.
constexpr std::size_t rounds_per_fold = 127;

// Sums the longest prefix of whole rounds (four vectors each) into `sum` and
// returns its length. Two chains each for the sums and the counters, so that
// no addition waits on the one before.
template <class Ops>
std::size_t sum_whole_rounds(std::uint32_t& sum, const unsigned char* bytes, std::size_t size) {
  using vector = typename Ops::vector;
  constexpr std::size_t round = 4 * Ops::width;
  const vector zero = Ops::zero(), flip = Ops::splat(0x1F);
  vector sums_a = zero, sums_b = zero, highs = zero;
  std::size_t done = 0;
  while (size - done >= round) {
    std::size_t rounds = (size - done) / round;
    if (rounds > rounds_per_fold) rounds = rounds_per_fold;
    vector high_a = zero, high_b = zero;
    for (std::size_t r = 0; r < rounds; ++r, done += round) {
      const unsigned char* at = bytes + done;
      vector x0 = Ops::load(at), x1 = Ops::load(at + Ops::width);
      vector x2 = Ops::load(at + 2 * Ops::width), x3 = Ops::load(at + 3 * Ops::width);
      sums_a = Ops::add_lanes(sums_a, Ops::sum_bytes(Ops::xor_bytes(x0, flip)));
      sums_b = Ops::add_lanes(sums_b, Ops::sum_bytes(Ops::xor_bytes(x1, flip)));
      sums_a = Ops::add_lanes(sums_a, Ops::sum_bytes(Ops::xor_bytes(x2, flip)));
      sums_b = Ops::add_lanes(sums_b, Ops::sum_bytes(Ops::xor_bytes(x3, flip)));
      high_a = Ops::count_high(high_a, x0);
      high_b = Ops::count_high(high_b, x1);
      high_a = Ops::count_high(high_a, x2);
      high_b = Ops::count_high(high_b, x3);
    }
    highs = Ops::add_lanes(highs, Ops::add_lanes(Ops::sum_bytes(high_a), Ops::sum_bytes(high_b)));
  }
  sum += Ops::total(Ops::add_lanes(sums_a, sums_b)) + 0x200u * static_cast<std::uint32_t>(done) -
         0x500u * Ops::total(highs);
  return done;
}

}  // namespace
