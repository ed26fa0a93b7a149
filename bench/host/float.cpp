// Float to text: the library's front end and engine against {fmt},
// std::to_chars, double-conversion and snprintf, same values, same run.
// Shortest output of random bit patterns and of short decimals (prices), and
// the exact forms {:.6} and {:.17e}. The library and {fmt} write into a
// growing buffer with room to spare, emptied before each value (String and
// memory_buffer); the other peers write into a plain array.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#define FMT_HEADER_ONLY
#include <fmt/format.h>

#ifdef VESK_HAVE_DOUBLE_CONVERSION
#include <double-conversion/double-conversion.h>
#endif

#include "ratio.hpp"
#include "vesk/alloc/string.hpp"
#include "vesk/core/macros.hpp"

namespace vfmt = vesk::core::fmt;

namespace {

// Fills 4096 values by reinterpreting generator output as F, which spreads them over the whole
// exponent range. Rejected patterns are drawn again, so the size is exact, as the index mask in
// LOOP needs.
template <class F>
std::vector<F> random_bits() {
  std::mt19937_64 rng(7);
  std::vector<F> out;
  while (out.size() < 4096) {
    F x;
    if constexpr (sizeof(F) == 8) {
      // memcpy copies the bit pattern; a cast would convert the integer's value instead.
      std::uint64_t b = rng();
      std::memcpy(&x, &b, 8);
    } else {
      std::uint32_t b = std::uint32_t(rng());
      std::memcpy(&x, &b, 4);
    }
    // Infinity minus infinity and NaN minus NaN are both NaN, which equals nothing, so only finite
    // values pass.
    if (x - x == 0) out.push_back(x);  // finite
  }
  return out;
}
// Whole cents from 0 to 999999 divided by 100: 123456 gives 1234.56. That is at most six
// significant digits, which a float can also hold apart, so the float's shortest text is the same
// decimal as the double's.
template <class F>
std::vector<F> prices() {
  std::mt19937_64 rng(8);
  std::vector<F> out(4096);
  for (auto& x : out) x = F(double(rng() % 1000000) / 100.0);
  return out;
}
// Built on the first call and kept, so all peers see the same values. Each benchmark calls it
// before its loop, outside the timing. The double-conversion templates take these accessors as
// template arguments.
const std::vector<double>& d_random() {
  static auto v = random_bits<double>();
  return v;
}
const std::vector<double>& d_prices() {
  static auto v = prices<double>();
  return v;
}
const std::vector<float>& f_random() {
  static auto v = random_bits<float>();
  return v;
}
const std::vector<float>& f_prices() {
  static auto v = prices<float>();
  return v;
}

// Expects the benchmark state to be named st, and declares v, i and buf in the calling function,
// so it can be used once per function. The mask wraps the index only because each data set has
// 4096 values: after 4095 comes 0. Commas in BODY must stay inside parentheses, or the
// preprocessor would split the argument. buf is marked used for the bodies that write to a growing
// buffer instead.
#define LOOP(DATA, BODY)    \
  const auto& v = DATA();   \
  std::size_t i = 0;        \
  char buf[512];            \
  (void)buf;                \
  for (auto _ : st) {       \
    auto x = v[i++ & 4095]; \
    BODY;                   \
  }

// Random bit patterns print in the exponent form ({:e}, and the scientific
// form of the peers); prices print as plain decimals.
#define SHORTEST_CASES(NAME, DATA, VFMT, TCFMT)                \
  void NAME##_vesk(benchmark::State& st) {                     \
    vesk::alloc::String out;                                   \
    out.reserve(512);                                          \
    LOOP(DATA, {                                               \
      out.clear();                                             \
      (void)VESK_WRITE(out, VFMT, x);                          \
      benchmark::DoNotOptimize(out);                           \
    })                                                         \
  }                                                            \
  void NAME##_fmt(benchmark::State& st) {                      \
    fmt::memory_buffer out;                                    \
    LOOP(DATA, {                                               \
      out.clear();                                             \
      fmt::format_to(fmt::appender(out), "{}", x);             \
      benchmark::DoNotOptimize(out);                           \
    })                                                         \
  }                                                            \
  void NAME##_to_chars(benchmark::State& st) {                 \
    LOOP(DATA, {                                               \
      auto r = std::to_chars(buf, buf + sizeof buf, x, TCFMT); \
      benchmark::DoNotOptimize(r.ptr);                         \
      benchmark::DoNotOptimize(buf);                           \
    })                                                         \
  }
