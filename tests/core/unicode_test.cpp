// Character properties, printability, case mapping of characters and the
// Debug escapes of characters and strings, on the cases that matter.
#include "harness.hpp"
#include "vesk/core/fmt/escape.hpp"
#include "vesk/core/str/lossy.hpp"
#include "vesk/core/unicode/mod.hpp"

using namespace vesk;
using core::str;
namespace fmt = vesk::core::fmt;
namespace uni = vesk::core::unicode;

namespace {

// Formats v through Debug<T> and requires success; emptying the sink first lets one sink serve a
// whole table.
template <class T>
str debug(vesk_test::FixedSink& sink, const T& v) {
  sink.len = 0;
  fmt::Formatter f(sink);
  CHECK(fmt::Debug<T>::fmt(v, f).is_ok());
  return sink.text();
}
// Calls the member fmt_display and takes v by const reference, so a half-used iterator can be
// shown between two steps.
template <class T>
str display(vesk_test::FixedSink& sink, const T& v) {
  sink.len = 0;
  fmt::Formatter f(sink);
  CHECK(v.fmt_display(f).is_ok());
  return sink.text();
}

}  // namespace

VESK_TEST(property_edge_cases) {
  struct Case {
    bool (*lookup)(char32_t);
    char32_t c;
    // Several rows sit next to a range end, such as 0x323AF and 0x323B0. The last code point,
    // 0x10FFFF, has to give false instead of running off the end of a table.
    bool member;
  } const cases[] = {
      {uni::lowercase::lookup, U'a', true},
      {uni::lowercase::lookup, U'A', false},
      {uni::lowercase::lookup, 0xDF, true},
      {uni::lowercase::lookup, 0x3C3, true},
      {uni::lowercase::lookup, 0x2170, true},
      {uni::lowercase::lookup, 0x1E922, true},
      {uni::uppercase::lookup, U'A', true},
      {uni::uppercase::lookup, U'a', false},
      {uni::uppercase::lookup, 0x1E900, true},
      {uni::uppercase::lookup, 0x10FFFF, false},
      {uni::grapheme_extend::lookup, 0x300, true},
      {uni::grapheme_extend::lookup, 0x200D, false},
      {uni::n::lookup, U'5', true},
      {uni::n::lookup, 0x2155, true},
      {uni::n::lookup, U'x', false},
      {uni::cased::lookup, U'a', true},
      {uni::cased::lookup, U'1', false},
      {uni::case_ignorable::lookup, U'\'', true},
      {uni::case_ignorable::lookup, U'.', true},
      {uni::case_ignorable::lookup, U'a', false},
      {uni::alphabetic::lookup, U'a', true},
      {uni::alphabetic::lookup, 0x323AF, true},
      {uni::alphabetic::lookup, 0x323B0, false},
      {uni::alphabetic::lookup, 0x10FFFF, false},
      {uni::alphabetic::lookup, 0, false},
      {uni::white_space::lookup, 0x3000, true},
      {uni::white_space::lookup, 0x85, true},
      {uni::white_space::lookup, 0x200B, false},
      {uni::cc::lookup, 0x9F, true},
      {uni::cc::lookup, 0xA0, false},
  };
  for (const Case& k : cases) {
    // All rows share one source line, so the failure text is built by hand to name the code point.
    // %04X pads to four digits, as in U+00DF, and the longest text fits the 64 bytes.
    if (k.lookup(k.c) != k.member) {
      char what[64];
      __builtin_snprintf(what, sizeof what, "property case U+%04X", unsigned(k.c));
      vesk_test::fail(__FILE__, __LINE__, what);
    }
  }
}

