/*
 * Table-driven tests for the number parsing and formatting in number_text.h. parse_part_size reads
 * a split's part size with an optional binary or decimal unit and clamps anything too large to the
 * int32 maximum. parse_decimal reads 64-bit manifest sizes and saturates at the int64 limits.
 * parse_hex reads checksum lines, and format_decimal and format_hex write into a buffer the caller
 * provides. Each table is checked in a loop that names the input on any failure.
 */
#include "number_text.h"

#include <gtest/gtest.h>

#include <cstdint>

// The maximum part size: a number of bytes with an optional unit, or
// nothing a split takes (0) when anything else follows the digits.
TEST(ParsePartSize, NumbersWithUnits) {
  struct Case {
    const char* text;
    std::int32_t value;
  } cases[] = {
      {"2", 2},
      {"  \t\r\n\v\f42", 42},
      {"+17", 17},
      {"0007", 7},
      {"1457664", 1457664},
      {"2147483647", 2147483647},
      {"2147483648", 2147483647},
      {"99999999999999999999", 2147483647},
      // Powers of 1024, in any case and with or without "iB".
      {"1K", 1024},
      {"1k", 1024},
      {"18M", 18 << 20},
      {"18m", 18 << 20},
      {"1G", 1 << 30},
      {"1KiB", 1024},
      {"1kib", 1024},
      {"25MiB", 25 << 20},
      {"1GiB", 1 << 30},
      {"1T", 2147483647},
      {"1TiB", 2147483647},
      {"2047M", 2047 << 20},
      {"2048M", 2147483647},
      {"3G", 2147483647},
      // Powers of 1000.
      {"1KB", 1000},
      {"25MB", 25000000},
      {"25mb", 25000000},
      {"2GB", 2000000000},
      {"3GB", 2147483647},
      {"1TB", 2147483647},
      {"+1KB", 1000},
      // Anything else after the digits, or no digits: refused.
      {"12x", 0},
      {"5.9", 0},
      {"5.9M", 0},
      {"1e3", 0},
      {"1e6", 0},
      {"1,000", 0},
      {"1,000,000", 0},
      {"25MBx", 0},
      {"25 M", 0},
      {"25M ", 0},
      {"25B", 0},
      {"B", 0},
      {"M", 0},
      {"KiB", 0},
      {"1Ki", 0},
      {"1iB", 0},
      {"1KBB", 0},
      {"k12", 0},
      {"", 0},
      {"+", 0},
      {"- 5", 0},
      {"-5", 0},
      {"-5K", 0},
      {"--5", 0},
      {"+-5", 0},
  };
  // The input is quoted in the failure message, so that whitespace at either end of a case stays
  // visible.
  for (const Case& c : cases) EXPECT_EQ(parse_part_size(c.text), c.value) << '"' << c.text << '"';
}

TEST(ParseDecimal, ManifestSizesReachBeyond32Bits) {
  // A trailing "\r\n", as at a manifest line's end, is accepted; 5000000000 needs more than 32
  // bits.
  EXPECT_EQ(parse_decimal("5000000000\r\n"), INT64_C(5000000000));
  // Input out of range saturates at the limit of its sign instead of wrapping.
  EXPECT_EQ(parse_decimal("99999999999999999999"), INT64_MAX);
  EXPECT_EQ(parse_decimal("-99999999999999999999"), INT64_MIN);
}

// Unlike parse_part_size, parse_hex keeps what it read before the first character that isn't hex
// ("4FBG" gives 0x4FB), negates modulo 2^32 ("-0x1" gives 0xFFFFFFFF), and saturates at 0xFFFFFFFF
// on overflow of either sign.
TEST(ParseHex, FollowsChecksumLineRules) {
  struct Case {
    const char* text;
    std::uint32_t value;
  } cases[] = {
      {"4FB", 0x4FB},
      {"4fb", 0x4FB},
      {"+4FB", 0x4FB},
      {"0x4FB", 0x4FB},
      {"0X4fb", 0x4FB},
      {" \t4FB", 0x4FB},
      {"-4FB", 0u - 0x4FBu},
      {"-0x1", 0xFFFFFFFF},
      {"FFFFFDE0", 0xFFFFFDE0},
      {"4FBG", 0x4FB},
      {"0xg", 0},
      {"", 0},
      {"zz", 0},
      {"+ 4FB", 0},
      {"100000000", 0xFFFFFFFF},
      {"-100000000", 0xFFFFFFFF},
      {"00000000000000000004FB", 0x4FB},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_hex(c.text), c.value) << '"' << c.text << '"';
}

TEST(FormatNumbers, DecimalAndUnpaddedHex) {
  // 24 bytes hold INT64_MIN's 20 characters plus the terminator.
  char text[24];
  struct Decimal {
    file_size value;
    const char* text;
  } decimals[] = {{0, "0"}, {3, "3"}, {-12, "-12"}, {INT64_C(5000000000), "5000000000"},
                  {INT64_MIN, "-9223372036854775808"}};
  for (const Decimal& d : decimals) {
    // The return value is the count of characters written, without the terminator.
    EXPECT_EQ(format_decimal(text, d.value), static_cast<int>(std::string_view(d.text).size()));
    EXPECT_STREQ(text, d.text);
  }
  struct Hex {
    std::uint32_t value;
    const char* text;
  } hexes[] = {{0, "0"}, {0x4FB, "4FB"}, {0x27C, "27C"}, {0xFFFFFDE0, "FFFFFDE0"}, {0x10, "10"}};
  for (const Hex& h : hexes) {
    // Hex comes out in uppercase with no padding, so 0x10 gives "10".
    format_hex(text, h.value);
    EXPECT_STREQ(text, h.text);
  }
}
