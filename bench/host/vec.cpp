// Growable buffers: pushing 10 M u64 one at a time into a new buffer (no
// reservation, so the growth policy is part of the cost), against
// std::vector.
#include <cstdint>
#include <vector>

#include "ratio.hpp"
#include "vesk/alloc/vec.hpp"

namespace {
constexpr std::uint64_t N = 10'000'000;

void push_vesk(benchmark::State& st) {
  for (auto _ : st) {
    vesk::alloc::Vec<std::uint64_t> v;
    for (std::uint64_t i = 0; i < N; ++i) v.push(i);
    benchmark::DoNotOptimize(v.as_ptr());
  }
  st.SetItemsProcessed(st.iterations() * N);
}
void push_std(benchmark::State& st) {
  for (auto _ : st) {
    std::vector<std::uint64_t> v;
    for (std::uint64_t i = 0; i < N; ++i) v.push_back(i);
    benchmark::DoNotOptimize(v.data());
  }
  st.SetItemsProcessed(st.iterations() * N);
}
}  // namespace

BENCHMARK(push_vesk)->Name("push 10M u64/vesk")->Unit(benchmark::kMillisecond);
BENCHMARK(push_std)->Name("push 10M u64/std::vector")->Unit(benchmark::kMillisecond);

VESK_BENCH_MAIN()
