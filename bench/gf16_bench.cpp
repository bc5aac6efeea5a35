// Throughput of the GF(2^16) multiply-add kernels: each variant this
// processor has, on a hot 16 KiB region (the kernel's own speed) and
// streaming over 13 recovery slices of 8 MiB each, as a split with one
// input slice at a time drives it (the memory's speed). The last lines give
// each variant's ratio to the portable reference.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "gf16.h"

namespace {

std::vector<unsigned char> random_bytes(std::size_t size, unsigned seed) {
  std::vector<unsigned char> bytes(size);
  std::mt19937 random(seed);
  for (auto& b : bytes) b = static_cast<unsigned char>(random());
  return bytes;
}

template <void (*kernel)(unsigned char*, const unsigned char*, std::size_t, const gf16_factor&)>
void hot_region(benchmark::State& state) {
  constexpr std::size_t size = 16 << 10;
  auto from = random_bytes(size, 1), to = random_bytes(size, 2);
  gf16_factor factor;
  prepare_gf16_factor(&factor, 0x9D2C);
  for (auto _ : state) {
    kernel(to.data(), from.data(), size, factor);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}

// One 1 MiB block of input into the same offset of 13 slices 8 MiB apart.
template <void (*kernel)(unsigned char*, const unsigned char*, std::size_t, const gf16_factor&)>
void streaming(benchmark::State& state) {
  constexpr std::size_t block = 1 << 20, slice = 8 << 20, outputs = 13;
  auto from = random_bytes(block, 1);
  std::vector<unsigned char> to(slice * outputs, 1);
  gf16_factor factor;
  prepare_gf16_factor(&factor, 0x9D2C);
  std::size_t offset = 0;
  for (auto _ : state) {
    for (std::size_t r = 0; r < outputs; ++r) kernel(to.data() + r * slice + offset, from.data(), block, factor);
    offset = (offset + block) % slice;
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(block * outputs));
}

#define KERNEL_BENCHMARKS(function, name)                 \
  BENCHMARK(hot_region<function>)->Name("hot/" name);     \
  BENCHMARK(streaming<function>)->Name("streaming/" name);

KERNEL_BENCHMARKS(gf16_multiply_add_portable, "portable")
#if KORVANDE_HAVE_GF16_AVX2
KERNEL_BENCHMARKS(gf16_multiply_add_avx2, "avx2")
KERNEL_BENCHMARKS(gf16_multiply_add_avx512, "avx512")
#endif

class MedianReporter : public benchmark::ConsoleReporter {
 public:
  MedianReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs)
      if (run.aggregate_name == "median") medians[run.run_name.function_name] = run.counters.at("bytes_per_second");
  }
  std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> arguments(argv, argv + argc);
  char repetitions[] = "--benchmark_repetitions=5";
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  char aggregates[] = "--benchmark_report_aggregates_only=true";
  arguments.insert(arguments.begin() + 1, {repetitions, interleave, aggregates});
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const char* way : {"hot/", "streaming/"}) {
    double reference = reporter.medians[std::string(way) + "portable"];
    for (const auto& [name, speed] : reporter.medians)
      if (name.rfind(way, 0) == 0 && reference > 0)
        std::printf("gf16 %-22s %7.2f GB/s, %5.1fx the reference\n", name.c_str(), speed / 1e9, speed / reference);
  }
  return 0;
}
