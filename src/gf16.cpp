#include "gf16.h"

#include <cstdlib>
#include <string_view>

#include "checksum.h"

namespace {

struct gf16_tables {
  std::uint16_t exp[2 * gf16_order];  // doubled, so that a sum of two logs needs no reduction
  std::uint32_t log[65536];
  gf16_tables() {
    std::uint32_t value = 1;
    for (std::uint32_t n = 0; n < gf16_order; ++n) {
      exp[n] = exp[n + gf16_order] = static_cast<std::uint16_t>(value);
      log[value] = n;
      value <<= 1;
      if (value & 0x10000) value ^= 0x1100B;
    }
    log[0] = 0;
  }
};

const gf16_tables& tables() {
  static const gf16_tables built;
  return built;
}

}  // namespace

std::uint16_t gf16_exp(std::uint32_t exponent) { return tables().exp[exponent % gf16_order]; }

std::uint32_t gf16_log(std::uint16_t value) { return tables().log[value]; }

std::uint16_t gf16_multiply(std::uint16_t a, std::uint16_t b) {
  if (a == 0 || b == 0) return 0;
  const gf16_tables& t = tables();
  return t.exp[t.log[a] + t.log[b]];
}

std::uint16_t gf16_inverse(std::uint16_t value) {
  const gf16_tables& t = tables();
  return t.exp[gf16_order - t.log[value]];
}

std::uint16_t gf16_power(std::uint16_t base, std::uint32_t exponent) {
  if (exponent == 0) return 1;
  if (base == 0) return 0;
  const gf16_tables& t = tables();
  return t.exp[static_cast<std::uint32_t>((std::uint64_t{t.log[base]} * exponent) % gf16_order)];
}

void prepare_gf16_factor(gf16_factor* factor, std::uint16_t value) {
  factor->value = value;
  for (std::uint32_t byte = 0; byte < 256; ++byte) {
    factor->low[byte] = gf16_multiply(value, static_cast<std::uint16_t>(byte));
    factor->high[byte] = gf16_multiply(value, static_cast<std::uint16_t>(byte << 8));
  }
  for (std::uint32_t place = 0; place < 4; ++place)
    for (std::uint32_t nibble = 0; nibble < 16; ++nibble) {
      std::uint16_t product = gf16_multiply(value, static_cast<std::uint16_t>(nibble << (4 * place)));
      factor->nibbles[2 * place][nibble] = static_cast<unsigned char>(product & 0xFF);
      factor->nibbles[2 * place + 1][nibble] = static_cast<unsigned char>(product >> 8);
    }
}

void gf16_multiply_add_portable(unsigned char* to, const unsigned char* from, std::size_t bytes,
                                const gf16_factor& factor) {
  for (std::size_t at = 0; at + 1 < bytes; at += 2) {
    std::uint16_t product = factor.low[from[at]] ^ factor.high[from[at + 1]];
    to[at] = static_cast<unsigned char>(to[at] ^ (product & 0xFF));
    to[at + 1] = static_cast<unsigned char>(to[at + 1] ^ (product >> 8));
  }
}

namespace {

using region_kernel = void (*)(unsigned char*, const unsigned char*, std::size_t, const gf16_factor&);

struct chosen_kernel {
  region_kernel run;
  const char* name;
};

// Asked of the processor once.
const chosen_kernel& kernel() {
  static const chosen_kernel chosen = [] {
#if KORVANDE_HAVE_GF16_AVX2 && KORVANDE_HAVE_X86_KERNELS
    // KORVANDE_GF16_KERNEL names a lower one, to measure what a processor
    // without the higher ones would get.
    const char* asked = std::getenv("KORVANDE_GF16_KERNEL");
    std::string_view wanted = asked ? asked : "";
    if (cpu_has_avx512bw() && (wanted.empty() || wanted == "avx512"))
      return chosen_kernel{gf16_multiply_add_avx512, "avx512"};
    if (cpu_has_avx2() && wanted != "portable") return chosen_kernel{gf16_multiply_add_avx2, "avx2"};
#endif
    return chosen_kernel{gf16_multiply_add_portable, "portable"};
  }();
  return chosen;
}

}  // namespace

const char* gf16_kernel_name() { return kernel().name; }

#if KORVANDE_HAVE_GF16_AVX2
bool cpu_has_avx512bw() {
  static const bool has = __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512f");
  return has;
}
#endif

void gf16_multiply_add(unsigned char* to, const unsigned char* from, std::size_t bytes, const gf16_factor& factor) {
  kernel().run(to, from, bytes, factor);
}
