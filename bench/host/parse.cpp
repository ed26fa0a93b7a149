// Text to numbers: the library's float and integer parsers against
// fast_float, strtod and std::from_chars, same texts, same run.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <fast_float/fast_float.h>

#include "ratio.hpp"
#include "vesk/core/num/mod.hpp"

namespace {

using Texts = std::vector<std::string>;

// The shortest texts of random finite doubles (up to 17 digits, any exponent).
Texts random_texts() {
  // The seed is fixed and the standard defines what mt19937_64 yields for it, so each run parses
  // the same bit patterns.
  std::mt19937_64 rng(11);
  Texts out;
  char buf[64];
  // The table size must stay 4096, a power of two, because the benchmark loops pick a text with
  // i++ & 4095; a shorter table would be read past its end.
  while (out.size() < 4096) {
    std::uint64_t b = rng();
    double x;
    std::memcpy(&x, &b, 8);
    // For a finite x the difference is 0; for an infinity or a NaN it is NaN, and NaN != 0 holds,
    // so those bit patterns are skipped and redrawn.
    if (x - x != 0) continue;
    auto r = std::to_chars(buf, buf + sizeof buf, x);
    // std::to_chars writes no terminator, so the text has to be ended at r.ptr.
    out.emplace_back(buf, r.ptr);
  }
  return out;
}
// Prices: up to six integer digits and two decimals.
Texts price_texts() {
  std::mt19937_64 rng(12);
  Texts out;
  char buf[64];
  for (int i = 0; i < 4096; ++i) {
    // The padding keeps the decimals at two digits: 1234 and 5 give "1234.05", not "1234.5".
    std::snprintf(buf, sizeof buf, "%llu.%02llu", (unsigned long long)(rng() % 1000000),
                  (unsigned long long)(rng() % 100));
    out.emplace_back(buf);
  }
  return out;
}
// Integers of every length that fits the type (u64: 1-20 digits, i32: 1-10
// digits, a third negative), and integers that overflow it (u64: 20-24
// digits above its maximum; i32: 10-19 digits beyond its range), kept apart
// so that each row measures one kind of input.
template <class T, bool OVERFLOW>
Texts int_texts() {
  std::mt19937_64 rng(13);
  Texts out;
  const std::string max = std::to_string(std::numeric_limits<T>::max());
  while (out.size() < 4096) {
    const bool negative = std::is_signed_v<T> && rng() % 3 == 0;
    // Both bounds are inclusive. For int, max has 10 digits, so lengths run from 1 to 10 in range
    // and from 10 to 19 when overflowing; at 10 digits the value itself decides.
    const std::size_t lo = OVERFLOW ? max.size() : 1, hi = OVERFLOW ? max.size() + 9 : max.size();
    const std::size_t digits = lo + rng() % (hi - lo + 1);
    // The first digit is never 0, so a longer string is a larger number and the length test below
    // holds.
    std::string s(1, char('1' + rng() % 9));
    while (s.size() < digits) s += char('0' + rng() % 10);
    // Strings of equal length order as their numbers do: for int, "2147483646" fits and
    // "2147483648" does not. The sign is not in s yet, so it cannot disturb the comparison.
    const bool fits = s.size() < max.size() || (s.size() == max.size() && s <= max);
    if (fits == OVERFLOW) continue;
    out.push_back(negative ? "-" + s : s);
  }
  return out;
}
template <class T, bool OVERFLOW>
const Texts& ints() {
  // Each instantiation has its own table, built on the first call. The benchmarks fetch it before
  // their loop, which keeps the generation out of the timing.
  static Texts t = int_texts<T, OVERFLOW>();
  return t;
}
const Texts& randoms() {
  static Texts t = random_texts();
  return t;
}
const Texts& prices() {
  static Texts t = price_texts();
  return t;
}

template <const Texts& (*DATA)()>
void f64_vesk(benchmark::State& st) {
  const Texts& t = DATA();
  std::size_t i = 0;
  for (auto _ : st) {
    // The mask wraps the index, 4096 & 4095 being 0, so the texts are cycled however many
    // iterations the library chooses.
    const std::string& s = t[i++ & 4095];
    // The texts are plain ASCII and therefore valid UTF-8, which is what the unchecked conversion
    // needs from its caller.
    auto r = vesk::core::num::dec2flt::dec2flt<double>(vesk::core::str::from_utf8_unchecked(s.data(), s.size()));
    benchmark::DoNotOptimize(r);
  }
}
template <const Texts& (*DATA)()>
void f64_fast_float(benchmark::State& st) {
  const Texts& t = DATA();
  std::size_t i = 0;
  for (auto _ : st) {
    const std::string& s = t[i++ & 4095];
    double x;
    auto r = fast_float::from_chars(s.data(), s.data() + s.size(), x);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(x);
  }
}
template <const Texts& (*DATA)()>
void f64_strtod(benchmark::State& st) {
  const Texts& t = DATA();
  std::size_t i = 0;
  for (auto _ : st) {
    const std::string& s = t[i++ & 4095];
    char* end;
    // strtod takes no length and stops at the first character that cannot continue the number, so
    // it needs the terminator that c_str() provides.
    double x = std::strtod(s.c_str(), &end);
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(end);
  }
}
template <const Texts& (*DATA)()>
void f64_from_chars(benchmark::State& st) {
  const Texts& t = DATA();
  std::size_t i = 0;
  for (auto _ : st) {
    const std::string& s = t[i++ & 4095];
    double x;
    auto r = std::from_chars(s.data(), s.data() + s.size(), x);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(x);
  }
}
template <class T, bool OVERFLOW>
void int_vesk(benchmark::State& st) {
  const Texts& t = ints<T, OVERFLOW>();
  std::size_t i = 0;
  for (auto _ : st) {
    const std::string& s = t[i++ & 4095];
    auto r = vesk::core::num::from_str_radix<T>(vesk::core::str::from_utf8_unchecked(s.data(), s.size()), 10);
    benchmark::DoNotOptimize(r);
  }
}
template <class T, bool OVERFLOW>
void int_from_chars(benchmark::State& st) {
  const Texts& t = ints<T, OVERFLOW>();
  std::size_t i = 0;
  for (auto _ : st) {
    const std::string& s = t[i++ & 4095];
    T x;
    // In the overflowing rows the outcome is in r: std::from_chars still consumes all the digits
    // and reports result_out_of_range.
    auto r = std::from_chars(s.data(), s.data() + s.size(), x);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(x);
  }
}

}  // namespace

