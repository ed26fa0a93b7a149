// Demangling typical symbols of both manglings, in both printed forms, into a
// fixed buffer, next to the floor of copying the same symbol text into that
// buffer. After the table, one pass over 1,000,000 symbols reports the time
// per symbol and what the demangler allocated (counted by wrapping glibc's
// malloc family): nothing, as its output goes to a buffer it does not own.
#include <malloc.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ratio.hpp"
#include "vesk/core/macros.hpp"
#include "vesk/demangle/mod.hpp"

// Builds two corpora of random but reproducible symbols, times demangling against plain copying,
// then makes a counted pass over a million symbols. The malloc family is replaced for the whole
// program and forwards to these glibc entry points, since calling malloc from its own replacement
// would recurse. Output goes to a Sink, which needs no heap. The corpora must exist before
// counting starts, because building them allocates.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);

namespace {
// Counting is off except during the million-symbol pass, so the benchmark library's own
// allocations stay out of the totals.
bool g_counting = false;
size_t g_allocs = 0, g_bytes = 0;
}  // namespace

extern "C" void* malloc(size_t n) {
  if (g_counting) ++g_allocs, g_bytes += n;
  return __libc_malloc(n);
}
extern "C" void* calloc(size_t a, size_t b) {
  if (g_counting) ++g_allocs, g_bytes += a * b;
  return __libc_calloc(a, b);
}
// Adds the whole new size, not the growth: taking a 60-byte block to 100 bytes counts as one
// allocation of 100 bytes.
extern "C" void* realloc(void* p, size_t n) {
  if (g_counting) ++g_allocs, g_bytes += n;
  return __libc_realloc(p, n);
}
extern "C" void free(void* p) { __libc_free(p); }

