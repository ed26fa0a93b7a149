// Google Benchmark main for host benchmarks: runs the registered benchmarks,
// then prints each library case next to its peers as ratios.
//
// Naming: "<case>/vesk" is the library; "<case>/<peer>" are the peers of the
// same case, e.g. "u64 {}/vesk", "u64 {}/fmt", "u64 {}/to_chars". Put
// VESK_BENCH_MAIN() at the end of the benchmark file.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace vesk_bench {

class Collect : public benchmark::ConsoleReporter {
 public:
  struct Row {
    std::string name;
    double ns;
  };
  std::vector<Row> rows;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && r.error_occurred == false)
        rows.push_back({r.benchmark_name(), r.GetAdjustedRealTime()});
  }
};

inline void print_ratios(const Collect& c) {
  std::printf("\n%-40s %-16s %12s %12s %8s\n", "case", "peer", "vesk ns", "peer ns", "ratio");
  for (const auto& r : c.rows) {
    auto slash = r.name.rfind('/');
    if (slash == std::string::npos || r.name.substr(slash + 1) != "vesk") continue;
    std::string base = r.name.substr(0, slash);
    for (const auto& p : c.rows) {
      auto ps = p.name.rfind('/');
      if (ps == std::string::npos || p.name.substr(0, ps) != base || p.name.substr(ps + 1) == "vesk") continue;
      std::printf("%-40s %-16s %12.2f %12.2f %8.3f\n", base.c_str(), p.name.substr(ps + 1).c_str(), r.ns, p.ns,
                  r.ns / p.ns);
    }
  }
}

}  // namespace vesk_bench

#define VESK_BENCH_MAIN()                        \
  int main(int argc, char** argv) {              \
    benchmark::Initialize(&argc, argv);          \
    vesk_bench::Collect collect;                 \
    benchmark::RunSpecifiedBenchmarks(&collect); \
    vesk_bench::print_ratios(collect);           \
    benchmark::Shutdown();                       \
    return 0;                                    \
  }
