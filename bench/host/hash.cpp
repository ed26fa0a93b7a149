// The hash map against absl::flat_hash_map and std::unordered_map on 1 M
// random 64-bit keys: inserting them into an empty map, looking each up
// (hits; and hits in a table of 100 k keys, which the caches hold), looking
// up 1 M absent keys (misses), erasing each, and iterating.
//
// "same hash" hands every table the same multiplicative mix of the key, so
// that the tables are compared; "default hash" gives each its default
// (RandomState with SipHash-1-3, absl::Hash, std::hash).
#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

#ifdef VESK_HAVE_ABSL
#include <absl/container/flat_hash_map.h>
#endif

#include "hash_keys.hpp"
#include "ratio.hpp"
#include "vesk/std/collections/hash/map.hpp"

namespace {

constexpr std::size_t N = 1'000'000;

struct Keys {
  std::vector<std::uint64_t> insert_order, lookup_order, miss_order, erase_order;
  Keys() {
    std::mt19937_64 rng(0x5EED);
    insert_order.resize(N);
    for (auto& k : insert_order) k = rng();
    lookup_order = insert_order;
    std::shuffle(lookup_order.begin(), lookup_order.end(), rng);
    erase_order = insert_order;
    std::shuffle(erase_order.begin(), erase_order.end(), rng);
    miss_order.resize(N);
    for (auto& k : miss_order) k = rng() | 1;  // 1 in 2^63 may collide with a key: harmless
  }
};
const Keys& keys() {
  static Keys k;
  return k;
}

// The shared mix: the 128-bit product with a large odd constant, folded.
inline std::uint64_t mix(std::uint64_t k) {
  const unsigned __int128 p = (unsigned __int128)k * 0x9E3779B97F4A7C15ull;
  return std::uint64_t(p) ^ std::uint64_t(p >> 64);
}
struct MixStd {
  std::size_t operator()(std::uint64_t k) const noexcept { return mix(k); }
};
// The same for the library's maps: a hasher that takes the key's eight
// bytes and finishes with the mix.
struct MixHasher : vesk::core::hash::HasherOps<MixHasher> {
  std::uint64_t v = 0;
  void write(std::span<const vesk::u8> b) noexcept { __builtin_memcpy(&v, b.data(), 8); }
  std::uint64_t finish() const noexcept { return mix(v); }
};
using MixState = vesk::core::hash::BuildHasherDefault<MixHasher>;

// The wrappers are inlined into the timed loops for every map alike, as a
// call of the map's own function in a program's loop would be.
#define INLINE __attribute__((always_inline))
template <class S>
struct VeskMap {
  vesk::std::collections::HashMap<std::uint64_t, std::uint64_t, S> m;
  INLINE void insert(std::uint64_t k, std::uint64_t v) { m.insert(k, v); }
  INLINE std::uint64_t find(std::uint64_t k) const {
    const std::uint64_t* v = m.get(k);
    return v ? *v : 0;
  }
  INLINE void erase(std::uint64_t k) { m.remove(k); }
  std::uint64_t sum() const {
    std::uint64_t s = 0;
    for (auto [k, v] : m) s += v;
    return s;
  }
};
template <class M>
struct StdLike {
  M m;
  INLINE void insert(std::uint64_t k, std::uint64_t v) { m.insert({k, v}); }
  INLINE std::uint64_t find(std::uint64_t k) const {
    auto it = m.find(k);
    return it == m.end() ? 0 : it->second;
  }
  INLINE void erase(std::uint64_t k) { m.erase(k); }
  std::uint64_t sum() const {
    std::uint64_t s = 0;
    for (const auto& [k, v] : m) s += v;
    return s;
  }
};

template <class M>
void bench_insert(benchmark::State& st) {
  const Keys& k = keys();
  for (auto _ : st) {
    auto* m = new M;
    for (std::uint64_t x : k.insert_order) m->insert(x, x);
    benchmark::DoNotOptimize(m);
    st.PauseTiming();
    delete m;
    st.ResumeTiming();
  }
  st.SetItemsProcessed(st.iterations() * N);
}
template <class M>
M* filled() {
  auto* m = new M;
  for (std::uint64_t x : keys().insert_order) m->insert(x, x);
  return m;
}
template <class M>
void bench_lookup_hit(benchmark::State& st) {
  const Keys& k = keys();
  M* m = filled<M>();
  for (auto _ : st) {
    std::uint64_t sum = 0;
    for (std::uint64_t x : k.lookup_order) sum += m->find(x);
    benchmark::DoNotOptimize(sum);
  }
  delete m;
  st.SetItemsProcessed(st.iterations() * N);
}
// Hits in a table of 100 k keys, which stays in the caches.
template <class M>
void bench_lookup_hit_small(benchmark::State& st) {
  const Keys& k = keys();
  constexpr std::size_t n = 100'000;
  auto* m = new M;
  for (std::size_t i = 0; i < n; ++i) m->insert(k.insert_order[i], k.insert_order[i]);
  for (auto _ : st) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += m->find(k.insert_order[(i * 7919) % n]);
    benchmark::DoNotOptimize(sum);
  }
  delete m;
  st.SetItemsProcessed(st.iterations() * n);
}
template <class M>
void bench_lookup_miss(benchmark::State& st) {
  const Keys& k = keys();
  M* m = filled<M>();
  for (auto _ : st) {
    std::uint64_t sum = 0;
    for (std::uint64_t x : k.miss_order) sum += m->find(x);
    benchmark::DoNotOptimize(sum);
  }
  delete m;
  st.SetItemsProcessed(st.iterations() * N);
}
template <class M>
void bench_erase(benchmark::State& st) {
  const Keys& k = keys();
  for (auto _ : st) {
    st.PauseTiming();
    M* m = filled<M>();
    st.ResumeTiming();
    for (std::uint64_t x : k.erase_order) m->erase(x);
    benchmark::DoNotOptimize(m);
    st.PauseTiming();
    delete m;
    st.ResumeTiming();
  }
  st.SetItemsProcessed(st.iterations() * N);
}
template <class M>
void bench_iterate(benchmark::State& st) {
  M* m = filled<M>();
  for (auto _ : st) benchmark::DoNotOptimize(m->sum());
  delete m;
  st.SetItemsProcessed(st.iterations() * N);
}

