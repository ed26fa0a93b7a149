// Byte search and substring search: memchr/memrchr against glibc's on 1 KiB
// and 1 MiB spans; find (the Two-Way StrSearcher) and contains (with its
// vector prefilter) against memmem and std::string_view::find, on natural
// text and on adversarial periodic text.
#include <cstring>
#include <string>
#include <string_view>

#include "ratio.hpp"
#include "vesk/core/str/mod.hpp"

namespace {

using vesk::u8;
using vesk::core::str;

// Produces exactly n bytes from a fixed seed, so the library and its peers search identical text
// in every round. The loop overshoots and the result is then cut, which can leave a partial word
// at the end.
std::string natural(size_t n) {
  static const char* words[] = {"the",  "of",   "and",   "to",  "in",   "a",   "is",  "that", "for", "it",   "as",
                                "was",  "with", "be",    "by",  "on",   "not", "he",  "this", "are", "or",   "his",
                                "from", "at",   "which", "but", "have", "an",  "had", "they", "you", "were", "their"};
  std::string s;
  unsigned x = 12345;
  while (s.size() < n) {
    // A linear congruential step whose unsigned overflow simply wraps. The low bits of such a
    // generator repeat quickly, so the picks below use bits from 16 and from 8 upwards.
    x = x * 1103515245u + 12345u;
    s += words[(x >> 16) % (sizeof words / sizeof *words)];
    // One residue in 17 ends a sentence, so a full stop follows roughly every seventeenth word.
    s += (x >> 8) % 17 == 0 ? ". " : " ";
  }
  s.resize(n);
  return s;
}

struct Span {
  std::string data;
  size_t n;
};

// memchr: the byte sits at the very end (the whole span is scanned).
void mc_vesk(benchmark::State& st, size_t n) {
  std::string s(n, 'a');
  // Needs n of at least 1, because n - 1 would wrap for an empty span.
  s[n - 1] = 'z';
  for (auto _ : st) {
    // Makes the buffer pointer visible to code the compiler cannot see through, so the search
    // cannot be computed once and moved out of the loop.
    benchmark::DoNotOptimize(s.data());
    auto r = vesk::core::slice::memchr::memchr('z', reinterpret_cast<const u8*>(s.data()), n);
    benchmark::DoNotOptimize(r);
  }
}
void mc_libc(benchmark::State& st, size_t n) {
  std::string s(n, 'a');
  s[n - 1] = 'z';
  for (auto _ : st) {
    benchmark::DoNotOptimize(s.data());
    const void* r = std::memchr(s.data(), 'z', n);
    benchmark::DoNotOptimize(r);
  }
}
void mrc_vesk(benchmark::State& st, size_t n) {
  std::string s(n, 'a');
  // The mirror image of the forward case: the backward scan starts at the end, so the byte must be
  // first for the whole span to be read.
  s[0] = 'z';
  for (auto _ : st) {
    benchmark::DoNotOptimize(s.data());
    auto r = vesk::core::slice::memchr::memrchr('z', reinterpret_cast<const u8*>(s.data()), n);
    benchmark::DoNotOptimize(r);
  }
}
void mrc_libc(benchmark::State& st, size_t n) {
  std::string s(n, 'a');
  s[0] = 'z';
  for (auto _ : st) {
    benchmark::DoNotOptimize(s.data());
    const void* r = memrchr(s.data(), 'z', n);
    benchmark::DoNotOptimize(r);
  }
}

struct SearchCase {
  const char* name;
  std::string hay;
  std::string needle;
};

// Accepts k from 0 to 4 without a check. The table is built on the first call, which register_all
// makes before main, so no benchmark pays for it, and the references stay valid while benchmarks
// run. Only case 0 contains its needle; the other four haystacks lack it and must be ruled out
// completely.
const SearchCase& search_case(int k) {
  static const SearchCase cases[] = {
      // Natural text, the needle near the end.
      {"natural 1MiB", natural(1 << 20) + " serendipity", "serendipity"},
      // Natural text, an absent needle.
      {"natural absent 1MiB", natural(1 << 20), "quixotic"},
      // Periodic: a long run of one letter, the needle that almost matches everywhere.
      {"periodic a*b 1MiB", std::string(1 << 20, 'a'), std::string(31, 'a') + "b"},
      // Periodic: (ab)* against a needle with a late mismatch.
      {"periodic (ab)*c 1MiB",
       [] {
         // Appends two bytes at a time, so 524,288 steps give exactly 1 MiB with no 'c' in it.
         std::string s;
         while (s.size() < (1u << 20)) s += "ab";
         return s;
       }(),
       "abababababababababababababababac"},
      // A long periodic needle (long-period mode of Two-Way).
      {"periodic long needle 1MiB", std::string(1 << 20, 'a'), "b" + std::string(200, 'a')},
  };
  return cases[k];
}

void find_vesk(benchmark::State& st, int k) {
  const SearchCase& c = search_case(k);
  // Skipping validation is allowed because the haystacks and needles are all plain ASCII. Both
  // views are made before the loop, so only the search is timed.
  str h = str::from_utf8_unchecked(c.hay.data(), c.hay.size());
  str n = str::from_utf8_unchecked(c.needle.data(), c.needle.size());
  for (auto _ : st) benchmark::DoNotOptimize(h.find(n));
}
// The Two-Way searcher on its own (find uses the vector prefilter first for
// needles of up to 32 bytes).
void searcher_vesk(benchmark::State& st, int k) {
  const SearchCase& c = search_case(k);
  str h = str::from_utf8_unchecked(c.hay.data(), c.hay.size());
  str n = str::from_utf8_unchecked(c.needle.data(), c.needle.size());
  // The searcher is constructed inside the loop on purpose: preparing the needle is part of the
  // measured cost, as it is in a single memmem call.
  for (auto _ : st) benchmark::DoNotOptimize(vesk::core::text::StrSearcher(h, n).next_match());
}
void contains_vesk(benchmark::State& st, int k) {
  const SearchCase& c = search_case(k);
  str h = str::from_utf8_unchecked(c.hay.data(), c.hay.size());
  str n = str::from_utf8_unchecked(c.needle.data(), c.needle.size());
  for (auto _ : st) benchmark::DoNotOptimize(h.contains(n));
}
void find_memmem(benchmark::State& st, int k) {
  const SearchCase& c = search_case(k);
  // Returns a null pointer for the four absent needles, which is still a full search.
  for (auto _ : st) benchmark::DoNotOptimize(memmem(c.hay.data(), c.hay.size(), c.needle.data(), c.needle.size()));
}
void find_sv(benchmark::State& st, int k) {
  const SearchCase& c = search_case(k);
  std::string_view h(c.hay), n(c.needle);
  for (auto _ : st) benchmark::DoNotOptimize(h.find(n));
}

// From the back: the rightmost occurrence.
void rfind_vesk(benchmark::State& st, int k) {
  const SearchCase& c = search_case(k);
  str h = str::from_utf8_unchecked(c.hay.data(), c.hay.size());
  str n = str::from_utf8_unchecked(c.needle.data(), c.needle.size());
  // In case 0 the needle is the tail of the haystack, so a search from the back meets it at once;
  // the other cases have no match to stop at.
  for (auto _ : st) benchmark::DoNotOptimize(h.rfind(n));
}
void rfind_sv(benchmark::State& st, int k) {
  const SearchCase& c = search_case(k);
  std::string_view h(c.hay), n(c.needle);
  for (auto _ : st) benchmark::DoNotOptimize(h.rfind(n));
}

// Within a name, the text before the last slash must be identical for the library and its peers,
// since each_pair matches on it.
int register_all() {
  for (size_t n : {size_t(1) << 10, size_t(1) << 20}) {
    std::string base = n == 1024 ? "1KiB" : "1MiB";
    benchmark::RegisterBenchmark(("memchr " + base + "/vesk").c_str(), mc_vesk, n);
    benchmark::RegisterBenchmark(("memchr " + base + "/glibc").c_str(), mc_libc, n);
    benchmark::RegisterBenchmark(("memrchr " + base + "/vesk").c_str(), mrc_vesk, n);
    benchmark::RegisterBenchmark(("memrchr " + base + "/glibc").c_str(), mrc_libc, n);
  }
  // The bound must equal the number of entries in search_case; a new case is not run until it is
  // raised.
  for (int k = 0; k < 5; ++k) {
    std::string name = search_case(k).name;
    benchmark::RegisterBenchmark(("find " + name + "/vesk").c_str(), find_vesk, k);
    benchmark::RegisterBenchmark(("find " + name + "/memmem").c_str(), find_memmem, k);
    benchmark::RegisterBenchmark(("find " + name + "/string_view").c_str(), find_sv, k);
    benchmark::RegisterBenchmark(("StrSearcher " + name + "/vesk").c_str(), searcher_vesk, k);
    // The same peer functions are registered again under this prefix, and once more under
    // "contains", because a ratio is formed only between rows sharing one case name.
    benchmark::RegisterBenchmark(("StrSearcher " + name + "/memmem").c_str(), find_memmem, k);
    benchmark::RegisterBenchmark(("StrSearcher " + name + "/string_view").c_str(), find_sv, k);
    benchmark::RegisterBenchmark(("contains " + name + "/vesk").c_str(), contains_vesk, k);
    benchmark::RegisterBenchmark(("contains " + name + "/memmem").c_str(), find_memmem, k);
    benchmark::RegisterBenchmark(("contains " + name + "/string_view").c_str(), find_sv, k);
    benchmark::RegisterBenchmark(("rfind " + name + "/vesk").c_str(), rfind_vesk, k);
    benchmark::RegisterBenchmark(("rfind " + name + "/string_view").c_str(), rfind_sv, k);
  }
  return 0;
}
// Exists for its initializer, which registers the benchmarks before main starts. The stored value
// carries no meaning.
const int registered = register_all();

}  // namespace

VESK_BENCH_MAIN()