VESK_TEST(printability_edge_cases) {
  struct Case {
    char32_t c;
    // Some rows form pairs on the two sides of an edge: 0x2A6DF and 0x2A6E0, 0x323AF and 0x323B0,
    // 0xE01EF and 0xE01F0. An edge moved by one position flips one of the two.
    bool printable;
  } const cases[] = {
      {U' ', true},    {0x1F, false},    {0x7F, false},     {0xA0, false},    {0xAD, false},    {0x378, false},
      {0x300, true},   {0x2028, false},  {0xFFFD, true},    {0xFFFF, false},  {0x1F600, true},  {0x1FFFF, false},
      {0x2A6DF, true}, {0x2A6E0, false}, {0x323AF, true},   {0x323B0, false}, {0xE0000, false}, {0xE0100, true},
      {0xE01EF, true}, {0xE01F0, false}, {0x10FFFF, false},
  };
  for (const Case& k : cases) {
    if (uni::is_printable(k.c) != k.printable) {
      char what[64];
      __builtin_snprintf(what, sizeof what, "printability of U+%04X", unsigned(k.c));
      vesk_test::fail(__FILE__, __LINE__, what);
    }
  }
}

VESK_TEST(multi_character_case_mappings) {
  using M = uni::conversions::Mapping;
  // A Mapping holds up to three characters, with 0 in the unused places; here one character
  // becomes two.
  CHECK((uni::conversions::to_upper(0xDF) == M{U'S', U'S', 0}));
  CHECK((uni::conversions::to_lower(0x130) == M{U'i', 0x307, 0}));
  CHECK((uni::conversions::to_upper(0x149) == M{0x2BC, U'N', 0}));
  CHECK((uni::conversions::to_upper(0x1F0) == M{U'J', 0x30C, 0}));
  CHECK((uni::conversions::to_upper(0x390) == M{0x399, 0x308, 0x301}));
  CHECK((uni::conversions::to_upper(U'a') == M{U'A', 0, 0}));
  // '[' directly follows 'Z', so a test for A to Z that is one too wide would change it.
  CHECK((uni::conversions::to_lower(U'[') == M{U'[', 0, 0}));
  CHECK((uni::conversions::to_lower(0x3A3) == M{0x3C3, 0, 0}));  // no final-sigma rule here
  CHECK((uni::conversions::to_lower(0x10FFFF) == M{0x10FFFF, 0, 0}));

  vesk_test::FixedSink sink;
  uni::ToUppercase up = uni::to_uppercase(0x390);
  CHECK_EQ(up.len(), usize(3));
  CHECK(up.inner().state() == uni::CaseMappingIter::State::Three);
  // U+0390 maps to 0x399, 0x308 and 0x301. The back gives up 0x301, the Display form then shows
  // the two that remain, and the front takes those before both directions return None.
  CHECK_EQ(up.next_back().unwrap(), char32_t(0x301));
  CHECK_EQ(display(sink, up), str("\u0399\u0308"));
  CHECK_EQ(up.next().unwrap(), char32_t(0x399));
  CHECK_EQ(up.next().unwrap(), char32_t(0x308));
  CHECK(up.next().is_none());
  CHECK(up.next_back().is_none());
  CHECK_EQ(display(sink, uni::to_uppercase(0xDF)), str("SS"));
  CHECK_EQ(debug(sink, uni::to_uppercase(0xDF)), str("ToUppercase(Two('S', 'S'))"));
  CHECK_EQ(debug(sink, uni::to_lowercase(U'A')), str("ToLowercase(One('a'))"));
  uni::ToLowercase low = uni::to_lowercase(0x130);
  CHECK(low.inner().state() == uni::CaseMappingIter::State::Two);
  CHECK_EQ(display(sink, low), str("i\u0307"));
}

VESK_TEST(char_debug_forms) {
  vesk_test::FixedSink sink;
  struct Case {
    char32_t c;
    // A character's Debug form escapes the single quote that encloses it, but not the double
    // quote. A combining mark such as U+0301 is escaped, as it would otherwise attach to the
    // opening quote.
    str shown;
  } const cases[] = {
      {U'a', "'a'"},
      {U'\'', "'\\''"},
      {U'"', "'\"'"},
      {U'\\', "'\\\\'"},
      {U'\0', "'\\0'"},
      {U'\t', "'\\t'"},
      {U'\n', "'\\n'"},
      {U'\r', "'\\r'"},
      {0x7F, "'\\u{7f}'"},
      {0x301, "'\\u{301}'"},
      {0xE9, "'\u00e9'"},
      {0x200D, "'\\u{200d}'"},
      {0x10FFFF, "'\\u{10ffff}'"},
      {0xE0100, "'\\u{e0100}'"},
      {0x1F600, "'\U0001F600'"},
      {U' ', "' '"},
  };
  for (const Case& k : cases) CHECK_EQ(debug(sink, k.c), k.shown);
}