// Each line defines three benchmarks, named after the first argument with _vesk, _fmt and
// _to_chars added. to_chars gets no precision, which makes it produce the shortest digits that
// read back as the same value, so only the layout is set by the last argument.
SHORTEST_CASES(d_random, d_random, "{:e}", std::chars_format::scientific)
SHORTEST_CASES(d_prices, d_prices, "{}", std::chars_format::fixed)
SHORTEST_CASES(f_random, f_random, "{:e}", std::chars_format::scientific)
SHORTEST_CASES(f_prices, f_prices, "{}", std::chars_format::fixed)

#ifdef VESK_HAVE_DOUBLE_CONVERSION
// Exponent form for random bits (decimal window empty), plain decimals for prices.
template <const std::vector<double>& (*DATA)(), bool exponent>
void dc_shortest(benchmark::State& st) {
  using double_conversion::DoubleToStringConverter;
  using double_conversion::StringBuilder;
  // The two numbers bound the decimal exponents that print as plain decimals, the upper one
  // excluded. 1234.56 has exponent 3, which lies in -100 to 100 and prints plainly; with 0 and 0
  // nothing lies in the window, and it prints with an exponent.
  const DoubleToStringConverter conv(DoubleToStringConverter::NO_FLAGS, "inf", "NaN", 'e', exponent ? 0 : -100,
                                     exponent ? 0 : 100, 0, 0);
  // The builder is made anew for each value so that writing starts at the front of buf. Finalize
  // ends the text and returns its start.
  LOOP(DATA, {
    StringBuilder b(buf, sizeof buf);
    conv.ToShortest(x, &b);
    benchmark::DoNotOptimize(b.Finalize());
  })
}
// Floats need the single-precision call. Widened to double, 0.1f would need the digits
// 0.10000000149011612 to read back, while as a float 0.1 is enough.
template <const std::vector<float>& (*DATA)(), bool exponent>
void dc_shortest_single(benchmark::State& st) {
  using double_conversion::DoubleToStringConverter;
  using double_conversion::StringBuilder;
  const DoubleToStringConverter conv(DoubleToStringConverter::NO_FLAGS, "inf", "NaN", 'e', exponent ? 0 : -100,
                                     exponent ? 0 : 100, 0, 0);
  LOOP(DATA, {
    StringBuilder b(buf, sizeof buf);
    conv.ToShortestSingle(x, &b);
    benchmark::DoNotOptimize(b.Finalize());
  })
}
// Loops by hand over the prices. ToFixed always writes plain decimals with six places, so the
// exponent window given to the converter has no effect here.
void d_fixed6_dc(benchmark::State& st) {
  using double_conversion::DoubleToStringConverter;
  using double_conversion::StringBuilder;
  const DoubleToStringConverter conv(DoubleToStringConverter::NO_FLAGS, "inf", "NaN", 'e', -100, 100, 0, 0);
  const auto& v = d_prices();
  std::size_t i = 0;
  char buf[512];
  for (auto _ : st) {
    StringBuilder b(buf, sizeof buf);
    conv.ToFixed(v[i++ & 4095], 6, &b);
    benchmark::DoNotOptimize(b.Finalize());
  }
}
// Asks for 17 digits after the point, so 18 significant ones, which is more than the shortest form
// of a double ever needs. The digits therefore have to come from the exact value.
void d_exp17_dc(benchmark::State& st) {
  using double_conversion::DoubleToStringConverter;
  using double_conversion::StringBuilder;
  const DoubleToStringConverter conv(DoubleToStringConverter::NO_FLAGS, "inf", "NaN", 'e', -100, 100, 0, 0);
  const auto& v = d_random();
  std::size_t i = 0;
  char buf[512];
  for (auto _ : st) {
    StringBuilder b(buf, sizeof buf);
    conv.ToExponential(v[i++ & 4095], 17, &b);
    benchmark::DoNotOptimize(b.Finalize());
  }
}
#endif

