/*
 * Computes the checksum byte by byte as the reference, sends part_checksum to the AVX2 or SSE2
 * kernel where x86 kernels are built, and formats a sum as eight hex digits.
 */
#include "checksum.h"

#include "number_text.h"

std::uint32_t part_checksum_portable(std::uint32_t sum, const void* block, std::int32_t length) {
  auto* bytes = static_cast<const std::uint8_t*>(block);
  for (std::int32_t i = 0; i < length; ++i) {
    // Byte 0x80 becomes -128, XOR gives 0xFD9F, which is -609, so the sum gains 0xFFFFFD9F, that
    // is, loses 609.
    auto widened = static_cast<std::int16_t>(static_cast<std::int8_t>(bytes[i]));
    auto term = static_cast<std::int16_t>(widened ^ 0x021F);
    sum += static_cast<std::uint32_t>(static_cast<std::int32_t>(term));
  }
  return sum;
}

// The one place that picks a kernel.
std::uint32_t part_checksum(std::uint32_t sum, const void* block, std::int32_t length) {
#if KORVANDE_HAVE_X86_KERNELS
  return cpu_has_avx2() ? part_checksum_avx2(sum, block, length) : part_checksum_sse2(sum, block, length);
#else
  return part_checksum_portable(sum, block, length);
#endif
}

char* format_check_text(std::uint32_t checksum, char* text) {
  char digits[9];
  int count = format_hex(digits, checksum);
  for (int i = 0; i < 8; ++i) text[i] = i < 8 - count ? '0' : digits[i - (8 - count)];
  text[8] = '\0';
  return text;
}
