// The CRC-32 of Ethernet and ZIP (reflected polynomial 0xEDB88320), which
// recovery data keeps of every slice. Neither libcrypto nor CNG offers one,
// so it is computed here, eight bytes at a step.
#pragma once

#include <cstddef>
#include <cstdint>

// Continues `crc` (0 for a new one) over `count` bytes: the fastest way
// this processor has.
std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t count);

// The table, eight bytes a step: the reference the others must match.
std::uint32_t crc32_update_table(std::uint32_t crc, const void* data, std::size_t count);

#if defined(__x86_64__)
#define KORVANDE_HAVE_CRC32_PCLMUL 1
std::uint32_t crc32_update_pclmul(std::uint32_t crc, const void* data, std::size_t count);
bool cpu_has_pclmul();
#else
#define KORVANDE_HAVE_CRC32_PCLMUL 0
#endif
