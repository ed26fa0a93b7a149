// UTF-8 validation over 1 MiB of ASCII, of mixed European text and of CJK
// text, next to the floor of touching every byte (glibc's memchr for a byte
// that is absent) and GLib's g_utf8_validate. Character counting rides along.
#include <cstring>
#include <string>

#include "ratio.hpp"
#include "vesk/core/str/mod.hpp"
#ifdef VESK_HAVE_GLIB
#include <glib.h>
#endif

namespace {

// The sample must be valid UTF-8 and not empty: an empty one would never let the first loop end.
std::string fill(const char* sample) {
  std::string s;
  while (s.size() < (1u << 20)) s += sample;
  // Cut on a character boundary.
  size_t n = 1u << 20;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  // Byte n starts a character or is the terminator, so the kept part ends with a whole character.
  // If a three-byte character starts at 1048575, n steps back from 1048576 to there and the
  // character is dropped; the result is at most 3 bytes short of 1 MiB.
  s.resize(n);
  return s;
}

// The first call builds all three texts, whichever is asked for; later calls only select one. The
// numbering must match NAMES.
const std::string& corpus(int k) {
  static const std::string ascii =
      fill("The quick brown fox jumps over the lazy dog. Pack my box with five dozen liquor jugs! 0123456789\n");
  // This text mixes one-byte and two-byte characters, so the sequence length changes often.
  static const std::string european = fill(
      "Zwölf Boxkämpfer jagen Viktor quer über den großen Sylter Deich. Le cœur déçu mais l'âme plutôt "
      "naïve, Louÿs rêva de crapaüter en canoë au delà des îles. Pchnąć w tę łódź jeża lub ośm skrzyń fig. ");
  // Apart from a few spaces, every character here takes three bytes.
  static const std::string cjk = fill(
      "日本語の文章を検証する。中文文本的验证速度测试，包括标点符号。한국어 텍스트도 포함합니다。"
      "春眠不覚暁、処処啼鳥を聞く。夜来風雨の声、花落つること知る多少。");
  return k == 0 ? ascii : k == 1 ? european : cjk;
}

void validate_vesk(benchmark::State& st, int k) {
  const std::string& s = corpus(k);
  for (auto _ : st) {
    auto r = vesk::core::text::run_utf8_validation(reinterpret_cast<const vesk::u8*>(s.data()), s.size());
    benchmark::DoNotOptimize(r);
  }
  // The rate uses the real size of the corpus, which may be slightly under 1 MiB.
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(s.size()));
}
void validate_portable(benchmark::State& st, int k) {
  const std::string& s = corpus(k);
  for (auto _ : st) {
    auto r = vesk::core::text::run_utf8_validation_portable(reinterpret_cast<const vesk::u8*>(s.data()), s.size());
    benchmark::DoNotOptimize(r);
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(s.size()));
}
void floor_memchr(benchmark::State& st, int k) {
  const std::string& s = corpus(k);
  for (auto _ : st) {
    // 0xFF never occurs in valid UTF-8, so memchr has to scan to the end; a byte that did occur
    // would stop it early and make the floor too low.
    const void* p = std::memchr(s.data(), 0xFF, s.size());
    benchmark::DoNotOptimize(p);
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(s.size()));
}
#ifdef VESK_HAVE_GLIB
void validate_glib(benchmark::State& st, int k) {
  const std::string& s = corpus(k);
  for (auto _ : st) {
    const gchar* end;
    gboolean ok = g_utf8_validate(s.data(), gssize(s.size()), &end);
    benchmark::DoNotOptimize(ok);
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(s.size()));
}
#endif
void count_vesk(benchmark::State& st, int k) {
  const std::string& s = corpus(k);
  // The view is made once, outside the loop, so only the counting is timed.
  auto v = vesk::core::str::from_utf8_unchecked(s.data(), s.size());
  for (auto _ : st) benchmark::DoNotOptimize(vesk::core::str::count::count_chars(v));
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(s.size()));
}
#ifdef VESK_HAVE_GLIB
void count_glib(benchmark::State& st, int k) {
  const std::string& s = corpus(k);
  for (auto _ : st) benchmark::DoNotOptimize(g_utf8_strlen(s.data(), gssize(s.size())));
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(s.size()));
}
#endif

const char* NAMES[] = {"ascii", "european", "cjk"};

// The return value carries nothing; it exists so that a namespace-scope constant can be
// initialised by this call.
int register_all() {
  for (int k = 0; k < 3; ++k) {
    std::string base = std::string("from_utf8 1MiB ") + NAMES[k];
    // The joined name is a temporary that dies with the statement, which works because the library
    // keeps its own copy. The trailing k is passed on to the function after the State.
    benchmark::RegisterBenchmark((base + "/vesk").c_str(), validate_vesk, k);
    benchmark::RegisterBenchmark((base + "/portable").c_str(), validate_portable, k);
    benchmark::RegisterBenchmark((base + "/memchr").c_str(), floor_memchr, k);
#ifdef VESK_HAVE_GLIB
    benchmark::RegisterBenchmark((base + "/g_utf8_validate").c_str(), validate_glib, k);
#endif
    std::string cbase = std::string("count_chars 1MiB ") + NAMES[k];
    benchmark::RegisterBenchmark((cbase + "/vesk").c_str(), count_vesk, k);
#ifdef VESK_HAVE_GLIB
    benchmark::RegisterBenchmark((cbase + "/g_utf8_strlen").c_str(), count_glib, k);
#endif
  }
  return 0;
}
// This initialiser runs before main, so the cases are already registered when run_rounds starts
// the first round.
const int registered = register_all();

}  // namespace

VESK_BENCH_MAIN()
