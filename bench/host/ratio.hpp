// Google Benchmark main for host benchmarks: runs the registered benchmarks in
// rounds, then prints each library case next to its peers as ratios.
//
// Naming: "<case>/vesk" is the library; "<case>/<peer>" are the peers of the
// same case, e.g. "u64 {}/vesk", "u64 {}/fmt", "u64 {}/to_chars". Put
// VESK_BENCH_MAIN() at the end of the benchmark file.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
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
        rows.push_back({r.benchmark_name(), r.GetAdjustedCPUTime()});
  }
};

// Pairs "<case>/vesk" with every "<case>/<peer>" of the same collection.
template <class F>
void each_pair(const Collect& c, F f) {
  for (const auto& r : c.rows) {
    auto slash = r.name.rfind('/');
    if (slash == std::string::npos || r.name.substr(slash + 1) != "vesk") continue;
    std::string base = r.name.substr(0, slash);
    for (const auto& p : c.rows) {
      auto ps = p.name.rfind('/');
      if (ps == std::string::npos || p.name.substr(0, ps) != base || p.name.substr(ps + 1) == "vesk") continue;
      f(base, p.name.substr(ps + 1), r.ns, p.ns);
    }
  }
}

inline void print_ratios(const Collect& c) {
  std::printf("\n%-40s %-16s %12s %12s %8s\n", "case", "peer", "vesk ns", "peer ns", "ratio");
  each_pair(c, [](const std::string& base, const std::string& peer, double v, double p) {
    std::printf("%-40s %-16s %12.2f %12.2f %8.3f\n", base.c_str(), peer.c_str(), v, p, v / p);
  });
}

// The machines are shared: the figures are CPU time (the time a case spends
// preempted by other work is not its own), and the whole suite runs several
// rounds (VESK_BENCH_ROUNDS, default 3), so the library and its peers
// alternate in time. Each case keeps
// its best time; the range is that of the ratios measured within one round.
inline int run_rounds() {
  int rounds = 3;
  if (const char* e = std::getenv("VESK_BENCH_ROUNDS")) rounds = std::atoi(e) > 0 ? std::atoi(e) : 1;
  Collect best;
  struct Range {
    std::string key;
    double lo, hi;
  };
  std::vector<Range> ranges;
  for (int round = 0; round < rounds; ++round) {
    Collect c;
    benchmark::RunSpecifiedBenchmarks(&c);
    for (const auto& r : c.rows) {
      bool seen = false;
      for (auto& b : best.rows)
        if (b.name == r.name) {
          seen = true;
          if (r.ns < b.ns) b.ns = r.ns;
        }
      if (!seen) best.rows.push_back(r);
    }
    each_pair(c, [&](const std::string& base, const std::string& peer, double v, double p) {
      std::string key = base + "\t" + peer;
      for (auto& g : ranges)
        if (g.key == key) {
          if (v / p < g.lo) g.lo = v / p;
          if (v / p > g.hi) g.hi = v / p;
          return;
        }
      ranges.push_back({key, v / p, v / p});
    });
  }
  std::printf("\nbest of %d rounds; range of the per-round ratios:\n", rounds);
  std::printf("%-40s %-16s %12s %12s %8s %15s\n", "case", "peer", "vesk ns", "peer ns", "ratio", "range");
  each_pair(best, [&](const std::string& base, const std::string& peer, double v, double p) {
    double lo = 0, hi = 0;
    for (auto& g : ranges)
      if (g.key == base + "\t" + peer) lo = g.lo, hi = g.hi;
    std::printf("%-40s %-16s %12.2f %12.2f %8.3f %7.3f-%-7.3f\n", base.c_str(), peer.c_str(), v, p, v / p, lo, hi);
  });
  return 0;
}

}  // namespace vesk_bench

#define VESK_BENCH_MAIN()                        \
  int main(int argc, char** argv) {              \
    benchmark::Initialize(&argc, argv);          \
    int rc = vesk_bench::run_rounds();           \
    benchmark::Shutdown();                       \
    return rc;                                   \
  }
