// The median throughput of each benchmark over interleaved repetitions, so
// that machine noise falls on every variant alike: the benchmarks' ratios
// are computed from these.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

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

// Runs what is registered (`add` registers more once the flags are read)
// with `repetitions` interleaved; the medians by name.
template <typename Register>
std::map<std::string, double> run_for_medians(int argc, char** argv, const char* repetitions, Register add) {
  std::vector<char*> arguments(argv, argv + argc);
  std::string times = std::string("--benchmark_repetitions=") + repetitions;
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  char aggregates[] = "--benchmark_report_aggregates_only=true";
  arguments.insert(arguments.begin() + 1, {times.data(), interleave, aggregates});
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  add();
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.medians;
}
