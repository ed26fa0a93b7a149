// Unicode properties and case conversion against ICU and utf8proc.
//
// Property queries sweep every scalar value; case conversion turns 1 MiB of
// ASCII, Greek and mixed-script text into a new string (the library returns
// an owned String; the peers write into a buffer allocated once).
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <utf8proc.h>

#include <string>
#include <vector>

#include "ratio.hpp"
#include "vesk/alloc/str/case.hpp"
#include "vesk/core/unicode/mod.hpp"

namespace uni = vesk::core::unicode;

namespace {

// ---------------------------------------------------------------- properties

template <class F>
void sweep(benchmark::State& st, F f) {
  for (auto _ : st) {
    // Summing the answers gives each query a visible use, so the sweep cannot be optimized away.
    unsigned n = 0;
    for (UChar32 c = 0; c < 0x110000; ++c) {
      // Jumps over the surrogates 0xD800 to 0xDFFF, which are not scalar values; 0xE000 itself is
      // then tested in the same pass.
      if (c == 0xD800) c = 0xE000;
      n += f(c) ? 1 : 0;
    }
    benchmark::DoNotOptimize(n);
  }
  // 0x110000 code points less 0x800 surrogates leave 0x10F800, or 1,112,064 queries per sweep.
  // Changing the loop's range means changing this figure too.
  st.SetItemsProcessed(st.iterations() * 0x10F800);
}

// Builds the name from the bare tokens, so alphabetic and vesk become "alphabetic/vesk". The
// expression must call its argument c, the lambda's parameter, and may hold commas only inside
// parentheses, or the preprocessor would split it.
#define PROP_BENCH(label, peer, expr)                                      \
  BENCHMARK_CAPTURE(sweep, label##_##peer, [](UChar32 c) { return expr; }) \
      ->Name(#label "/" #peer)                                             \
      ->Unit(benchmark::kMillisecond);

// Each label needs a vesk line, or its peers get no ratio. The peers of a label need not agree on
// every character: u_isalpha, for one, goes by general category while u_isUAlphabetic tests the
// Alphabetic property. The counts are not compared.
PROP_BENCH(alphabetic, vesk, uni::alphabetic::lookup(char32_t(c)))
PROP_BENCH(alphabetic, icu, u_isUAlphabetic(c))
PROP_BENCH(alphabetic, icu_isalpha, u_isalpha(c))
PROP_BENCH(alphabetic, utf8proc, utf8proc_category(c) <= UTF8PROC_CATEGORY_LO)
PROP_BENCH(lowercase, vesk, uni::lowercase::lookup(char32_t(c)))
PROP_BENCH(lowercase, icu, u_isULowercase(c))
PROP_BENCH(lowercase, utf8proc, utf8proc_islower(c))
PROP_BENCH(uppercase, vesk, uni::uppercase::lookup(char32_t(c)))
PROP_BENCH(uppercase, icu, u_isUUppercase(c))
PROP_BENCH(uppercase, utf8proc, utf8proc_isupper(c))
PROP_BENCH(cased, vesk, uni::cased::lookup(char32_t(c)))
PROP_BENCH(cased, icu, u_hasBinaryProperty(c, UCHAR_CASED))
PROP_BENCH(case_ignorable, vesk, uni::case_ignorable::lookup(char32_t(c)))
PROP_BENCH(case_ignorable, icu, u_hasBinaryProperty(c, UCHAR_CASE_IGNORABLE))
PROP_BENCH(grapheme_extend, vesk, uni::grapheme_extend::lookup(char32_t(c)))
PROP_BENCH(grapheme_extend, icu, u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND))
PROP_BENCH(grapheme_extend, utf8proc, utf8proc_get_property(c)->boundclass == UTF8PROC_BOUNDCLASS_EXTEND)
PROP_BENCH(n, vesk, uni::n::lookup(char32_t(c)))
PROP_BENCH(n, icu, (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0)
PROP_BENCH(n, utf8proc, utf8proc_category(c) >= UTF8PROC_CATEGORY_ND && utf8proc_category(c) <= UTF8PROC_CATEGORY_NO)
PROP_BENCH(white_space, vesk, uni::white_space::lookup(char32_t(c)))
PROP_BENCH(white_space, icu, u_isUWhiteSpace(c))
PROP_BENCH(printable, vesk, uni::is_printable(char32_t(c)))
PROP_BENCH(printable, icu, u_isprint(c))

// ---------------------------------------------------------------- texts

std::string make_text(const std::vector<std::string>& words) {
  // Unlike a text cut to size, this one ends after a whole word, slightly above 1 MiB, so no
  // multi-byte character is split. The word list must not be empty, since its size is used as a
  // divisor.
  std::string s;
  unsigned x = 12345;
  while (s.size() < (1u << 20)) {
    x = x * 1103515245u + 12345u;
    s += words[(x >> 16) % words.size()];
    s += ((x >> 8) % 11 == 0) ? ". " : " ";
  }
  return s;
}

const std::string& ascii_text() {
  static const std::string s =
      make_text({"The",  "quick", "brown", "fox",   "jumps",    "over",       "the",         "lazy",
                 "DOG",  "Lorem", "ipsum", "dolor", "sit",      "amet,",      "consectetur", "ADIPISCING",
                 "elit", "1234",  "(and)", "so-on", "HTTP/1.1", "User-Agent:"});
  return s;
}
const std::string& greek_text() {
  // Capital words ending in sigma call for the final form when lowercased, and "ΐ" has a full
  // uppercase mapping of three code points, so the text exercises more than one-to-one mappings.
  static const std::string s =
      make_text({"Η", "ΟΔΟΣ", "γρήγορη", "καφέ", "αλεπού", "ΠΗΔΆΕΙ", "πάνω", "από", "τον", "τεμπέλη", "ΣΚΎΛΟ",
                 "Οδυσσέας", "ΘΆΛΑΣΣΑ", "ψυχή", "ΐ", "Ελλάδα", "λόγος", "ΚΌΣΜΟΣ"});
  return s;
}
const std::string& mixed_text() {
  // Includes characters whose full mappings change length, such as "ß" to "SS" and "İ" to an i
  // with a combining dot, along with titlecase digraphs and four-byte letters.
  static const std::string s =
      make_text({"Straße", "naïve",  "Café",     "ΟΔΟΣ",  "γρήγορη",  "Москва", "ПРИВЕТ", "мир",     "東京",
                 "日本語", "😀",      "İstanbul", "Ǆemal", "Ωμέγα",    "Hello",  "WORLD",  "the",     "and",
                 "Ärger",  "Ꭰꭰ", "𐐀𐐨",       "Բարեւ", "ՀԱՅԱՍՏԱՆ", "1234",   "e-mail", "ǈubljana"});
  return s;
}

// ---------------------------------------------------------------- case conversion

template <bool Upper>
void conv_vesk(benchmark::State& st, const std::string* text) {
  // Validation may be skipped because make_text joins only whole words and ASCII separators.
  vesk::core::str s = vesk::core::str::from_utf8_unchecked(text->data(), text->size());
  for (auto _ : st) {
    vesk::alloc::String out = Upper ? vesk::alloc::str::to_uppercase(s) : vesk::alloc::str::to_lowercase(s);
    benchmark::DoNotOptimize(out.as_ptr());
  }
  // Throughput counts input bytes, as in every conversion here, so differing output lengths do not
  // distort the comparison.
  st.SetBytesProcessed(st.iterations() * int64_t(text->size()));
}

// ICU on UTF-8 directly (ucasemap), the like-for-like peer.
template <bool Upper>
void conv_icu_utf8(benchmark::State& st, const std::string* text) {
  UErrorCode err = U_ZERO_ERROR;
  // The case map is opened once and closed after the loop, so its set-up is not timed.
  UCaseMap* csm = ucasemap_open("", 0, &err);
  // Three times the input covers strong growth: "ΐ" goes from two bytes to six under its full
  // uppercase mapping.
  std::vector<char> out(text->size() * 3 + 16);
  for (auto _ : st) {
    // ICU functions return at once when the error code already holds a failure, so without this
    // reset one failure would turn all later passes into empty work.
    err = U_ZERO_ERROR;
    int32_t n =
        Upper ? ucasemap_utf8ToUpper(csm, out.data(), int32_t(out.size()), text->data(), int32_t(text->size()), &err)
              : ucasemap_utf8ToLower(csm, out.data(), int32_t(out.size()), text->data(), int32_t(text->size()), &err);
    benchmark::DoNotOptimize(n);
  }
  ucasemap_close(csm);
  st.SetBytesProcessed(st.iterations() * int64_t(text->size()));
}

// ICU's UTF-16 conversion (u_strToLower / u_strToUpper), the text converted
// to UTF-16 beforehand and not timed.
template <bool Upper>
void conv_icu_utf16(benchmark::State& st, const std::string* text) {
  UErrorCode err = U_ZERO_ERROR;
  // The byte count is always enough units: sequences of one to three bytes become one UTF-16 unit,
  // and four bytes become two.
  std::vector<UChar> src(text->size() + 16);
  int32_t len = 0;
  u_strFromUTF8(src.data(), int32_t(src.size()), &len, text->data(), int32_t(text->size()), &err);
  // Sized from the converted length in units, not from the UTF-8 byte count, so it has to follow
  // the conversion that sets len.
  std::vector<UChar> out(size_t(len) * 3 + 16);
  for (auto _ : st) {
    err = U_ZERO_ERROR;
    int32_t n = Upper ? u_strToUpper(out.data(), int32_t(out.size()), src.data(), len, "", &err)
                      : u_strToLower(out.data(), int32_t(out.size()), src.data(), len, "", &err);
    benchmark::DoNotOptimize(n);
  }
  st.SetBytesProcessed(st.iterations() * int64_t(text->size()));
}

// utf8proc: decode, map (simple mapping), encode.
template <bool Upper>
void conv_utf8proc(benchmark::State& st, const std::string* text) {
  std::vector<utf8proc_uint8_t> out(text->size() * 3 + 16);
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text->data());
  const utf8proc_ssize_t n = utf8proc_ssize_t(text->size());
  for (auto _ : st) {
    utf8proc_ssize_t i = 0, o = 0;
    while (i < n) {
      utf8proc_int32_t c;
      // Advances by the length of the decoded sequence. This relies on valid UTF-8, because the
      // function reports an error as a negative number.
      i += utf8proc_iterate(p + i, n - i, &c);
      // Maps one code point to one code point, so this peer does less than a full conversion, in
      // which "ß" becomes two letters.
      c = Upper ? utf8proc_toupper(c) : utf8proc_tolower(c);
      o += utf8proc_encode_char(c, out.data() + o);
    }
    benchmark::DoNotOptimize(o);
  }
  st.SetBytesProcessed(st.iterations() * int64_t(text->size()));
}

// Registered in a table: each case with the library first, then its peers.
const bool registered = [] {
  struct Text {
    const char* name;
    const std::string& (*text)();
  } const texts[] = {{"ascii", ascii_text}, {"greek", greek_text}, {"mixed", mixed_text}};
  using Fn = void (*)(benchmark::State&, const std::string*);
  struct Impl {
    const char* name;
    Fn lower, upper;
  } const impls[] = {
      {"vesk", conv_vesk<false>, conv_vesk<true>},
      {"icu_utf8", conv_icu_utf8<false>, conv_icu_utf8<true>},
      {"icu_utf16", conv_icu_utf16<false>, conv_icu_utf16<true>},
      {"utf8proc", conv_utf8proc<false>, conv_utf8proc<true>},
  };
  // Two directions, three texts and four implementations give 24 benchmarks, named like
  // "to_lowercase greek/icu_utf8".
  for (int upper = 0; upper < 2; ++upper)
    for (const Text& t : texts)
      for (const Impl& m : impls) {
        std::string name = std::string(upper ? "to_uppercase " : "to_lowercase ") + t.name + "/" + m.name;
        // Calling the function here builds the text before main. The pointer stays usable during
        // the runs because it refers to a function-local static.
        const std::string* text = &t.text();
        benchmark::RegisterBenchmark(name.c_str(), upper ? m.upper : m.lower, text)->Unit(benchmark::kMicrosecond);
      }
  return true;
}();

}  // namespace

VESK_BENCH_MAIN()