// The text before the last slash must be spelt alike within a group, since each_pair compares it
// as a string; a misspelt peer would still run but be absent from the ratios.
BENCHMARK(f64_vesk<randoms>)->Name("f64 random shortest texts/vesk");
BENCHMARK(f64_fast_float<randoms>)->Name("f64 random shortest texts/fast_float");
BENCHMARK(f64_strtod<randoms>)->Name("f64 random shortest texts/strtod");
BENCHMARK(f64_from_chars<randoms>)->Name("f64 random shortest texts/from_chars");
BENCHMARK(f64_vesk<prices>)->Name("f64 prices/vesk");
BENCHMARK(f64_fast_float<prices>)->Name("f64 prices/fast_float");
BENCHMARK(f64_strtod<prices>)->Name("f64 prices/strtod");
BENCHMARK(f64_from_chars<prices>)->Name("f64 prices/from_chars");
BENCHMARK(int_vesk<unsigned long long, false>)->Name("u64 in range/vesk");
BENCHMARK(int_from_chars<unsigned long long, false>)->Name("u64 in range/from_chars");
BENCHMARK(int_vesk<unsigned long long, true>)->Name("u64 overflowing/vesk");
BENCHMARK(int_from_chars<unsigned long long, true>)->Name("u64 overflowing/from_chars");
BENCHMARK(int_vesk<int, false>)->Name("i32 in range/vesk");
BENCHMARK(int_from_chars<int, false>)->Name("i32 in range/from_chars");
BENCHMARK(int_vesk<int, true>)->Name("i32 overflowing/vesk");
BENCHMARK(int_from_chars<int, true>)->Name("i32 overflowing/from_chars");

VESK_BENCH_MAIN();
