/*
 * Tests part_checksum against worked values, against its byte-at-a-time portable form, and for
 * independence from how the data is cut into blocks. It also tests the eight-digit output of
 * format_check_text. Where x86 kernels are built, the SSE2 and AVX2 kernels are compared with the
 * portable one over many lengths, alignments and fills.
 */
#include "checksum.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

static std::uint32_t sum_of(const std::string& bytes) {
  return part_checksum(0, bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

TEST(PartChecksum, WorkedValues) {
  // The values add up: "ab" gives 0x4FB, "c" gives 0x27C, and 0x4FB + 0x27C = 0x777, the sum of
  // "abc". Empty input returns the start value 0.
  EXPECT_EQ(sum_of("abc"), 0x777u);
  EXPECT_EQ(sum_of("ab"), 0x4FBu);
  EXPECT_EQ(sum_of("c"), 0x27Cu);
  EXPECT_EQ(sum_of("\xFF"), 0xFFFFFDE0u);
  EXPECT_EQ(sum_of(""), 0u);
  EXPECT_EQ(sum_of(std::string(1, '\x00')), 0x21Fu);
  EXPECT_EQ(sum_of("\x7F"), 0x260u);
  EXPECT_EQ(sum_of("\x80"), 0u - 0x261u);  // (0x80 ^ 0x1F) - 0x300
}

TEST(PartChecksum, NonPositiveLengthChangesNothing) {
  // A length of zero or less returns the start value unchanged.
  EXPECT_EQ(part_checksum(0x1234, "abc", 0), 0x1234u);
  EXPECT_EQ(part_checksum(0x1234, "abc", -1), 0x1234u);
}

TEST(PartChecksum, WrapsModulo32BitsOverLongHighBytes) {
  // Each 0xFF byte adds -0x220, so the sum passes below zero at once.
  std::vector<unsigned char> high(100000, 0xFF);
  std::uint32_t expected = 0u - 100000u * 0x220u;
  EXPECT_EQ(part_checksum(0, high.data(), 100000), expected);
}

TEST(PartChecksum, IndependentOfHowBlocksAreCut) {
  // A fixed seed keeps the data, and so any failure, the same from run to run.
  std::mt19937 random(7);
  // Two full 36864-byte blocks plus 100 bytes, so a cut at a block's end (36864) and one inside
  // the second block (40000) both fall within the data.
  std::vector<unsigned char> data(36864 * 2 + 100);
  for (auto& byte : data) byte = static_cast<unsigned char>(random());
  auto length = static_cast<std::int32_t>(data.size());
  std::uint32_t whole = part_checksum_portable(0, data.data(), length);
  EXPECT_EQ(part_checksum(0, data.data(), length), whole);
  // The sum of the first `cut` bytes, fed in as the start value for the rest, must give the whole
  // sum, including for cuts at either end.
  for (std::int32_t cut : {0, 1, 36864, 40000, length}) {
    std::uint32_t first = part_checksum(0, data.data(), cut);
    EXPECT_EQ(part_checksum(first, data.data() + cut, length - cut), whole) << cut;
  }
  std::uint32_t bytewise = 0;
  // Feeding one byte per call is the finest cut possible.
  for (unsigned char byte : data) bytewise = part_checksum(bytewise, &byte, 1);
  EXPECT_EQ(bytewise, whole);
}

TEST(CheckText, EightUpperCaseDigits) {
  char text[9];
  EXPECT_STREQ(format_check_text(0x4FB, text), "000004FB");
  EXPECT_STREQ(format_check_text(0xFFFFFDE0, text), "FFFFFDE0");
  EXPECT_STREQ(format_check_text(0, text), "00000000");
  // The returned pointer is `text` itself, so the call can be used inside an expression.
  EXPECT_EQ(format_check_text(0x27C, text), text);
}

#if KORVANDE_HAVE_X86_KERNELS
// Each vector kernel must equal the byte-at-a-time reference for every
// length around its steps, at every alignment, and across the points where
// its per-lane byte counters are folded.
void expect_matches_reference(std::uint32_t (*kernel)(std::uint32_t, const void*, std::int32_t)) {
  std::mt19937 random(11);
  std::vector<unsigned char> data(36864 + 64);
  for (auto& byte : data) byte = static_cast<unsigned char>(random());
  // Covers every length from 0 to 300 at each of 32 start offsets, with a nonzero start value so
  // the kernel must carry it through rather than start from zero.
  for (std::int32_t length = 0; length <= 300; ++length)
    for (std::size_t align = 0; align < 32; ++align)
      ASSERT_EQ(kernel(0x9E3779B9u, data.data() + align, length),
                part_checksum_portable(0x9E3779B9u, data.data() + align, length))
          << "length " << length << " alignment " << align;
  // Long lengths at and just past the folding points, read from the odd offset 3.
  for (std::int32_t length : {8128, 8192, 8193, 16256, 16257, 36864})
    EXPECT_EQ(kernel(1, data.data() + 3, length), part_checksum_portable(1, data.data() + 3, length)) << length;
  // Blocks of 36864 copies of one value drive every lane's counters the same way for a whole
  // block.
  for (int fill : {0x00, 0x7F, 0x80, 0xFF}) {
    std::vector<unsigned char> same(36864, static_cast<unsigned char>(fill));
    EXPECT_EQ(kernel(0, same.data(), 36864), part_checksum_portable(0, same.data(), 36864)) << fill;
  }
}

TEST(ChecksumKernel, Sse2MatchesReference) { expect_matches_reference(part_checksum_sse2); }

TEST(ChecksumKernel, Avx2MatchesReference) {
  // The AVX2 kernel runs only on a processor that has AVX2; elsewhere the test is skipped.
  if (!cpu_has_avx2()) GTEST_SKIP() << "this processor has no AVX2";
  expect_matches_reference(part_checksum_avx2);
}
#endif
