#include "part_hash.h"

#include <gtest/gtest.h>

#include <string>

#include "sha256_reference.h"
#include "split_set.h"

namespace {

std::string hex(const unsigned char* digest) {
  std::string text;
  for (int i = 0; i < sha256_size; ++i) {
    text.push_back("0123456789abcdef"[digest[i] >> 4]);
    text.push_back("0123456789abcdef"[digest[i] & 0xF]);
  }
  return text;
}

std::string bytes(std::size_t size, unsigned seed) {
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(seed = seed * 1103515245u + 12345u, seed >> 23);
  return data;
}

// The ring gives the digest of the bytes in the order fed, however they are
// cut: in one piece, in two, a byte at a time, in pieces larger than a
// block; parts one after another, each starting afresh; and an empty part.
TEST(PartHash, RingAgreesWithTheLibrarysOneShotDigest) {
  part_hashing* hashing = start_hashing();
  ASSERT_NE(hashing, nullptr);
  unsigned char digest[sha256_size];
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{63}, std::size_t{64},
                           std::size_t{65}, std::size_t(transfer_buffer_size) - 1, std::size_t(transfer_buffer_size),
                           std::size_t(transfer_buffer_size) * 5 + 17}) {
    const std::string data = bytes(size, static_cast<unsigned>(size) + 1);
    const std::string wanted = sha256_hex(data);
    auto cut = [&](std::size_t piece) {
      for (std::size_t at = 0; at < data.size(); at += piece) {
        std::size_t count = std::min(piece, data.size() - at);
        feed_part_hash(hashing, data.data() + at, static_cast<std::int32_t>(count));
      }
      EXPECT_TRUE(end_part_hash(hashing, digest));
      return hex(digest);
    };
    EXPECT_EQ(cut(data.size() + 1), wanted) << size << " in one piece";
    EXPECT_EQ(cut(data.size() / 2 + 1), wanted) << size << " in two";
    if (size < 100000) {
      EXPECT_EQ(cut(1), wanted) << size << " a byte at a time";
    }
    EXPECT_EQ(cut(std::size_t(transfer_buffer_size) * 2 + 5), wanted) << size << " beyond a block";
  }
  stop_hashing(hashing);
}

TEST(PartHash, NoHashingDoesNothing) {
  unsigned char digest[sha256_size];
  feed_part_hash(nullptr, "abc", 3);
  EXPECT_FALSE(end_part_hash(nullptr, digest));
  stop_hashing(nullptr);
}

}  // namespace
