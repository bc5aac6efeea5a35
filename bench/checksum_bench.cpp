// Throughput of the part checksum on one hot transfer buffer: the vector
// kernels against the byte-at-a-time reference ("kernel" is the one that
// part_checksum picks on this processor). Repetitions of the two are
// interleaved, so machine noise falls on both; the last line is the ratio of
// their median throughputs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "checksum.h"
#include "medians.h"
#include "split_set.h"

namespace {

const std::vector<unsigned char>& transfer_buffer() {
  static const std::vector<unsigned char> data = [] {
    std::vector<unsigned char> bytes(transfer_buffer_size);
    std::mt19937 random(5);
    for (auto& b : bytes) b = static_cast<unsigned char>(random());
    return bytes;
  }();
  return data;
}

template <std::uint32_t (*checksum)(std::uint32_t, const void*, std::int32_t)>
void sum_transfer_buffer(benchmark::State& state) {
  const auto& data = transfer_buffer();
  for (auto _ : state) {
    std::uint32_t sum = checksum(0, data.data(), transfer_buffer_size);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * transfer_buffer_size);
}

BENCHMARK(sum_transfer_buffer<part_checksum_portable>)->Name("reference");
#if KORVANDE_HAVE_X86_KERNELS
BENCHMARK(sum_transfer_buffer<part_checksum_sse2>)->Name("sse2");
#endif
BENCHMARK(sum_transfer_buffer<part_checksum>)->Name("kernel");

}  // namespace

int main(int argc, char** argv) {
  auto medians = run_for_medians(argc, argv, "9", [] {});
  double reference = medians["reference"];
  for (const char* kernel : {"sse2", "kernel"})
    if (medians.count(kernel) && reference > 0)
      std::printf("checksum %-6s vs reference, hot %d-byte buffer: %6.2f vs %.2f GB/s, ratio %.2f\n", kernel,
                  static_cast<int>(transfer_buffer_size), medians[kernel] / 1e9, reference / 1e9,
                  medians[kernel] / reference);
  return 0;
}
