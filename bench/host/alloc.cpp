// The heap layer's front end over the host allocator, against calling
// malloc/free directly.
#include <cstdlib>

#include "ratio.hpp"
#include "vesk/alloc/alloc.hpp"

using vesk::alloc::Global;
using vesk::alloc::Layout;

// Times one allocate and free pair per iteration at 32 and 1024 bytes, through the heap layer and
// through malloc. The pointer or result passes through DoNotOptimize between the two calls, as the
// compiler may drop a pair whose result nobody sees.
template <vesk::usize N>
static void alloc_vesk(benchmark::State& st) {
  Layout l = Layout::from_size_align_unchecked(N, 8);
  for (auto _ : st) {
    auto b = Global::allocate(l);
    benchmark::DoNotOptimize(b);
    Global::deallocate(b.unwrap_unchecked().ptr, l);
  }
}
template <vesk::usize N>
static void alloc_malloc(benchmark::State& st) {
  for (auto _ : st) {
    void* p = std::malloc(N);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}
BENCHMARK(alloc_vesk<32>)->Name("alloc+free 32/vesk");
BENCHMARK(alloc_malloc<32>)->Name("alloc+free 32/malloc");
BENCHMARK(alloc_vesk<1024>)->Name("alloc+free 1024/vesk");
BENCHMARK(alloc_malloc<1024>)->Name("alloc+free 1024/malloc");

VESK_BENCH_MAIN()
