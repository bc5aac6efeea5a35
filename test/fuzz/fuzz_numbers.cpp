// The number parsers against small models written from their rules, and the
// formatters read back by the parsers.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "number_text.h"

namespace {

// A broken invariant says which before it ends the run as a crash.
#define require(holds) \
  ((holds) ? (void)0 : (std::fprintf(stderr, "broken: %s (line %d)\n", #holds, __LINE__), std::abort()))

// The whitespace the models skip before a sign or digits.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Gives a digit's value, or -1 for any other byte, including the terminating NUL, which ends the
// digit loop in magnitude().
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Magnitude of the leading digits, saturated at `cap`.
unsigned __int128 magnitude(const char*& p, unsigned base, unsigned __int128 cap) {
  unsigned __int128 value = 0;
  // Base 10 takes only 0-9, and any other base goes through hex_value(). `p` is left on the first
  // non-digit, so the caller reads the unit or checks what follows from there.
  for (int digit; (digit = base == 10 ? (*p >= '0' && *p <= '9' ? *p - '0' : -1) : hex_value(*p)) >= 0; ++p) {
    value = value * base + static_cast<unsigned>(digit);
    // Saturating keeps value * base within 128 bits, since no cap passed here exceeds 2^64.
    if (value > cap) value = cap;
  }
  return value;
}

template <class Signed>
Signed decimal_model(const char* p) {
  const auto most = static_cast<unsigned __int128>(std::numeric_limits<Signed>::max());
  while (is_space(*p)) ++p;
  bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  // A cap one above the maximum lets a negative number reach the minimum. For a 32-bit Signed,
  // "2147483648" clamps to 2147483647, while "-2147483648" and "-99999999999" both give the
  // minimum.
  unsigned __int128 value = magnitude(p, 10, most + 1);
  if (!negative) return static_cast<Signed>(value > most ? most : value);
  // Here the value is at most `most`, so negating it cannot overflow.
  return value == most + 1 ? std::numeric_limits<Signed>::min() : static_cast<Signed>(-static_cast<Signed>(value));
}

std::uint32_t hex_model(const char* p) {
  while (is_space(*p)) ++p;
  bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  // The prefix is skipped only before a hex digit, so "0x" alone reads as 0 and stops at the x.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hex_value(p[2]) >= 0) p += 2;
  unsigned __int128 value = magnitude(p, 16, 0x100000000u);
  if (value > 0xFFFFFFFFu) return 0xFFFFFFFFu;
  auto v = static_cast<std::uint32_t>(value);
  // Too large returns all ones even with a minus; otherwise minus wraps modulo 2^32, so "-1" gives
  // 0xFFFFFFFF.
  return negative ? 0u - v : v;
}

// The part size: digits, then nothing or one unit of a fixed table.
std::int32_t part_size_model(const char* p) {
  while (is_space(*p)) ++p;
  if (*p == '+') ++p;
  if (!(*p >= '0' && *p <= '9')) return 0;
  unsigned __int128 value = magnitude(p, 10, static_cast<unsigned __int128>(1) << 64);
  std::string unit;
  // The unit is the whole remaining text, lowercased, so trailing spaces or junk match no row and
  // give 0.
  for (; *p; ++p) unit.push_back(static_cast<char>(*p >= 'A' && *p <= 'Z' ? *p + ('a' - 'A') : *p));
  const struct {
    const char* text;
    unsigned __int128 factor;
  } units[] = {{"", 1},
               {"k", 1024}, {"m", 1u << 20}, {"g", 1u << 30}, {"t", std::uint64_t{1} << 40},
               {"kib", 1024}, {"mib", 1u << 20}, {"gib", 1u << 30}, {"tib", std::uint64_t{1} << 40},
               {"kb", 1000}, {"mb", 1000000}, {"gb", 1000000000}, {"tb", std::uint64_t{1000000000000}}};
  for (const auto& u : units)
    if (unit == u.text) {
      // With the value capped at 2^64 and factors at most 2^40, the product fits. "3k" gives 3072,
      // and "3gb" clamps to 2147483647.
      unsigned __int128 product = value * u.factor;
      return static_cast<std::int32_t>(product > 2147483647 ? 2147483647 : product);
    }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Bytes after an embedded NUL are never seen by the parsers or the models.
  const std::string text(reinterpret_cast<const char*>(data), size);  // NUL-terminated by c_str
  require(parse_part_size(text.c_str()) == part_size_model(text.c_str()));
  require(parse_decimal(text.c_str()) == decimal_model<file_size>(text.c_str()));
  require(parse_hex(text.c_str()) == hex_model(text.c_str()));

  char out[32];
  // Whatever the parser returned, including clamped extremes, must survive formatting and reading
  // back.
  file_size value = parse_decimal(text.c_str());
  format_decimal(out, value);
  require(parse_decimal(out) == value);
  std::uint32_t checksum = parse_hex(text.c_str());
  format_hex(out, checksum);
  require(parse_hex(out) == checksum);
  return 0;
}
