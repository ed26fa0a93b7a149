// Counting the words of a 100 MB text, as a new user would write it: the
// library's HashMap<String, usize> looked up by str (a String is made only
// for a new word), against std::unordered_map<std::string, std::size_t>
// with ++counts[std::string(word)]. The text is made here: 20,000 words of
// 2 to 12 letters, drawn with a skew so that some are frequent and many
// rare, separated by spaces and line breaks.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "hash_keys.hpp"
#include "ratio.hpp"
#include "vesk/alloc/string.hpp"
#include "vesk/std/collections/hash/map.hpp"

namespace {

constexpr std::size_t TEXT_BYTES = 100u << 20;

const std::string& text() {
  static const std::string t = [] {
    std::uint64_t s = 0x2545F4914F6CDD1D;
    auto next = [&s] {
      s ^= s << 13;
      s ^= s >> 7;
      s ^= s << 17;
      return s;
    };
    std::vector<std::string> vocab(20000);
    for (auto& w : vocab) {
      std::size_t len = 2 + next() % 11;
      for (std::size_t i = 0; i < len; ++i) w.push_back(char('a' + next() % 26));
    }
    std::string out;
    out.reserve(TEXT_BYTES + 16);
    std::size_t on_line = 0;
    while (out.size() < TEXT_BYTES) {
      // u^3 over [0, 1): small indices far more often than large ones.
      const double u = double(next() >> 11) / double(1ull << 53);
      out += vocab[std::size_t(u * u * u * double(vocab.size()))];
      out += ++on_line % 12 == 0 ? '\n' : ' ';
    }
    return out;
  }();
  return t;
}

template <class F>
void each_word(const std::string& t, F&& f) {
  const char* p = t.data();
  const char* const end = p + t.size();
  while (p < end) {
    while (p < end && (*p == ' ' || *p == '\n')) ++p;
    const char* w = p;
    while (p < end && *p != ' ' && *p != '\n') ++p;
    if (p != w) f(w, std::size_t(p - w));
  }
}

void wordcount_vesk(benchmark::State& st) {
  const std::string& t = text();
  for (auto _ : st) {
    vesk::std::collections::HashMap<vesk::alloc::String, std::size_t> counts;
    each_word(t, [&](const char* w, std::size_t n) {
      const vesk::core::str word = vesk::core::str::from_utf8_unchecked(w, n);
      if (std::size_t* c = counts.get_mut(word))
        ++*c;
      else
        counts.insert(vesk::alloc::String::from(word), 1);
    });
    benchmark::DoNotOptimize(counts.len());
  }
  st.SetBytesProcessed(st.iterations() * t.size());
}

void wordcount_std(benchmark::State& st) {
  const std::string& t = text();
  for (auto _ : st) {
    std::unordered_map<std::string, std::size_t> counts;
    each_word(t, [&](const char* w, std::size_t n) { ++counts[std::string(w, n)]; });
    benchmark::DoNotOptimize(counts.size());
  }
  st.SetBytesProcessed(st.iterations() * t.size());
}

}  // namespace

BENCHMARK(wordcount_vesk)->Name("word count 100 MB/vesk")->Unit(benchmark::kMillisecond);
BENCHMARK(wordcount_std)->Name("word count 100 MB/std::unordered_map")->Unit(benchmark::kMillisecond);

VESK_BENCH_MAIN()