VESK_TEST(str_debug_and_escape_debug) {
  vesk_test::FixedSink sink;
  struct Case {
    str text;
    // Debug adds the outer quotes, leaves the single quote alone and escapes U+0301 in both rows
    // that have it, while escape_debug escapes that mark just where it comes first. The row ending
    // in \0 needs str to take a literal's full length and not stop at a zero byte.
    str debug;
    str escaped;  // str::escape_debug
  } const cases[] = {
      {"", "\"\"", ""},
      {"say \"hi\"", "\"say \\\"hi\\\"\"", "say \\\"hi\\\""},
      {"it's", "\"it's\"", "it\\'s"},
      {"e\u0301", "\"e\\u{301}\"", "e\u0301"},
      {"\u0301e", "\"\\u{301}e\"", "\\u{301}e"},
      {"a\tb\n\\\0", "\"a\\tb\\n\\\\\\0\"", "a\\tb\\n\\\\\\0"},
      {"\u00e9t\u00e9\u200b\U0001F600", "\"\u00e9t\u00e9\\u{200b}\U0001F600\"", "\u00e9t\u00e9\\u{200b}\U0001F600"},
      {"\x7f\u0085", "\"\\u{7f}\\u{85}\"", "\\u{7f}\\u{85}"},
  };
  for (const Case& k : cases) {
    str text = k.text;
    CHECK_EQ(debug(sink, text), k.debug);
    CHECK_EQ(display(sink, uni::escape_debug(text)), k.escaped);
    // The iterator yields the same characters as the Display form.
    uni::StrEscapeDebug it = uni::escape_debug(text);
    vesk_test::FixedSink chars;
    fmt::Formatter f(chars);
    for (auto c = it.next(); c.is_some(); c = it.next()) CHECK(f.write_char(c.unwrap()).is_ok());
    CHECK_EQ(chars.text(), k.escaped);
  }
  // The member form is the same iterator.
  CHECK_EQ(display(sink, str("\"e\u0301").escape_debug()), str("\\\"e\u0301"));
  CHECK_EQ(debug(sink, str("x").escape_debug()), str("EscapeDebug { .. }"));
  // A character's escape_debug escapes both quotes and combining marks.
  CHECK_EQ(display(sink, uni::escape_debug(U'"')), str("\\\""));
  CHECK_EQ(display(sink, uni::escape_debug(U'\'')), str("\\'"));
  CHECK_EQ(display(sink, uni::escape_debug(char32_t(0x301))), str("\\u{301}"));
  CHECK_EQ(uni::escape_debug(char32_t(0x10FFFF)).len(), usize(10));
  CHECK_EQ(uni::escape_debug(U'x').len(), usize(1));
}

VESK_TEST(lossy_debug_of_chunked_bytes) {
  vesk_test::FixedSink sink;
  struct Case {
    str bytes;  // not necessarily UTF-8
    // F0 9F 92 begins a four-byte sequence that 'c' breaks off; each of its bytes is shown as
    // \xNN, and 'c' is read as text again. C0 80 is an overlong form and ED A0 80 an encoded
    // surrogate, so all their bytes are invalid. The first literal is split because \x92c would be
    // read as one hex escape.
    str shown;
  } const cases[] = {
      {"ab\xF0\x9F\x92"
       "c",
       "\"ab\\xF0\\x9F\\x92c\""},
      {"\xFF\xFE", "\"\\xFF\\xFE\""},
      {"it's \"x\"\n", "\"it\\'s \\\"x\\\"\\n\""},  // both quotes, as a character's escape_debug
      {"e\u0301\u00e9", "\"e\\u{301}\u00e9\""},
      {"\xC0\x80\xED\xA0\x80", "\"\\xC0\\x80\\xED\\xA0\\x80\""},
      {"", "\"\""},
  };
  for (const Case& k : cases) {
    core::text::Utf8Chunks chunks(::std::span<const u8>(k.bytes.as_ptr(), k.bytes.len()));
    CHECK_EQ(debug(sink, chunks.debug()), k.shown);
  }
}
