// Formatting integers: the library's front end and engine against {fmt}'s
// format_to and std::to_chars, same values, same run. Both formatters write
// into a growing buffer with room to spare, emptied before each value: the
// library's String and {fmt}'s memory_buffer. std::to_chars writes into a
// plain array, the floor of any formatter.
#include <charconv>
#include <random>

#define FMT_HEADER_ONLY
#include <fmt/format.h>

#include "ratio.hpp"
#include "vesk/alloc/string.hpp"
#include "vesk/core/macros.hpp"

namespace vfmt = vesk::core::fmt;

namespace {

// One table per type, filled on the first call and shared by the library, {fmt} and to_chars
// cases. The seed is fixed, so every run formats the same numbers. The 4096 entries match the &
// 4095 index mask in the loops.
template <class T>
const std::vector<T>& values() {
  static std::vector<T> v = [] {
    std::mt19937_64 rng(42);
    std::vector<T> out(4096);
    // Every magnitude equally often, as numbers in text tend to be.
    for (auto& x : out) {
      int digits = int(rng() % 20) + 1;
      unsigned long long m = rng();
      unsigned long long p = 1;
      // p ends as 10 to the power digits - 1: for 4 it is 1000 and the value lies in 0 to 999, for
      // 1 it is 1 and the value is 0. The second condition stops before p could overflow; the
      // largest p is 10^19.
      for (int i = 1; i < digits && p <= ~0ull / 10; ++i) p *= 10;
      x = T(m % p);
      if constexpr (std::is_signed_v<T>)
        if (rng() & 1) x = T(-x);
    }
    return out;
  }();
  return v;
}

#define VESK_CASE(name, T, FMT)                \
  void name##_vesk(benchmark::State& st) {     \
    const auto& v = values<T>();               \
    std::size_t i = 0;                         \
    vesk::alloc::String out;                   \
    out.reserve(128);                          \
    for (auto _ : st) {                        \
      out.clear();                             \
      T x = v[i++ & 4095];                     \
      (void)VESK_WRITE(out, FMT, x);           \
      benchmark::DoNotOptimize(out);           \
    }                                          \
  }                                            \
  void name##_fmt(benchmark::State& st) {      \
    const auto& v = values<T>();               \
    std::size_t i = 0;                         \
    fmt::memory_buffer out;                    \
    for (auto _ : st) {                        \
      out.clear();                             \
      T x = v[i++ & 4095];                     \
      fmt::format_to(fmt::appender(out), FMT, x); \
      benchmark::DoNotOptimize(out);           \
    }                                          \
  }
// Each line defines a _vesk and a _fmt benchmark. One format string serves both, as these specs
// mean the same to each: {:>12} puts ten spaces before 42 and leaves longer numbers whole, and
// {:#x} writes 255 as 0xff.
VESK_CASE(u64_plain, unsigned long long, "{}")
VESK_CASE(i64_plain, long long, "{}")
VESK_CASE(u64_right12, unsigned long long, "{:>12}")
VESK_CASE(u64_hex, unsigned long long, "{:#x}")

template <class T>
void to_chars_case(benchmark::State& st) {
  // to_chars writes no terminator, so the end pointer is the only record of the length and is kept
  // alive with the buffer.
  const auto& v = values<T>();
  std::size_t i = 0;
  char buf[128];
  for (auto _ : st) {
    T x = v[i++ & 4095];
    auto r = std::to_chars(buf, buf + sizeof buf, x);
    benchmark::DoNotOptimize(buf);
    benchmark::DoNotOptimize(r.ptr);
  }
}
// to_chars writes bare hex digits, so the 0x is stored by hand to produce the same text as {:#x}.
// For 255 the digits start at buf + 2 and end at buf + 4.
void hex_to_chars(benchmark::State& st) {
  const auto& v = values<unsigned long long>();
  std::size_t i = 0;
  char buf[128];
  for (auto _ : st) {
    unsigned long long x = v[i++ & 4095];
    buf[0] = '0';
    buf[1] = 'x';
    auto r = std::to_chars(buf + 2, buf + sizeof buf, x, 16);
    benchmark::DoNotOptimize(buf);
    benchmark::DoNotOptimize(r.ptr);
  }
}

}  // namespace

// The padded case has no to_chars row, since to_chars has no notion of width.
BENCHMARK(u64_plain_vesk)->Name("u64 {}/vesk");
BENCHMARK(u64_plain_fmt)->Name("u64 {}/fmt");
BENCHMARK(to_chars_case<unsigned long long>)->Name("u64 {}/to_chars");
BENCHMARK(i64_plain_vesk)->Name("i64 {}/vesk");
BENCHMARK(i64_plain_fmt)->Name("i64 {}/fmt");
BENCHMARK(to_chars_case<long long>)->Name("i64 {}/to_chars");
BENCHMARK(u64_right12_vesk)->Name("u64 {:>12}/vesk");
BENCHMARK(u64_right12_fmt)->Name("u64 {:>12}/fmt");
BENCHMARK(u64_hex_vesk)->Name("u64 {:#x}/vesk");
BENCHMARK(u64_hex_fmt)->Name("u64 {:#x}/fmt");
BENCHMARK(hex_to_chars)->Name("u64 {:#x}/to_chars");

VESK_BENCH_MAIN()
