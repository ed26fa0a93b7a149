// Formatting integers into a stack sink: the library's front end and engine
// against {fmt}'s format_to and std::to_chars, same values, same run.
#include <charconv>
#include <cstring>
#include <random>

#define FMT_HEADER_ONLY
#include <fmt/format.h>

#include "ratio.hpp"
#include "vesk/core/macros.hpp"

namespace vfmt = vesk::core::fmt;

namespace {

// A fixed buffer that the library writes into. Short texts (numbers) are
// copied inline with overlapping word moves instead of a call to memcpy.
struct StackSink {
  char buf[128];
  std::size_t len = 0;
  vfmt::Result write_str(vesk::core::str s) {
    const char* p = s.data();
    std::size_t n = s.len();
    char* d = buf + len;
    if (n > 16 && n <= 32) {
      char a[16], b[16];
      std::memcpy(a, p, 16);
      std::memcpy(b, p + n - 16, 16);
      std::memcpy(d, a, 16);
      std::memcpy(d + n - 16, b, 16);
    } else if (n >= 8 && n <= 16) {
      std::uint64_t a, b;
      std::memcpy(&a, p, 8);
      std::memcpy(&b, p + n - 8, 8);
      std::memcpy(d, &a, 8);
      std::memcpy(d + n - 8, &b, 8);
    } else if (n >= 4 && n < 8) {
      std::uint32_t a, b;
      std::memcpy(&a, p, 4);
      std::memcpy(&b, p + n - 4, 4);
      std::memcpy(d, &a, 4);
      std::memcpy(d + n - 4, &b, 4);
    } else if (n < 4) {
      for (std::size_t i = 0; i < n; ++i) d[i] = p[i];
    } else {
      std::memcpy(d, p, n);
    }
    len += n;
    return vfmt::ok();
  }
};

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
    StackSink sink;                            \
    for (auto _ : st) {                        \
      sink.len = 0;                            \
      T x = v[i++ & 4095];                     \
      (void)VESK_WRITE(sink, FMT, x);          \
      benchmark::DoNotOptimize(sink.buf);      \
      benchmark::DoNotOptimize(sink.len);      \
    }                                          \
  }                                            \
  void name##_fmt(benchmark::State& st) {      \
    const auto& v = values<T>();               \
    std::size_t i = 0;                         \
    char buf[128];                             \
    for (auto _ : st) {                        \
      T x = v[i++ & 4095];                     \
      char* end = fmt::format_to(buf, FMT, x); \
      benchmark::DoNotOptimize(buf);           \
      benchmark::DoNotOptimize(end);           \
    }                                          \
  }
VESK_CASE(u64_plain, unsigned long long, "{}")
VESK_CASE(i64_plain, long long, "{}")
VESK_CASE(u64_right12, unsigned long long, "{:>12}")
VESK_CASE(u64_hex, unsigned long long, "{:#x}")

template <class T>
void to_chars_case(benchmark::State& st) {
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
