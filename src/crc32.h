// The CRC-32 of Ethernet and ZIP (reflected polynomial 0xEDB88320), which
// recovery data keeps of every slice. Neither libcrypto nor CNG offers one,
// so it is computed here, eight bytes at a step.
#pragma once

#include <cstddef>
#include <cstdint>

// Continues `crc` (0 for a new one) over `count` bytes.
std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t count);
