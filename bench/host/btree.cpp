// The ordered map against std::map and absl::btree_map: inserting, looking
// up and removing 1 M random 64-bit keys (each iteration does all of them).
#include <absl/container/btree_map.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "ratio.hpp"
#include "vesk/alloc/collections/btree/map.hpp"

namespace {

// Times three ordered maps on the same N random keys. VeskMap and StdLike give the maps one
// insert, find and erase interface, so each benchmark template is written once and instantiated
// per map. The keys are built on first use and shared by all the benchmarks, which fetch them
// before their timing loops. N is also the item count per iteration, so throughput is reported per
// key.
constexpr std::size_t N = 1'000'000;

// The fixed seed gives the same keys in every run. The two shuffles hold the same keys in other
// orders, so lookups and removals hit, but not in the order of insertion.
struct Keys {
  std::vector<std::uint64_t> insert_order, lookup_order, remove_order;
  Keys() {
    std::mt19937_64 rng(0x5EED);
    insert_order.resize(N);
    for (auto& k : insert_order) k = rng();
    lookup_order = insert_order;
    std::shuffle(lookup_order.begin(), lookup_order.end(), rng);
    remove_order = insert_order;
    std::shuffle(remove_order.begin(), remove_order.end(), rng);
  }
};
const Keys& keys() {
  static Keys k;
  return k;
}

struct VeskMap {
  vesk::alloc::BTreeMap<std::uint64_t, std::uint64_t> m;
  void insert(std::uint64_t k, std::uint64_t v) { m.insert(k, v); }
  // A missing key reads as 0, as in StdLike, so the summing loop does the same work for each map.
  std::uint64_t find(std::uint64_t k) const {
    const std::uint64_t* v = m.get(k);
    return v ? *v : 0;
  }
  void erase(std::uint64_t k) { m.remove(k); }
};
template <class M>
struct StdLike {
  M m;
  void insert(std::uint64_t k, std::uint64_t v) { m.insert({k, v}); }
  std::uint64_t find(std::uint64_t k) const {
    auto it = m.find(k);
    return it == m.end() ? 0 : it->second;
  }
  void erase(std::uint64_t k) { m.erase(k); }
};
using StdMap = StdLike<std::map<std::uint64_t, std::uint64_t>>;
using AbslMap = StdLike<absl::btree_map<std::uint64_t, std::uint64_t>>;

template <class M>
void bench_insert(benchmark::State& st) {
  const Keys& k = keys();
  for (auto _ : st) {
    auto* m = new M;
    for (std::uint64_t x : k.insert_order) m->insert(x, x);
    benchmark::DoNotOptimize(m);
    // Freeing a million entries is kept out of the insert time; creating the empty map is part of
    // it. The map lives on the heap so that its destruction can be placed inside the pause.
    st.PauseTiming();
    delete m;
    st.ResumeTiming();
  }
  st.SetItemsProcessed(st.iterations() * N);
}

template <class M>
void bench_lookup(benchmark::State& st) {
  const Keys& k = keys();
  M m;
  for (std::uint64_t x : k.insert_order) m.insert(x, x);
  for (auto _ : st) {
    // The sum uses every value found, and DoNotOptimize then keeps the sum, so the lookups cannot
    // be discarded.
    std::uint64_t sum = 0;
    for (std::uint64_t x : k.lookup_order) sum += m.find(x);
    benchmark::DoNotOptimize(sum);
  }
  st.SetItemsProcessed(st.iterations() * N);
}

template <class M>
void bench_remove(benchmark::State& st) {
  const Keys& k = keys();
  for (auto _ : st) {
    // Removal empties the map, so each iteration needs a freshly filled one. Filling it is
    // untimed, and so is the delete at the end, which by then finds no keys left.
    st.PauseTiming();
    auto* m = new M;
    for (std::uint64_t x : k.insert_order) m->insert(x, x);
    st.ResumeTiming();
    for (std::uint64_t x : k.remove_order) m->erase(x);
    benchmark::DoNotOptimize(m);
    st.PauseTiming();
    delete m;
    st.ResumeTiming();
  }
  st.SetItemsProcessed(st.iterations() * N);
}

}  // namespace

BENCHMARK(bench_insert<VeskMap>)->Name("insert 1M u64/vesk")->Unit(benchmark::kMillisecond);
BENCHMARK(bench_insert<StdMap>)->Name("insert 1M u64/std::map")->Unit(benchmark::kMillisecond);
BENCHMARK(bench_insert<AbslMap>)->Name("insert 1M u64/absl::btree_map")->Unit(benchmark::kMillisecond);
BENCHMARK(bench_lookup<VeskMap>)->Name("lookup 1M u64/vesk")->Unit(benchmark::kMillisecond);
BENCHMARK(bench_lookup<StdMap>)->Name("lookup 1M u64/std::map")->Unit(benchmark::kMillisecond);
BENCHMARK(bench_lookup<AbslMap>)->Name("lookup 1M u64/absl::btree_map")->Unit(benchmark::kMillisecond);
BENCHMARK(bench_remove<VeskMap>)->Name("remove 1M u64/vesk")->Unit(benchmark::kMillisecond);
BENCHMARK(bench_remove<StdMap>)->Name("remove 1M u64/std::map")->Unit(benchmark::kMillisecond);
BENCHMARK(bench_remove<AbslMap>)->Name("remove 1M u64/absl::btree_map")->Unit(benchmark::kMillisecond);

VESK_BENCH_MAIN()