namespace {

using vesk::core::str;

// A fixed buffer that starts over at the front when the next piece would not fit. With len at
// 4090, a 10-byte piece would reach 4100, past 4096, so it is written at 0 and len becomes 10. One
// Sink can thus serve a whole timing loop, while code that reads the text back uses a new Sink per
// symbol.
struct Sink {
  char buf[4096];
  size_t len = 0;
  vesk::core::fmt::Result write_str(str s) {
    if (len + s.len() > sizeof buf) len = 0;
    std::memcpy(buf + len, s.as_ptr(), s.len());
    len += s.len();
    return vesk::core::fmt::ok();
  }
};

// An xorshift generator. The state must not be zero, since zero would stay zero. It is shared by
// both corpora, so the symbols of one kind also depend on whether the other was built first.
uint64_t g_rng = 0x2545F4914F6CDD1Dull;
uint64_t rnd() {
  g_rng ^= g_rng << 13;
  g_rng ^= g_rng >> 7;
  g_rng ^= g_rng << 17;
  return g_rng;
}
const char* const WORDS[] = {"core", "alloc", "std", "fmt", "ptr", "vec", "iter", "map", "rt", "io", "sync",
                             "mutex", "raw_vec", "drop_in_place", "lang_start", "write_str", "next", "fold",
                             "closure", "Formatter", "Vec", "String", "Option", "Result", "HashMap"};
std::string word() { return WORDS[rnd() % (sizeof WORDS / sizeof WORDS[0])]; }
// Puts the decimal length in front, as both manglings need: "core" becomes "4core" and
// "drop_in_place" becomes "13drop_in_place".
std::string len_word(const std::string& w) { return std::to_string(w.size()) + w; }

// Legacy: a few path elements, sometimes with generic escapes, and a hash.
std::string legacy_symbol() {
  std::string s = "_ZN";
  const int n = 2 + int(rnd() % 4);
  for (int i = 0; i < n; ++i) {
    std::string e = word();
    // The escapes spell <, > and a space, and ".." spells "::". The closure form on the next line
    // is drawn separately and replaces this one when both come up.
    if (rnd() % 4 == 0) e = "_$LT$" + word() + "..Vec$LT$" + word() + "$GT$$u20$as$u20$" + word() + "$GT$";
    if (rnd() % 6 == 0) e = word() + "..$u7b$$u7b$closure$u7d$$u7d$";
    s += len_word(e);
  }
  // One "h", 16 hex digits and the terminator make exactly 18 bytes, so the hash element always
  // starts with "17h".
  char hash[18];
  std::snprintf(hash, sizeof hash, "h%016llx", (unsigned long long)rnd());
  s += len_word(hash) + "E";
  return s;
}

// Current form: nested paths under a crate with a hash, generic arguments,
// trait impls, closures and back-references to the crate.
std::string v0_symbol() {
  char crate[32];
  // The hex digits are also valid base-62 digits, which this field uses. At most ten of them come
  // out, so the text fits the buffer easily.
  std::snprintf(crate, sizeof crate, "Cs%llx_", (unsigned long long)(rnd() % 0xFFFFFFFFFFull));
  std::string root = std::string(crate) + len_word(word());
  std::string path = "Nt" + root + len_word(word());
  switch (rnd() % 4) {
    case 0:  // <T as Trait>::method
      // B7_ refers back to the crate. Offsets count from just after "_R" and the written number is
      // one less than the offset: "NvXs0_Nt" is 8 characters, so the crate is at 8, written 7. A
      // change to this prefix must change both references.
      return "_RNvXs0_Nt" + root + len_word(word()) + "INt" + "B7_" + len_word(word()) + "jENtB7_" +
             len_word(word()) + len_word(word());
    case 1:  // f::<T, U>
      // Here "INvNt" puts the crate at offset 5, so the reference is B4_.
      return "_RINvNt" + root + len_word(word()) + len_word(word()) + "ReINtB4_" + len_word(word()) + "mEE";
    case 2:  // closure
      // The closing 0 is an empty name, since a closure has none; s0_ before it tells closures of
      // the same function apart.
      return "_RNCNvNt" + root + len_word(word()) + len_word(word()) + "s0_0";
    default:  // plain nested path
      return "_RNvNvNt" + root + len_word(word()) + len_word(word()) + len_word(word());
  }
}

// Builds the 1000 symbols of a kind on its first call and returns the same vector afterwards. The
// kind is 0 for legacy and 1 for v0, and indexes the array directly.
std::vector<std::string>& corpus(int kind) {
  static std::vector<std::string> c[2];
  if (c[kind].empty()) {
    for (int i = 0; i < 1000; ++i) c[kind].push_back(kind == 0 ? legacy_symbol() : v0_symbol());
    // Every symbol must be a well-formed one: recognised, with no marker text.
    for (const std::string& sym : c[kind]) {
      Sink out;
      const auto d = vesk::demangle::demangle(str::from_utf8_unchecked(sym.data(), sym.size()));
      (void)VESK_WRITE(out, "{}", d);
      const std::string text(out.buf, out.len);
      // A symbol that is not recognised would be cheap to process and flatter the timings, so one
      // bad entry stops the program.
      if (d.style().is_none() || text.find("{invalid") != std::string::npos || text.find('?') != std::string::npos) {
        std::fprintf(stderr, "bad corpus symbol %s -> %s\n", sym.c_str(), text.c_str());
        std::abort();
      }
    }
    for (int i = 0; i < 2; ++i) {
      Sink out;
      (void)VESK_WRITE(out, "{}", vesk::demangle::demangle(str::from_utf8_unchecked(c[kind][i].data(), c[kind][i].size())));
      std::printf("sample: %s\n     -> %.*s\n", c[kind][i].c_str(), int(out.len), out.buf);
    }
  }
  return c[kind];
}

void demangle_vesk(benchmark::State& st, int kind, bool alternate) {
  const auto& syms = corpus(kind);
  Sink sink;
  size_t i = 0;
  for (auto _ : st) {
    const std::string& s = syms[i++ % syms.size()];
    const auto d = vesk::demangle::demangle(str::from_utf8_unchecked(s.data(), s.size()));
    auto r = alternate ? VESK_WRITE(sink, "{:#}", d) : VESK_WRITE(sink, "{}", d);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(sink.buf);
  }
}
// The floor has no format option, so its two rows per corpus measure the same work, each under the
// label of the row it is compared with.
void copy_peer(benchmark::State& st, int kind) {
  const auto& syms = corpus(kind);
  Sink sink;
  size_t i = 0;
  for (auto _ : st) {
    const std::string& s = syms[i++ % syms.size()];
    (void)sink.write_str(str::from_utf8_unchecked(s.data(), s.size()));
    benchmark::DoNotOptimize(sink.buf);
  }
}

BENCHMARK_CAPTURE(demangle_vesk, legacy_display, 0, false)->Name("legacy {}/vesk");
BENCHMARK_CAPTURE(copy_peer, legacy_copy, 0)->Name("legacy {}/copy");
BENCHMARK_CAPTURE(demangle_vesk, legacy_alternate, 0, true)->Name("legacy {:#}/vesk");
BENCHMARK_CAPTURE(copy_peer, legacy_copy2, 0)->Name("legacy {:#}/copy");
BENCHMARK_CAPTURE(demangle_vesk, v0_display, 1, false)->Name("v0 {}/vesk");
BENCHMARK_CAPTURE(copy_peer, v0_copy, 1)->Name("v0 {}/copy");
BENCHMARK_CAPTURE(demangle_vesk, v0_alternate, 1, true)->Name("v0 {:#}/vesk");
BENCHMARK_CAPTURE(copy_peer, v0_copy2, 1)->Name("v0 {:#}/copy");

double now_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

// 1,000,000 symbols (half of each form) with allocation counting on.
void million_pass() {
  const auto& a = corpus(0);
  const auto& b = corpus(1);
  size_t total_len = 0;
  for (const auto& s : a) total_len += s.size();
  for (const auto& s : b) total_len += s.size();
  Sink sink;
  // Everything that allocates during setup is done by now. The counters are cleared and counting
  // switched on just before the clock is read.
  g_allocs = g_bytes = 0;
  g_counting = true;
  const double t0 = now_ns();
  // 500 rounds over 2 corpora of 1000 symbols make the 1,000,000.
  for (int round = 0; round < 500; ++round) {
    for (int kind = 0; kind < 2; ++kind) {
      for (const std::string& s : kind == 0 ? a : b) {
        const auto d = vesk::demangle::demangle(str::from_utf8_unchecked(s.data(), s.size()));
        (void)VESK_WRITE(sink, "{}", d);
      }
    }
  }
  const double t1 = now_ns();
  // Switched off before printing, as printf may allocate.
  g_counting = false;
  benchmark::DoNotOptimize(sink.buf);
  // Each symbol is visited equally often, so the mean over the 2000 distinct ones is also the mean
  // of the pass. Dividing the nanoseconds by 1e6 symbols gives the time per symbol.
  std::printf("\n1,000,000 symbols (mean length %.1f bytes): %.1f ns per symbol, %zu allocations, %zu bytes allocated\n",
              double(total_len) / 2000.0, (t1 - t0) / 1e6, g_allocs, g_bytes);
}

}  // namespace

// Written out by hand so that the counted pass can follow the table. It runs whatever benchmarks
// were selected.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vesk_bench::Collect collect;
  benchmark::RunSpecifiedBenchmarks(&collect);
  vesk_bench::print_ratios(collect);
  million_pass();
  benchmark::Shutdown();
  return 0;
}
