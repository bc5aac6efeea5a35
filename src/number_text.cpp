/*
 * Turns text from the command line, the manifest and the console into numbers, and numbers back
 * into text. The parsers never fail. Each one skips leading white space, takes what digits there
 * are, and sticks at the end of its range instead of overflowing. The formatters write digits and
 * a NUL into the caller's buffer. Decimal parsing builds the magnitude in an unsigned type, so the
 * most negative value can still be reached. The part-size parser also reads a unit suffix and
 * multiplies in 32-bit steps.
 */
#include "number_text.h"

#include <limits>
#include <type_traits>

static bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

static int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Accumulates the magnitude in the unsigned type and saturates there, so the
// only division is by constants worked out at compile time.
template <class Signed>
static Signed parse_signed_decimal(const char* text) {
  using Unsigned = std::make_unsigned_t<Signed>;
  // most + 1 is the magnitude of the signed minimum (for example 2^63 for a 64-bit type), which
  // the unsigned type can hold but the signed one cannot.
  constexpr Unsigned most = static_cast<Unsigned>(std::numeric_limits<Signed>::max());
  while (is_space(*text)) ++text;
  bool negative = *text == '-';
  if (*text == '+' || *text == '-') ++text;
  const Unsigned limit = negative ? most + 1 : most;
  Unsigned value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    Unsigned digit = static_cast<Unsigned>(*text - '0');
    // value * 10 + digit exceeds limit exactly when value > (limit - digit) / 10. For example,
    // with limit 2147483647 and digit 8 the bound is 214748363, so a value of 214748364 sticks at
    // the limit.
    if (value > (limit - digit) / 10)  // limit - digit never wraps: limit >= 9
      value = limit;
    else
      value = value * 10 + digit;
  }
  if (!negative) return static_cast<Signed>(value);
  // The minimum is returned directly, because negating most + 1 as Signed would overflow.
  return value == most + 1 ? std::numeric_limits<Signed>::min() : -static_cast<Signed>(value);
}

file_size parse_decimal(const char* text) { return parse_signed_decimal<file_size>(text); }

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; }

// The power of a unit's letter, K = 1 to T = 4; 0 for any other.
int unit_power(char letter) {
  switch (upper(letter)) {
    case 'K': return 1;
    case 'M': return 2;
    case 'G': return 3;
    case 'T': return 4;
    default: return 0;
  }
}

}  // namespace

std::int32_t parse_part_size(const char* text) {
  constexpr std::uint32_t most = 2147483647;
  while (is_space(*text)) ++text;
  if (*text == '+') ++text;
  // No digit after the optional "+" gives 0 at once, so "-5" and "" both come out 0.
  if (*text < '0' || *text > '9') return 0;
  std::uint32_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    auto digit = static_cast<std::uint32_t>(*text - '0');
    value = value > (most - digit) / 10 ? most : value * 10 + digit;
  }
  int power = 0;
  std::uint32_t base = 1024;
  if (*text != '\0') {
    power = unit_power(*text++);
    if (power == 0) return 0;
    // After the unit letter, "B" switches to powers of 1000 and "iB" keeps 1024. Anything else
    // left over reaches the check below and gives 0.
    if (upper(text[0]) == 'B') {
      base = 1000;
      ++text;
    } else if (upper(text[0]) == 'I' && upper(text[1]) == 'B') {
      text += 2;
    }
    if (*text != '\0') return 0;
  }
  // 32-bit steps with a constant divisor keep 64-bit division out of DOS.
  for (; power > 0; --power) value = value > most / base ? most : value * base;
  return static_cast<std::int32_t>(value);
}

std::uint32_t parse_hex(const char* text) {
  while (is_space(*text)) ++text;
  bool negative = *text == '-';
  if (*text == '+' || *text == '-') ++text;
  // 0x is skipped only when a hex digit follows it, so "0x" alone reads as the single digit 0.
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && hex_digit_value(text[2]) >= 0)
    text += 2;
  std::uint32_t value = 0;
  for (int digit; (digit = hex_digit_value(*text)) >= 0; ++text) {
    // Any value above 0x0FFFFFFF would lose bits in the shift, so the ninth significant digit
    // saturates. Leading zeros never trigger this, since the value stays 0.
    if (value > 0x0FFFFFFFu) return 0xFFFFFFFFu;  // saturated, whatever the sign
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  return negative ? 0u - value : value;
}

int format_decimal(char* out, file_size value) {
  using Unsigned = std::make_unsigned_t<file_size>;
  // The magnitude is negated in the unsigned type, so the most negative file_size does not
  // overflow.
  Unsigned magnitude = value < 0 ? 0 - static_cast<Unsigned>(value) : static_cast<Unsigned>(value);
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  int length = 0;
  if (value < 0) out[length++] = '-';
  while (count > 0) out[length++] = digits[--count];
  out[length] = '\0';
  return length;
}

int format_hex(char* out, std::uint32_t value) {
  static const char hex_digits[] = "0123456789ABCDEF";
  int count = 1;
  while (count < 8 && (value >> (4 * count)) != 0) ++count;
  for (int i = 0; i < count; ++i) out[i] = hex_digits[(value >> (4 * (count - 1 - i))) & 0xF];
  out[count] = '\0';
  return count;
}
