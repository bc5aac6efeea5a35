/*
 * Checks two SHA-256 streams hashed side by side in pieces against libcrypto's one-shot digest of
 * each. For every case, check_pairs feeds both streams two rounds running, finishes both states
 * and compares the results. While both streams still have bytes it uses the pair call; once one
 * runs out it uses the single-stream call. The test runs this on the sha256_words kernel only
 * where the processor has SHA extensions, and always on the program's open/add/finish/close calls.
 */
#include "sha256.h"

#include <gtest/gtest.h>

#include <string>

#include "sha256_reference.h"
#include "sha256_words.h"

namespace {

// Two streams of their own lengths, fed side by side in pieces of their own
// sizes (so each stream's pending block is at its own place when the pair
// kernel takes over), must give the library's digest of each, and the
// states must start again afterwards.
struct two_streams {
  std::size_t first, second;
  std::size_t first_piece, second_piece;
};

const two_streams cases[] = {
    {0, 0, 1, 1},          {1, 0, 1, 1},          {55, 56, 7, 9},        {63, 64, 64, 64},
    {64, 65, 64, 64},      {119, 120, 3, 5},      {4096, 4096, 4096, 4096}, {4096, 100, 1000, 33},
    {100000, 99999, 131072, 131072}, {200003, 65536 * 3 + 1, 4093, 65536}, {300000, 300000, 1, 299999}};

// The second round sends identical data through the same two states after finish, so any leftover
// from the first stream would change the second round's digests.
template <typename State, typename Add, typename AddEach, typename Finish>
void check_pairs(State* a, State* b, Add add, AddEach add_each, Finish finish) {
  for (const two_streams& c : cases) {
    for (int round = 0; round < 2; ++round) {
      // Seeds differ by +1 and +7, so equal lengths such as {4096, 4096} still give different
      // bytes: seeds 4097 and 4103.
      const std::string x = seeded_bytes(c.first, static_cast<unsigned>(c.first) + 1);
      const std::string y = seeded_bytes(c.second, static_cast<unsigned>(c.second) + 7);
      std::size_t at_x = 0, at_y = 0;
      while (at_x < x.size() || at_y < y.size()) {
        // For {55, 56, 7, 9}, y ends on its seventh piece (6×9 + 2 bytes). On the eighth pass
        // take_x is 6 and take_y is 0, so x's last bytes go through the single add.
        std::size_t take_x = std::min(c.first_piece, x.size() - at_x);
        std::size_t take_y = std::min(c.second_piece, y.size() - at_y);
        // The final else runs only with take_y above zero, because the loop stops when both are
        // zero. In {0, 0, 1, 1} no add is made at all, and the empty digests are checked.
        if (take_x > 0 && take_y > 0)
          add_each(a, x.data() + at_x, take_x, b, y.data() + at_y, take_y);
        else if (take_x > 0)
          add(a, x.data() + at_x, take_x);
        else
          add(b, y.data() + at_y, take_y);
        at_x += take_x;
        at_y += take_y;
      }
      unsigned char digest[32];
      finish(a, digest);
      EXPECT_EQ(digest_hex(digest), sha256_hex(x)) << c.first << " beside " << c.second;
      finish(b, digest);
      EXPECT_EQ(digest_hex(digest), sha256_hex(y)) << c.second << " beside " << c.first;
    }
  }
}

TEST(Sha256, TwoStreamsAtOnceGiveEachItsOwnDigest) {
  // The kernel-level states are checked only where the extensions exist to run them.
  if (sha256_extensions_present()) {
    sha256_words a, b;
    start_sha256_words(&a);
    start_sha256_words(&b);
    check_pairs(
        &a, &b,
        [](sha256_words* s, const char* p, std::size_t n) {
          add_sha256_words(s, reinterpret_cast<const unsigned char*>(p), n);
        },
        [](sha256_words* s, const char* p, std::size_t n, sha256_words* t, const char* q, std::size_t m) {
          add_sha256_words_to_each(s, reinterpret_cast<const unsigned char*>(p), n, t,
                                   reinterpret_cast<const unsigned char*>(q), m);
        },
        [](sha256_words* s, unsigned char* d) { finish_sha256_words(s, d); });
  }
  // The program's own calls, whichever way this processor computes them.
  sha256_state* a = open_sha256();
  sha256_state* b = open_sha256();
  ASSERT_TRUE(a && b);
  check_pairs(
      a, b,
      [](sha256_state* s, const char* p, std::size_t n) {
        // The narrowing to int32 holds for every case, since the largest piece is 299999 bytes.
        ASSERT_TRUE(add_sha256(s, p, static_cast<std::int32_t>(n)));
      },
      [](sha256_state* s, const char* p, std::size_t n, sha256_state* t, const char* q, std::size_t m) {
        ASSERT_TRUE(add_sha256_to_each(s, p, static_cast<std::int32_t>(n), t, q, static_cast<std::int32_t>(m)));
      },
      [](sha256_state* s, unsigned char* d) { ASSERT_TRUE(finish_sha256(s, d)); });
  close_sha256(a);
  close_sha256(b);
  // The skip comes after the system path has already been checked, so that check still counts.
  if (!sha256_extensions_present()) GTEST_SKIP() << "no SHA extensions here: only the system's digest was checked";
}

}  // namespace
