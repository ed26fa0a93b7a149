// Building strings: a short formatted line into a new string, and a long text
// appended piece by piece, against fmt::format and std::string.
#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <string>

#include "ratio.hpp"
#include "vesk/alloc/fmt.hpp"

namespace {

void line_vesk(benchmark::State& st) {
  // The counter changes on each pass so the line is not a constant. The first one is "item 12345
  // of 86415: name", 25 characters.
  std::uint64_t i = 12345;
  for (auto _ : st) {
    vesk::alloc::String s = VESK_FORMAT("item {} of {}: {}", i, i * 7, vesk::core::str("name"));
    // Uses the buffer address, so building the string cannot be dropped as dead work.
    benchmark::DoNotOptimize(s.as_ptr());
    ++i;
  }
}
void line_fmt(benchmark::State& st) {
  std::uint64_t i = 12345;
  for (auto _ : st) {
    std::string s = fmt::format("item {} of {}: {}", i, i * 7, "name");
    benchmark::DoNotOptimize(s.data());
    ++i;
  }
}
void line_std(benchmark::State& st) {
  std::uint64_t i = 12345;
  for (auto _ : st) {
    std::string s = "item " + std::to_string(i) + " of " + std::to_string(i * 7) + ": " + "name";
    benchmark::DoNotOptimize(s.data());
    ++i;
  }
}

// 100 000 pieces of number text appended into one string.
constexpr int PIECES = 100'000;
void append_vesk(benchmark::State& st) {
  for (auto _ : st) {
    // Starts empty with no reservation, so every regrowth is timed. The finished text has 488,890
    // digits and 100,000 commas, 588,890 bytes.
    vesk::alloc::String s;
    for (int i = 0; i < PIECES; ++i) {
      char buf[24];
      // The largest value, 99999, needs five characters, so the buffer always suffices and the
      // error code is not consulted.
      auto r = std::to_chars(buf, buf + sizeof buf, i);
      s.push_str(vesk::core::str::from_utf8_unchecked(buf, vesk::usize(r.ptr - buf)));
      s.push(',');
    }
    benchmark::DoNotOptimize(s.as_ptr());
  }
}
void append_std(benchmark::State& st) {
  for (auto _ : st) {
    std::string s;
    for (int i = 0; i < PIECES; ++i) {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, i);
      s.append(buf, std::size_t(r.ptr - buf));
      s.push_back(',');
    }
    benchmark::DoNotOptimize(s.data());
  }
}

}  // namespace

BENCHMARK(line_vesk)->Name("format short line/vesk");
BENCHMARK(line_fmt)->Name("format short line/fmt::format");
BENCHMARK(line_std)->Name("format short line/std::string+to_string");
// The reported time is expressed in this unit, so both sides of a pair must use the same one for
// their ratio to hold.
BENCHMARK(append_vesk)->Name("append 100k numbers/vesk")->Unit(benchmark::kMicrosecond);
BENCHMARK(append_std)->Name("append 100k numbers/std::string")->Unit(benchmark::kMicrosecond);

VESK_BENCH_MAIN()