using VeskMix = VeskMap<MixState>;
using VeskDefault = VeskMap<vesk::std::collections::RandomState>;
using StdMix = StdLike<std::unordered_map<std::uint64_t, std::uint64_t, MixStd>>;
using StdDefault = StdLike<std::unordered_map<std::uint64_t, std::uint64_t>>;
#ifdef VESK_HAVE_ABSL
using AbslMix = StdLike<absl::flat_hash_map<std::uint64_t, std::uint64_t, MixStd>>;
using AbslDefault = StdLike<absl::flat_hash_map<std::uint64_t, std::uint64_t>>;
#endif

}  // namespace

#define ROWS(fn, what)                                                                                         \
  BENCHMARK(fn<VeskMix>)->Name("same hash: " what "/vesk")->Unit(benchmark::kMillisecond);                     \
  BENCHMARK(fn<StdMix>)->Name("same hash: " what "/std::unordered_map")->Unit(benchmark::kMillisecond);        \
  BENCHMARK(fn<VeskDefault>)->Name("default hash: " what "/vesk")->Unit(benchmark::kMillisecond);              \
  BENCHMARK(fn<StdDefault>)->Name("default hash: " what "/std::unordered_map")->Unit(benchmark::kMillisecond);
#ifdef VESK_HAVE_ABSL
#define ABSL_ROWS(fn, what)                                                                                 \
  BENCHMARK(fn<AbslMix>)->Name("same hash: " what "/absl::flat_hash_map")->Unit(benchmark::kMillisecond); \
  BENCHMARK(fn<AbslDefault>)->Name("default hash: " what "/absl::flat_hash_map")->Unit(benchmark::kMillisecond);
#else
#define ABSL_ROWS(fn, what)
#endif

ROWS(bench_insert, "insert 1M u64")
ABSL_ROWS(bench_insert, "insert 1M u64")
ROWS(bench_lookup_hit, "lookup hit 1M u64")
ABSL_ROWS(bench_lookup_hit, "lookup hit 1M u64")
ROWS(bench_lookup_hit_small, "lookup hit 100k u64")
ABSL_ROWS(bench_lookup_hit_small, "lookup hit 100k u64")
ROWS(bench_lookup_miss, "lookup miss 1M u64")
ABSL_ROWS(bench_lookup_miss, "lookup miss 1M u64")
ROWS(bench_erase, "erase 1M u64")
ABSL_ROWS(bench_erase, "erase 1M u64")
ROWS(bench_iterate, "iterate 1M u64")
ABSL_ROWS(bench_iterate, "iterate 1M u64")

VESK_BENCH_MAIN()
