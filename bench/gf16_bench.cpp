// Throughput of the GF(2^16) multiply-add kernels: each variant this
// processor has, on a hot 16 KiB region (the kernel's own speed) and
// streaming over 13 recovery slices of 8 MiB each, as a split with one
// input slice at a time drives it (the memory's speed). The last lines give
// each variant's ratio to the portable reference.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>

#include "gf16.h"
#include "medians.h"

namespace {

// On a line of its own, as the program's regions are.
struct region {
  explicit region(std::size_t size, unsigned seed) : bytes(new_gf16_region(size)) {
    std::mt19937 random(seed);
    for (std::size_t at = 0; at < size; ++at) bytes[at] = static_cast<unsigned char>(random());
  }
  ~region() { delete_gf16_region(bytes); }
  region(const region&) = delete;
  region& operator=(const region&) = delete;
  unsigned char* bytes;
};

void hot_region(benchmark::State& state, gf16_region_kernel kernel) {
  constexpr std::size_t size = 16 << 10;
  region from(size, 1), to(size, 2);
  gf16_factor factor;
  prepare_gf16_factor(&factor, 0x9D2C);
  for (auto _ : state) {
    kernel(to.bytes, from.bytes, size, factor);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}

// One 1 MiB block of input into the same offset of 13 slices 8 MiB apart.
void streaming(benchmark::State& state, gf16_region_kernel kernel) {
  constexpr std::size_t block = 1 << 20, slice = 8 << 20, outputs = 13;
  region from(block, 1), to(slice * outputs, 3);
  gf16_factor factor;
  prepare_gf16_factor(&factor, 0x9D2C);
  std::size_t offset = 0;
  for (auto _ : state) {
    for (std::size_t r = 0; r < outputs; ++r) kernel(to.bytes + r * slice + offset, from.bytes, block, factor);
    offset = (offset + block) % slice;
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(block * outputs));
}

}  // namespace

int main(int argc, char** argv) {
  auto medians = run_for_medians(argc, argv, "5", [] {
    for (const gf16_kernel& kernel : gf16_kernels()) {
      if (!kernel.available()) continue;
      benchmark::RegisterBenchmark((std::string("hot/") + kernel.name).c_str(), hot_region, kernel.run);
      benchmark::RegisterBenchmark((std::string("streaming/") + kernel.name).c_str(), streaming, kernel.run);
    }
  });
  for (const char* way : {"hot/", "streaming/"}) {
    double reference = medians[std::string(way) + "portable"];
    for (const auto& [name, speed] : medians)
      if (name.rfind(way, 0) == 0 && reference > 0)
        std::printf("gf16 %-22s %7.2f GB/s, %5.1fx the reference\n", name.c_str(), speed / 1e9, speed / reference);
  }
  return 0;
}
