// Throughput of MD5, in bytes hashed per second on one processor: one
// stream alone, two stepped together (the part's and its slice's), and
// sixteen streams of 512 KiB through each lanes kernel this processor has,
// as the slices of a staged group go. The last lines give each way's ratio
// to one stream alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "md5.h"
#include "medians.h"

namespace {

constexpr std::size_t stream_size = 512 << 10;
constexpr int streams = 16;

std::vector<unsigned char> random_streams() {
  std::vector<unsigned char> bytes(stream_size * streams);
  std::mt19937 random(5);
  for (auto& byte : bytes) byte = static_cast<unsigned char>(random());
  return bytes;
}

void one_stream(benchmark::State& state) {
  auto bytes = random_streams();
  md5_state md5;
  start_md5(&md5);
  for (auto _ : state) {
    add_md5(&md5, bytes.data(), stream_size);
    benchmark::DoNotOptimize(md5.words[0]);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stream_size));
}

void two_streams(benchmark::State& state) {
  auto bytes = random_streams();
  md5_state first, second;
  start_md5(&first);
  start_md5(&second);
  for (auto _ : state) {
    add_md5_to_each(&first, bytes.data(), &second, bytes.data() + stream_size, stream_size);
    benchmark::DoNotOptimize(first.words[0]);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(2 * stream_size));
}

void lanes(benchmark::State& state, const md5_lanes_kernel* kernel) {
  auto bytes = random_streams();
  md5_state states[streams];
  md5_state* pointers[streams];
  const unsigned char* from[streams];
  for (int l = 0; l < streams; ++l) {
    start_md5(&states[l]);
    pointers[l] = &states[l];
    from[l] = bytes.data() + static_cast<std::size_t>(l) * stream_size;
  }
  for (auto _ : state) {
    add_md5_to_lanes(pointers, from, streams, stream_size, kernel);
    benchmark::DoNotOptimize(states[0].words[0]);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(streams * stream_size));
}

}  // namespace

int main(int argc, char** argv) {
  auto medians = run_for_medians(argc, argv, "5", [] {
    benchmark::RegisterBenchmark("md5/one stream", one_stream);
    benchmark::RegisterBenchmark("md5/two streams", two_streams);
    for (const md5_lanes_kernel& kernel : md5_lanes_kernels())
      if (kernel.available())
        benchmark::RegisterBenchmark((std::string("md5/16 lanes, ") + kernel.name).c_str(), lanes, &kernel);
  });
  double reference = medians["md5/one stream"];
  for (const auto& [name, speed] : medians)
    if (reference > 0)
      std::printf("%-26s %7.2f GB/s, %5.2fx one stream\n", name.c_str(), speed / 1e9, speed / reference);
  return 0;
}