// Exact forms: {:.6} of prices and of random magnitudes, {:.17e} of random values.
std::vector<double> moderate() {
  // The shift leaves 53 bits, which a double holds exactly, and scaling by a power of two keeps
  // them all. The exponent runs from -60 to 19, so values range from below 0.008 up to about
  // 4.7e21. Printed with six decimals, the largest have 22 digits before the point, well within
  // the 512-byte buffer.
  std::mt19937_64 rng(9);
  std::vector<double> out(4096);
  for (auto& x : out) x = double(rng() >> 11) * std::ldexp(1.0, int(rng() % 80) - 60);
  return out;
}
const std::vector<double>& d_moderate() {
  static auto v = moderate();
  return v;
}

// Each peer gets the format string that asks it for the same digits: our
// {:.6} is six decimals, which {fmt} spells {:.6f} ({fmt}'s {:.6} is six
// significant digits).
#define EXACT_CASES(NAME, DATA, VFMT, FFMT, CFMT)      \
  void NAME##_vesk(benchmark::State& st) {             \
    vesk::alloc::String out;                           \
    out.reserve(512);                                  \
    LOOP(DATA, {                                       \
      out.clear();                                     \
      (void)VESK_WRITE(out, VFMT, x);                  \
      benchmark::DoNotOptimize(out);                   \
    })                                                 \
  }                                                    \
  void NAME##_fmt(benchmark::State& st) {              \
    fmt::memory_buffer out;                            \
    LOOP(DATA, {                                       \
      out.clear();                                     \
      fmt::format_to(fmt::appender(out), FFMT, x);     \
      benchmark::DoNotOptimize(out);                   \
    })                                                 \
  }                                                    \
  void NAME##_snprintf(benchmark::State& st) {         \
    LOOP(DATA, {                                       \
      int n = std::snprintf(buf, sizeof buf, CFMT, x); \
      benchmark::DoNotOptimize(n);                     \
      benchmark::DoNotOptimize(buf);                   \
    })                                                 \
  }
EXACT_CASES(d_fixed6, d_prices, "{:.6}", "{:.6f}", "%.6f")
EXACT_CASES(d_fixed6m, d_moderate, "{:.6}", "{:.6f}", "%.6f")
EXACT_CASES(d_exp17, d_random, "{:.17e}", "{:.17e}", "%.17e")

}  // namespace

// LABEL must be a string literal, as it is joined with the suffix at compile time. The part before
// the slash names the case and the part after it the competitor.
#define SHORTEST_REG(NAME, LABEL)              \
  BENCHMARK(NAME##_vesk)->Name(LABEL "/vesk"); \
  BENCHMARK(NAME##_fmt)->Name(LABEL "/fmt");   \
  BENCHMARK(NAME##_to_chars)->Name(LABEL "/to_chars");
SHORTEST_REG(d_random, "f64 shortest random bits")
SHORTEST_REG(d_prices, "f64 shortest prices")
SHORTEST_REG(f_random, "f32 shortest random bits")
SHORTEST_REG(f_prices, "f32 shortest prices")
#ifdef VESK_HAVE_DOUBLE_CONVERSION
BENCHMARK(dc_shortest<d_random, true>)->Name("f64 shortest random bits/double-conv");
// The labels are typed out here, so they must match those given to SHORTEST_REG and EXACT_REG
// letter for letter to name the same case. The second template argument must agree with the data:
// false for prices, which the peers print plainly.
BENCHMARK(dc_shortest<d_prices, false>)->Name("f64 shortest prices/double-conv");
BENCHMARK(dc_shortest_single<f_random, true>)->Name("f32 shortest random bits/double-conv");
BENCHMARK(dc_shortest_single<f_prices, false>)->Name("f32 shortest prices/double-conv");
BENCHMARK(d_fixed6_dc)->Name("f64 {:.6} prices/double-conv");
BENCHMARK(d_exp17_dc)->Name("f64 {:.17e} random bits/double-conv");
#endif
#define EXACT_REG(NAME, LABEL)                 \
  BENCHMARK(NAME##_vesk)->Name(LABEL "/vesk"); \
  BENCHMARK(NAME##_fmt)->Name(LABEL "/fmt");   \
  BENCHMARK(NAME##_snprintf)->Name(LABEL "/snprintf");
// The moderate case has three rows, as double-conversion is registered only for the other two.
EXACT_REG(d_fixed6, "f64 {:.6} prices")
EXACT_REG(d_fixed6m, "f64 {:.6} moderate")
EXACT_REG(d_exp17, "f64 {:.17e} random bits")

VESK_BENCH_MAIN();
