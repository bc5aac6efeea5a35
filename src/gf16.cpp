/*
 * Provides GF(2^16) arithmetic through exp and log tables built once on first use. It also
 * prepares per-factor tables and runs region multiply-adds through the one kernel chosen from a
 * preference list. prepare_gf16_factor must fill a gf16_factor before any region call reads it.
 * gf16_multiply_add, gf16_multiply_add_many and gf16_multiply_add_rows all use that chosen kernel.
 * Where the kernel lacks a wider entry, the call falls back to repeated calls of a narrower one.
 */
#include "gf16.h"

#include <new>

#include "checksum.h"
#include "kernel_choice.h"

namespace {

struct gf16_tables {
  std::uint16_t exp[2 * gf16_order];  // doubled, so that a sum of two logs needs no reduction
  std::uint32_t log[65536];
  gf16_tables() {
    std::uint32_t value = 1;
    for (std::uint32_t n = 0; n < gf16_order; ++n) {
      exp[n] = exp[n + gf16_order] = static_cast<std::uint16_t>(value);
      log[value] = n;
      // Multiplying by 2 is a shift. When bit 16 comes out, XOR with 0x1100B clears it and reduces
      // modulo the polynomial, so value stays within 16 bits and visits each non-zero value once.
      value <<= 1;
      if (value & 0x10000) value ^= 0x1100B;
    }
    // 0 has no logarithm; the entry is written only so it is defined. gf16_multiply and gf16_power
    // test for 0 before reading it.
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
  // Without this test, log[0] = 0 would make zero act as 1.
  if (a == 0 || b == 0) return 0;
  const gf16_tables& t = tables();
  // Each log is at most 65534, so the sum is at most 131068, still inside the doubled table
  // without a modulo.
  return t.exp[t.log[a] + t.log[b]];
}

std::uint16_t gf16_inverse(std::uint16_t value) {
  const gf16_tables& t = tables();
  // For value 1, log is 0 and the index is 65535, which the doubled table holds as exp[0] = 1;
  // other values index 1 to 65534.
  return t.exp[gf16_order - t.log[value]];
}

std::uint16_t gf16_power(std::uint16_t base, std::uint32_t exponent) {
  // Tested before the base, so 0 to the power 0 gives 1.
  if (exponent == 0) return 1;
  if (base == 0) return 0;
  const gf16_tables& t = tables();
  // A log up to 65534 times an exponent up to 2^32 - 1 overflows 32 bits, so the product is formed
  // in 64 bits before reducing.
  return t.exp[static_cast<std::uint32_t>((std::uint64_t{t.log[base]} * exponent) % gf16_order)];
}

void prepare_gf16_factor(gf16_factor* factor, std::uint16_t value) {
  factor->value = value;
  // Multiplying by `value` is linear over GF(2): each table follows from the
  // products with the sixteen powers of 2, one XOR an entry, which a repair
  // that prepares thousands of factors notices.
  std::uint16_t powers[16];
  for (std::uint32_t bit = 0; bit < 16; ++bit)
    powers[bit] = gf16_multiply(value, static_cast<std::uint16_t>(1u << bit));
  factor->low[0] = factor->high[0] = 0;
  for (std::uint32_t byte = 1; byte < 256; ++byte) {
    std::uint32_t lowest = static_cast<std::uint32_t>(__builtin_ctz(byte));
    // Each entry is the one without its lowest set bit plus that bit's product. For example, byte
    // 6 is low[4] ^ powers[1], and low[4] is powers[2]; high bytes use powers 8 to 15 because they
    // stand for the word byte << 8.
    factor->low[byte] = static_cast<std::uint16_t>(factor->low[byte & (byte - 1)] ^ powers[lowest]);
    factor->high[byte] = static_cast<std::uint16_t>(factor->high[byte & (byte - 1)] ^ powers[lowest + 8]);
  }
  for (std::uint32_t place = 0; place < 4; ++place)
    for (std::uint32_t nibble = 0; nibble < 16; ++nibble) {
      std::uint32_t shifted = nibble << (4 * place);
      // Places 0 and 1 stay below 256 and read the low table; places 2 and 3 read the high one.
      // For example, nibble 0xA at place 3 is 0xA000, read as high[0xA0].
      std::uint16_t product = shifted < 256 ? factor->low[shifted] : factor->high[shifted >> 8];
      factor->nibbles[2 * place][nibble] = static_cast<unsigned char>(product & 0xFF);
      factor->nibbles[2 * place + 1][nibble] = static_cast<unsigned char>(product >> 8);
    }
  // Bit i of an affine transform's result is the parity of its input byte
  // under the matrix's byte 7 - i: the product bit that each input bit
  // (a power of 2 at the low or the high byte) sets.
  for (auto& matrix : factor->affine) matrix = 0;
  for (std::uint32_t bit = 0; bit < 8; ++bit) {
    std::uint16_t from_low = powers[bit], from_high = powers[bit + 8];
    for (std::uint32_t out = 0; out < 8; ++out) {
      // Input bit `bit` sets product bit `out` of value times 2^bit, or 2^(bit + 8) from the high
      // byte. That bit lands in matrix byte 7 - out at position `bit`; the high-product matrices
      // read bits out + 8.
      std::uint64_t place = std::uint64_t{1} << (8 * (7 - out) + bit);
      if (from_low >> out & 1) factor->affine[0] |= place;
      if (from_high >> out & 1) factor->affine[1] |= place;
      if (from_low >> (out + 8) & 1) factor->affine[2] |= place;
      if (from_high >> (out + 8) & 1) factor->affine[3] |= place;
    }
  }
}

void gf16_multiply_add_portable(unsigned char* to, const unsigned char* from, std::size_t bytes,
                                const gf16_factor& factor) {
  // An odd last byte, if any, is left as it is.
  for (std::size_t at = 0; at + 1 < bytes; at += 2) {
    std::uint16_t product = factor.low[from[at]] ^ factor.high[from[at + 1]];
    to[at] = static_cast<unsigned char>(to[at] ^ (product & 0xFF));
    to[at + 1] = static_cast<unsigned char>(to[at + 1] ^ (product >> 8));
  }
}

namespace {

// The kernels in the order they are preferred; the first this processor
// has is the one gf16_multiply_add runs.
const gf16_kernel kernels[] = {
#if KORVANDE_HAVE_GF16_AVX2 && KORVANDE_HAVE_X86_KERNELS
    {"gfni-avx512", gf16_multiply_add_gfni_avx512, [] { return cpu_has_avx512bw() && cpu_has_gfni(); },
     gf16_multiply_add_many_gfni_avx512, gf16_multiply_add_rows_gfni_avx512},
    {"avx512", gf16_multiply_add_avx512, cpu_has_avx512bw, nullptr},
    {"gfni-avx2", gf16_multiply_add_gfni_avx2, [] { return cpu_has_avx2() && cpu_has_gfni(); },
     gf16_multiply_add_many_gfni_avx2},
    {"avx2", gf16_multiply_add_avx2, cpu_has_avx2, nullptr},
    {"ssse3", gf16_multiply_add_ssse3, [] { return __builtin_cpu_supports("ssse3") != 0; }, nullptr},
#endif
    {"portable", gf16_multiply_add_portable, [] { return true; }, nullptr},
};

// Asked of the processor once.
const gf16_kernel& kernel() {
  static const gf16_kernel& chosen = choose_kernel(std::span<const gf16_kernel>(kernels), "KORVANDE_GF16_KERNEL");
  return chosen;
}

}  // namespace

const char* gf16_kernel_name() { return kernel().name; }

std::span<const gf16_kernel> gf16_kernels() { return kernels; }

unsigned char* new_gf16_region(std::size_t bytes) {
  // A zero size is rounded up to one byte, so an empty region still gets its own pointer. With
  // nothrow, failure gives null instead of an exception.
  return static_cast<unsigned char*>(::operator new[](bytes ? bytes : 1, std::align_val_t{gf16_line}, std::nothrow));
}

// It must be released with the same alignment it was allocated with.
void delete_gf16_region(unsigned char* region) { ::operator delete[](region, std::align_val_t{gf16_line}); }

#if KORVANDE_HAVE_GF16_AVX2
bool cpu_has_avx512bw() {
  // Both features are required and are asked of the processor once.
  static const bool has = __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512f");
  return has;
}

bool cpu_has_gfni() {
  static const bool has = __builtin_cpu_supports("gfni");
  return has;
}
#endif

void gf16_multiply_add(unsigned char* to, const unsigned char* from, std::size_t bytes, const gf16_factor& factor) {
  kernel().run(to, from, bytes, factor);
}

void gf16_multiply_add_many(unsigned char* to, const unsigned char* const* froms, const gf16_factor* const* factors,
                            std::size_t count, std::size_t bytes) {
  const gf16_kernel& chosen = kernel();
  if (chosen.many) {
    chosen.many(to, froms, factors, count, bytes);
    return;
  }
  // Without a many kernel, `to` is loaded and stored once per region instead of once for all.
  for (std::size_t at = 0; at < count; ++at) chosen.run(to, froms[at], bytes, *factors[at]);
}

void gf16_multiply_add_rows(unsigned char* to, std::size_t pitch, std::size_t rows, const unsigned char* const* froms,
                            const gf16_factor* factors, std::size_t count, std::size_t bytes) {
  const gf16_kernel& chosen = kernel();
  if (chosen.rows) {
    chosen.rows(to, pitch, rows, froms, factors, count, bytes);
    return;
  }
  constexpr std::size_t most = 64;
  const gf16_factor* each[most];
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t first = 0; first < count; first += most) {
      std::size_t now = count - first < most ? count - first : most;
      // Factors are laid out region by region, with one entry per row. For example, with 3 rows,
      // region 2 for row 1 is factors[7]. Regions go in batches of at most 64 to fit `each`: a
      // count of 150 gives batches of 64, 64 and 22 for every row.
      for (std::size_t k = 0; k < now; ++k) each[k] = &factors[(first + k) * rows + r];
      gf16_multiply_add_many(to + r * pitch, froms + first, each, now, bytes);
    }
}
