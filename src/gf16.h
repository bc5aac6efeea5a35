// Arithmetic in GF(2^16) with the generator polynomial 0x1100B, the field
// that recovery data is computed in: a 16-bit word is a polynomial over
// GF(2), addition is XOR, and 2 generates every non-zero element.
//
// The work is in gf16_multiply_add over whole regions: every word of a
// slice times one factor, added into a recovery slice. The portable kernel
// looks each word up in two tables (one per byte); faster ones may be put
// beside it behind the same call, as the checksum's are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr std::uint32_t gf16_order = 65535;  // the non-zero elements

// 2 raised to `exponent` (any value; the powers repeat every 65535).
std::uint16_t gf16_exp(std::uint32_t exponent);
// The exponent that raises 2 to `value`; `value` must not be 0.
std::uint32_t gf16_log(std::uint16_t value);
std::uint16_t gf16_multiply(std::uint16_t a, std::uint16_t b);
// `value` must not be 0.
std::uint16_t gf16_inverse(std::uint16_t value);
std::uint16_t gf16_power(std::uint16_t base, std::uint32_t exponent);

// One factor prepared for the region kernels: its products with every low
// byte and every high byte of a word (the portable kernel), and with every
// nibble at each of a word's four places, as low and high product bytes
// (the vector kernels' 16-entry shuffle tables: nibble place i, byte b in
// row 2 * i + b).
struct gf16_factor {
  std::uint16_t value;
  std::uint16_t low[256];
  std::uint16_t high[256];
  alignas(16) unsigned char nibbles[8][16];
  // The GFNI kernels' GF(2) matrices: low byte to low product byte, high to
  // low, low to high, high to high.
  std::uint64_t affine[4];
};
void prepare_gf16_factor(gf16_factor* factor, std::uint16_t value);

// to[i] ^= factor * from[i] for every 16-bit little-endian word of the
// `bytes` (even) bytes of both regions.
void gf16_multiply_add(unsigned char* to, const unsigned char* from, std::size_t bytes, const gf16_factor& factor);

// The reference that every faster kernel must match, word by word.
void gf16_multiply_add_portable(unsigned char* to, const unsigned char* from, std::size_t bytes,
                                const gf16_factor& factor);

// Several regions into one, by the kernel gf16_multiply_add runs.
void gf16_multiply_add_many(unsigned char* to, const unsigned char* const* froms, const gf16_factor* const* factors,
                            std::size_t count, std::size_t bytes);

// Several regions into each of several (see gf16_rows_kernel), by the
// kernel gf16_multiply_add runs.
void gf16_multiply_add_rows(unsigned char* to, std::size_t pitch, std::size_t rows, const unsigned char* const* froms,
                            const gf16_factor* factors, std::size_t count, std::size_t bytes);

// Regions on 64-byte lines, which the vector kernels take fastest (a load
// across two lines costs two): null where memory ran out.
inline constexpr std::size_t gf16_line = 64;
unsigned char* new_gf16_region(std::size_t bytes);
void delete_gf16_region(unsigned char* region);  // null is allowed
inline std::size_t gf16_round_to_line(std::size_t bytes) { return (bytes + gf16_line - 1) & ~(gf16_line - 1); }

// Which kernel gf16_multiply_add runs: the fastest this processor has.
const char* gf16_kernel_name();

using gf16_region_kernel = void (*)(unsigned char* to, const unsigned char* from, std::size_t bytes,
                                    const gf16_factor& factor);
// to ^= the sum of factors[k] * froms[k] over `count` regions of `bytes`
// each: every stretch of `to` loaded and stored once rather than once a
// region.
using gf16_many_kernel = void (*)(unsigned char* to, const unsigned char* const* froms,
                                  const gf16_factor* const* factors, std::size_t count, std::size_t bytes);
// Row r of `rows`, at to + r * pitch, ^= the sum of factors[k * rows + r] *
// froms[k] over `count` regions: each stretch of every input loaded once for
// all the rows.
using gf16_rows_kernel = void (*)(unsigned char* to, std::size_t pitch, std::size_t rows,
                                  const unsigned char* const* froms, const gf16_factor* factors, std::size_t count,
                                  std::size_t bytes);
struct gf16_kernel {
  const char* name;
  gf16_region_kernel run;
  bool (*available)();      // on this processor
  gf16_many_kernel many;    // null: one region at a time, by `run`
  gf16_rows_kernel rows = nullptr;  // null: one row at a time, by `many`
};
// Every kernel built in, the preferred first, for the tests and benchmarks.
std::span<const gf16_kernel> gf16_kernels();

#if defined(__x86_64__)
#define KORVANDE_HAVE_GF16_AVX2 1
// Shuffles of nibble tables, 64 bytes at a time; the tail goes to the
// reference.
void gf16_multiply_add_avx2(unsigned char* to, const unsigned char* from, std::size_t bytes,
                            const gf16_factor& factor);
// The same on 512-bit vectors (AVX-512BW), 128 bytes at a time.
void gf16_multiply_add_avx512(unsigned char* to, const unsigned char* from, std::size_t bytes,
                              const gf16_factor& factor);
// Affine transforms (GFNI) in place of the nibble tables, on 256-bit and
// 512-bit vectors.
void gf16_multiply_add_gfni_avx2(unsigned char* to, const unsigned char* from, std::size_t bytes,
                                 const gf16_factor& factor);
void gf16_multiply_add_gfni_avx512(unsigned char* to, const unsigned char* from, std::size_t bytes,
                                   const gf16_factor& factor);
void gf16_multiply_add_many_gfni_avx2(unsigned char* to, const unsigned char* const* froms,
                                      const gf16_factor* const* factors, std::size_t count, std::size_t bytes);
void gf16_multiply_add_many_gfni_avx512(unsigned char* to, const unsigned char* const* froms,
                                        const gf16_factor* const* factors, std::size_t count, std::size_t bytes);
void gf16_multiply_add_rows_gfni_avx512(unsigned char* to, std::size_t pitch, std::size_t rows,
                                        const unsigned char* const* froms, const gf16_factor* factors,
                                        std::size_t count, std::size_t bytes);
// The nibble tables on 128-bit vectors.
void gf16_multiply_add_ssse3(unsigned char* to, const unsigned char* from, std::size_t bytes,
                             const gf16_factor& factor);
bool cpu_has_avx512bw();
bool cpu_has_gfni();
#else
#define KORVANDE_HAVE_GF16_AVX2 0
#endif
