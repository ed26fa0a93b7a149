// Iterators, searching, splitting, trimming, escapes and slicing of str.
#include <string.h>

#include "harness.hpp"
#include "vesk/core/str/mod.hpp"

using namespace vesk;
using core::str;

namespace {

// Collects the pieces of an iterator of str into "a|b|c".
template <class I>
str joined(I it, vesk_test::FixedSink& out) {
  out.len = 0;
  bool first = true;
  for (str piece : it) {
    // The bar goes before every piece but the first, so empty pieces show: "a", "b" and "" become
    // a|b| with a trailing bar. No pieces and one empty piece both give an empty string.
    if (!first) (void)out.write_str("|");
    first = false;
    (void)out.write_str(piece);
  }
  return out.text();
}

// A xorshift generator: the same cases on every run.
struct XorShift {
  // Must not start at zero: every shift and xor would keep it zero, and each draw would be 0.
  u64 state;
  u64 operator()() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
};

template <class T>
str display(const T& v, vesk_test::FixedSink& out) {
  out.len = 0;
  core::fmt::Formatter f(out);
  (void)core::fmt::Display<T>::fmt(v, f);
  return out.text();
}

}  // namespace

VESK_TEST(chars_both_ways) {
  str s = "h\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80!";
  const char32_t want[] = {U'h', U'\u00E9', U'\u20AC', U'\U0001F600', U'!'};
  usize i = 0;
  for (char32_t c : s.chars()) CHECK_EQ(u32(c), u32(want[i++]));
  CHECK_EQ(i, usize(5));
  auto it = s.chars();
  for (usize k = 5; k > 0; --k) CHECK_EQ(u32(it.next_back().unwrap()), u32(want[k - 1]));
  CHECK(it.next_back().is_none());
  // Meeting in the middle.
  auto m = s.chars();
  CHECK_EQ(u32(m.next().unwrap()), u32(U'h'));
  CHECK_EQ(u32(m.next_back().unwrap()), u32(U'!'));
  CHECK_EQ(m.as_str(), str("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));
  // Byte offsets, not character counts: the characters take 1, 2, 3, 4 and 1 bytes, so they start
  // at 0, 1, 3, 6 and 10.
  const usize offs[] = {0, 1, 3, 6, 10};
  i = 0;
  for (auto [at, c] : s.char_indices()) {
    CHECK_EQ(at, offs[i]);
    CHECK_EQ(u32(c), u32(want[i]));
    ++i;
  }
  auto ci = s.char_indices();
  auto last = ci.next_back().unwrap();
  CHECK_EQ(last.first, usize(10));
  CHECK_EQ(s.bytes().count_items(), s.len());
}

VESK_TEST(encode_and_decode_utf16) {
  str s = "a\xC3\xA9\xF0\x9F\x98\x80";
  // U+1F600 needs a surrogate pair: 0x1F600 - 0x10000 = 0xF600, whose upper ten bits 0x3D and
  // lower ten 0x200 give D83D and DE00. Three characters thus make four units.
  const u16 want[] = {0x61, 0xE9, 0xD83D, 0xDE00};
  usize i = 0;
  for (u16 u : s.encode_utf16()) CHECK_EQ(u, want[i++]);
  CHECK_EQ(i, usize(4));

  // A high surrogate before 'A', a lone low one, a valid pair, and a high one at the end. An error
  // uses up one unit, so 'A' still comes out after the first failure.
  const u16 bad[] = {0xD83D, 0x0041, 0xDC00, 0xD83D, 0xDE00, 0xD800};
  auto d = core::char_::decode_utf16(::std::span<const u16>(bad));
  auto r1 = d.next().unwrap();
  CHECK(r1.is_err() && r1.unwrap_err_unchecked().unpaired_surrogate() == 0xD83D);
  CHECK_EQ(u32(d.next().unwrap().unwrap()), u32('A'));
  auto r3 = d.next().unwrap();
  CHECK(r3.is_err() && r3.unwrap_err_unchecked().code == 0xDC00);
  CHECK_EQ(u32(d.next().unwrap().unwrap()), 0x1F600u);
  auto r5 = d.next().unwrap();
  CHECK(r5.is_err() && r5.unwrap_err_unchecked().code == 0xD800);
  CHECK(d.next().is_none());
  vesk_test::FixedSink out;
  CHECK_EQ(display(core::char_::DecodeUtf16Error{0xD83D}, out), str("unpaired surrogate found: d83d"));
}

VESK_TEST(find_and_contains) {
  struct F {
    str h, n;
    // Byte offsets that find and rfind must return, -1 for none. An empty needle matches at both
    // ends of the text, and the match of rfind may overlap that of find: "aa" in "aaa" is at 0 and
    // 1.
    long first, last;
  } cases[] = {
      {"hello world", "o", 4, 7},
      {"hello world", "world", 6, 6},
      {"hello", "", 0, 5},
      {"", "", 0, 0},
      {"aaa", "aa", 0, 1},
      {"abc", "abcd", -1, -1},
      {"abcabcabd", "abcabd", 3, 3},
      {"x\xC3\xA9y\xC3\xA9", "\xC3\xA9", 1, 4},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "aaab", 36, 36},
      {"the quick brown fox jumps over the lazy dog, again and again", "again", 45, 55},
      {"banana", "nan", 2, 2},
  };
  for (const F& c : cases) {
    auto f = c.h.find(c.n);
    auto r = c.h.rfind(c.n);
    CHECK_EQ(f.is_some() ? long(f.unwrap_unchecked()) : -1L, c.first);
    CHECK_EQ(r.is_some() ? long(r.unwrap_unchecked()) : -1L, c.last);
    CHECK_EQ(c.h.contains(c.n), c.first >= 0);
  }
  CHECK(str("hello").find(U'l') == core::Some(usize(2)));
  CHECK(str("hello").rfind(U'l') == core::Some(usize(3)));
  CHECK(str("h\xE2\x82\xAC!").find(U'\u20AC') == core::Some(usize(1)));
  CHECK(str("hello").find([](char32_t c) { return c > U'h'; }) == core::Some(usize(2)));
  // A surrogate is no Unicode scalar value, so valid UTF-8 cannot hold it; the search has to
  // answer None.
  CHECK(str("abc").find(char32_t(0xD800)).is_none());
  // contains: a needle whose last bytes all equal its first byte.
  CHECK(str("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxaaaaaxxxxxx").contains("aaaaa"));
  // The run is one 'a' short of the needle: agreement on some of the needle's bytes must not count
  // as a match.
  CHECK(!str("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxaaaaxxxxxxx").contains("aaaaa"));
  CHECK(str("abc").starts_with("ab") && str("abc").ends_with(U'c') && !str("").starts_with(U'a'));
}

VESK_TEST(empty_needle_steps) {
  core::text::StrSearcher s(str("ab"), str(""));
  usize matches[4], n = 0;
  for (;;) {
    auto st = s.next();
    if (st.is_done()) break;
    // The guard keeps the write inside matches, yet n can still reach 4, so one match too many
    // fails the count below.
    if (st.is_match() && n < 4) matches[n++] = st.start;
  }
  CHECK_EQ(n, usize(3));
  CHECK(matches[0] == 0 && matches[1] == 1 && matches[2] == 2);
  // From both ends: every boundary exactly once.
  core::text::StrSearcher b(str("abc"), str(""));
  bool seen[4] = {};
  usize total = 0;
  // Twenty turns outrun the four boundaries of "abc", so the loop goes on asking after the two
  // ends have met, when no boundary may come up again.
  for (int k = 0; k < 20; ++k) {
    auto st = (k % 2) ? b.next_back() : b.next();
    if (st.is_match()) {
      CHECK(!seen[st.start]);
      seen[st.start] = true;
      ++total;
    }
  }
  CHECK_EQ(total, usize(4));
}

VESK_TEST(two_way_from_both_ends) {
  // Forward and backward matches never overlap and cover every match once.
  str h = "abababababababab";
  // The sixteen bytes hold four disjoint matches of "abab". Taken in turn from front and back they
  // are 0, 12, 4 and 8; then the ends meet at byte 8 and both directions return None.
  core::text::StrSearcher s(h, str("abab"));
  auto a = s.next_match().unwrap();
  auto b = s.next_match_back().unwrap();
  auto c = s.next_match().unwrap();
  auto d = s.next_match_back().unwrap();
  CHECK(a.first == 0 && b.first == 12 && c.first == 4 && d.first == 8);
  CHECK(s.next_match().is_none() && s.next_match_back().is_none());
}

VESK_TEST(split_family) {
  vesk_test::FixedSink o;
  struct S {
    str text, want;
  };
  CHECK_EQ(joined(str("a,b,").split(U','), o), str("a|b|"));
  // split reports an empty piece after the last comma; split_terminator takes that comma as the
  // end of "b" and drops the empty piece.
  CHECK_EQ(joined(str("a,b,").split_terminator(U','), o), str("a|b"));
  CHECK_EQ(joined(str("a,b,").rsplit(U','), o), str("|b|a"));
  CHECK_EQ(joined(str("a,b,").rsplit_terminator(U','), o), str("b|a"));
  CHECK_EQ(joined(str("").split(U','), o), str(""));
  CHECK_EQ(joined(str("a--b----c").split("--"), o), str("a|b||c"));
  CHECK_EQ(joined(str("a--b----c").rsplit("--"), o), str("c||b|a"));
  // The empty needle matches at 0, 1, 2 and 3, which cuts off an empty piece at either end.
  CHECK_EQ(joined(str("abc").split(""), o), str("|a|b|c|"));
  CHECK_EQ(joined(str("a1b22c").split([](char32_t c) { return c >= U'0' && c <= U'9'; }), o), str("a|b||c"));
  CHECK_EQ(joined(str("a\nb\nc").split_inclusive(U'\n'), o), str("a\n|b\n|c"));
  // The limit counts pieces, not cuts: two pieces take one cut, and the last piece keeps its
  // separators. rsplitn makes that one cut at the last space.
  CHECK_EQ(joined(str("a b c d").splitn(2, U' '), o), str("a|b c d"));
  CHECK_EQ(joined(str("a b c d").rsplitn(2, U' '), o), str("d|a b c"));
  CHECK_EQ(joined(str("x\r\ny\n").lines(), o), str("x|y"));
  CHECK_EQ(joined(str("x\r").lines(), o), str("x"));
  CHECK_EQ(joined(str("\n\nz").lines(), o), str("||z"));
  CHECK_EQ(joined(str("  a \t b\xE3\x80\x80"
                      "c\xC2\xA0 ")
                      .split_whitespace(),
                  o),
           str("a|b|c"));
  CHECK_EQ(joined(str("  a \t b\x0B c ").split_ascii_whitespace(), o), str("a|b\x0B|c"));
  CHECK_EQ(joined(str("abXcdXXe").matches(U'X'), o), str("X|X|X"));
  auto once = str("key=value=x").split_once(U'=').unwrap();
  CHECK(once.first == str("key") && once.second == str("value=x"));
  auto ronce = str("key=value=x").rsplit_once("=").unwrap();
  CHECK(ronce.first == str("key=value") && ronce.second == str("x"));
  usize idx[3], n = 0;
  for (auto [at, m] : str("aXbXc").match_indices(U'X')) idx[n++] = at;
  CHECK(n == 2 && idx[0] == 1 && idx[1] == 3);
  // Mixed ends on one split.
  auto sp = str("1,2,3,4").split(U',');
  // Both ends shrink one remaining range, so a piece handed out at one end must not come again at
  // the other, and taking "3" exhausts both.
  CHECK_EQ(sp.next().unwrap(), str("1"));
  CHECK_EQ(sp.next_back().unwrap(), str("4"));
  CHECK_EQ(sp.next().unwrap(), str("2"));
  CHECK_EQ(sp.next_back().unwrap(), str("3"));
  CHECK(sp.next().is_none() && sp.next_back().is_none());
  auto ss = str("a--b--c--d").split("--");
  CHECK_EQ(ss.next_back().unwrap(), str("d"));
  CHECK_EQ(ss.next().unwrap(), str("a"));
  CHECK_EQ(ss.next_back().unwrap(), str("c"));
  CHECK_EQ(ss.next().unwrap(), str("b"));
  CHECK(ss.next().is_none() && ss.next_back().is_none());
}

VESK_TEST(trimming) {
  CHECK_EQ(str("\xE3\x80\x80\xC2\xA0 x y\t\n\xE2\x80\xA8").trim(), str("x y"));
  CHECK_EQ(str("\xE2\x80\x8Bx").trim(), str("\xE2\x80\x8Bx"));  // U+200B is not White_Space
  // The trim stops at the 0x0B on either side, so the spaces between them stay.
  CHECK_EQ(str(" \x0B x \x0B ").trim_ascii(), str("\x0B x \x0B"));
  CHECK_EQ(str("  x  ").trim_start(), str("x  "));
  CHECK_EQ(str("  x  ").trim_end(), str("  x"));
  CHECK_EQ(str("   ").trim(), str(""));
  CHECK_EQ(str("xxaxx").trim_matches(U'x'), str("a"));
  CHECK_EQ(str("xxxx").trim_matches(U'x'), str(""));
  // Whole repeats go from one end until the first mismatch: two "ab" are removed, '-' stops the
  // trim, and the last "ab" stays.
  CHECK_EQ(str("abab-ab").trim_start_matches("ab"), str("-ab"));
  CHECK_EQ(str("ab-abab").trim_end_matches("ab"), str("ab-"));
  CHECK_EQ(str("123abc456").trim_matches([](char32_t c) { return c >= U'0' && c <= U'9'; }), str("abc"));
  CHECK(str("prefix-rest").strip_prefix("prefix-") == core::Some(str("rest")));
  CHECK(str("rest.txt").strip_suffix(".txt") == core::Some(str("rest")));
  CHECK(str("rest").strip_suffix(U'x').is_none());
  // The 25 White_Space code points and nothing else below U+3001.
  usize members = 0;
  // Each bool adds 0 or 1, so the sum counts the members over the whole range; the highest,
  // U+3000, lies just inside it.
  for (u32 c = 0; c <= 0x3001; ++c) members += core::char_::is_whitespace(char32_t(c));
  CHECK_EQ(members, usize(25));
}

VESK_TEST(escapes) {
  vesk_test::FixedSink o;
  CHECK_EQ(display(core::char_::escape_unicode(U'\0'), o), str("\\u{0}"));
  CHECK_EQ(display(core::char_::escape_unicode(U'\U0010FFFF'), o), str("\\u{10ffff}"));
  CHECK_EQ(display(core::char_::escape_default(U'\u00E9'), o), str("\\u{e9}"));
  CHECK_EQ(display(core::char_::escape_default(U'\''), o), str("\\'"));
  CHECK_EQ(display(core::char_::escape_default(U'\n'), o), str("\\n"));
  CHECK_EQ(display(core::char_::escape_default(U'~'), o), str("~"));
  CHECK_EQ(display(str("a\t\"\xC3\xA9").escape_default(), o), str("a\\t\\\"\\u{e9}"));
  CHECK_EQ(display(str("ab").escape_unicode(), o), str("\\u{61}\\u{62}"));
  // Exact remaining lengths.
  auto e = core::char_::escape_default(U'\u00E9');
  CHECK_EQ(e.len(), usize(6));
  (void)e.next();
  CHECK_EQ(e.len(), usize(5));
  CHECK_EQ(core::char_::escape_default(U'a').len(), usize(1));
  CHECK_EQ(core::char_::escape_default(U'\\').len(), usize(2));
  // Bytes.
  CHECK_EQ(display(core::ascii::escape_default(0x7F), o), str("\\x7f"));
  CHECK_EQ(display(core::ascii::escape_default('\r'), o), str("\\r"));
  CHECK_EQ(display(core::ascii::escape_default('"'), o), str("\\\""));
  CHECK_EQ(display(core::ascii::escape_default('A'), o), str("A"));
  // The output lengths are 1 + 1 + 4 + 4 + 2 + 2 = 14, since 0 and 0xFF take the \xNN form.
  const u8 bytes[] = {'h', 'i', 0, 0xFF, '\\', '\n'};
  CHECK_EQ(display(core::slice::escape_ascii(bytes), o), str("hi\\x00\\xff\\\\\\n"));
  usize n = 0;
  // An input 0 arrives as four printable characters, so counting the non-zero output bytes counts
  // all of them.
  for (u8 b : core::slice::escape_ascii(bytes)) n += b != 0;
  CHECK_EQ(n, usize(14));
  auto ea = core::slice::escape_ascii(bytes);
  CHECK_EQ(ea.next_back().unwrap(), u8('n'));
  CHECK_EQ(ea.next_back().unwrap(), u8('\\'));
  CHECK_EQ(ea.next().unwrap(), u8('h'));
}

// Slicing works in constant evaluation (a bad slice there is a compile error).
static_assert(str("h\xC3\xA9llo").slice(1, 3) == str("\xC3\xA9"));
static_assert(str("h\xC3\xA9llo").get(2, 3).is_none());

VESK_TEST(get_and_boundaries) {
  // Six bytes long, with U+00E9 at bytes 1..3. get returns None for a cut inside that character,
  // for a start after the end and for an end past 6, while a start equal to the length gives an
  // empty str.
  str s = "h\xC3\xA9llo";
  CHECK(s.get(0, 1) == core::Some(str("h")));
  CHECK(s.get(1, 3) == core::Some(str("\xC3\xA9")));
  CHECK(s.get(2, 3).is_none());
  CHECK(s.get(3, 2).is_none());
  CHECK(s.get(0, 7).is_none());
  CHECK(s.get_from(6) == core::Some(str("")));
  CHECK_EQ(s.slice(3, 6), str("llo"));
  CHECK_EQ(s.slice_inclusive(0, 2), str("h\xC3\xA9"));
  CHECK_EQ(s.floor_char_boundary(2), usize(1));
  CHECK_EQ(s.ceil_char_boundary(2), usize(3));
  auto [a, b] = s.split_at(3);
  CHECK(a == str("h\xC3\xA9") && b == str("llo"));
}

namespace {
// The panic message of f, as the forked child printed it.
template <class F>
bool panics_with(F f, str want) {
  const vesk_test::Outcome& o = vesk_test::forked(static_cast<F&&>(f));
  str err = o.stderr_text();
  // Dying is not enough: the child must exit with something other than 0 and also have printed the
  // wanted text.
  bool ok = !o.exited_with(0) && err.contains(want);
  if (!ok) { vesk_test::fail(__FILE__, __LINE__, "panic message", o.err); }
  return ok;
}
}  // namespace

VESK_TEST(slicing_panics) {
  static char big[301];
  memset(big, 'a', 300);
  big[300] = 0;
  str s300 = str::from_c_unchecked(big);
  str hello = "h\xC3\xA9llo";
  // Holds 36 bytes of lead, 256 letters and a seven-byte tail that includes its terminator, 299 in
  // all. The message shows just the first 256 bytes of the text and puts the [...] mark outside
  // the backtick.
  static char want300[400];
  memcpy(want300, "byte index 400 is out of bounds of `", 36);
  memset(want300 + 36, 'a', 256);
  memcpy(want300 + 36 + 256, "`[...]", 7);
  CHECK(panics_with([&] { (void)s300.slice_from(400); }, str::from_c_unchecked(want300)));
  CHECK(panics_with([&] { (void)hello.slice_to(2); },
                    "byte index 2 is not a char boundary; it is inside '\xC3\xA9' (bytes 1..3) of `h\xC3\xA9llo`"));
  CHECK(panics_with([&] { (void)hello.slice(4, 2); }, "begin <= end (4 <= 2) when slicing `h\xC3\xA9llo`"));
  CHECK(panics_with([&] { (void)hello.slice(0, 9); }, "byte index 9 is out of bounds of `h\xC3\xA9llo`"));
  CHECK(!vesk_test::forked([&] { (void)hello.slice(0, 9); }).stderr_text().contains("[...]"));
  // The exclusive end would be usize(-1) + 1, which wraps to 0, so this end needs its own panic.
  CHECK(panics_with([&] { (void)hello.slice_to_inclusive(usize(-1)); }, "attempted to index str up to maximum usize"));
  // A cut inside a multi-byte character backs off to its start.
  static char mixed[400];
  // 255 letters put the two-byte character at 255..257, across the 256-byte limit of the shown
  // text. Slicing to 256 cuts the same character, so one input tests both the boundary message and
  // the shortening.
  memset(mixed, 'b', 255);
  memcpy(mixed + 255, "\xC3\xA9", 2);
  memset(mixed + 257, 'c', 50);
  str m = str::from_c_unchecked(mixed);
  CHECK(panics_with([&] { (void)m.slice(0, 256); }, "it is inside '\xC3\xA9' (bytes 255..257) of `bbbbb"));
  // A 'b' stands right before the backtick, so the shown text stops at 255 and holds no half
  // character.
  CHECK(panics_with([&] { (void)m.slice(0, 256); }, "bbbbb`[...]"));
}

VESK_TEST(bool_and_char_from_str) {
  CHECK(core::text::parse_bool("true") == core::Ok(true));
  CHECK(core::text::parse_bool("false").unwrap() == false);
  CHECK(core::text::parse_bool("True").is_err());
  vesk_test::FixedSink o;
  CHECK_EQ(display(core::text::parse_bool("").unwrap_err_unchecked(), o),
           str("provided string was not `true` or `false`"));
}

VESK_TEST(debug_forms) {
  vesk_test::FixedSink o;
  auto debug = [&](const auto& v) {
    o.len = 0;
    core::fmt::Formatter f(o);
    (void)core::fmt::Debug<::std::decay_t<decltype(v)>>::fmt(v, f);
    return o.text();
  };
  const u8 bytes[] = {'a', 0xFF};
  CHECK_EQ(debug(core::text::Utf8Chunks(bytes).next().unwrap()), str("Utf8Chunk { valid: \"a\", invalid: [255] }"));
  CHECK_EQ(debug(core::char_::DecodeUtf16Error{0xD800}), str("DecodeUtf16Error { code: 55296 }"));
  CHECK_EQ(debug(core::char_::ParseCharError{core::char_::CharErrorKind::TooManyChars}),
           str("ParseCharError { kind: TooManyChars }"));
  CHECK_EQ(debug(str("ab").chars()), str("Chars(['a', 'b'])"));
  CHECK_EQ(debug(core::text::SearchStep::match(1, 3)), str("Match(1, 3)"));
  CHECK_EQ(debug(core::char_::escape_default(U'\n')), str("EscapeDefault { state: Backslash('n') }"));
  CHECK_EQ(debug(core::char_::escape_unicode(U'\u00E9')),
           str("EscapeUnicode { c: '\xC3\xA9', state: Backslash, hex_digit_idx: 1 }"));
  CHECK_EQ(debug(core::text::StrSearcher(str("ab"), str(""))),
           str("StrSearcher { haystack: \"ab\", needle: \"\", searcher: Empty(EmptyNeedle { position: 0, end: 2, "
               "is_match_fw: true, is_match_bw: true, is_finished: false }) }"));
  CHECK_EQ(debug(str("a,b").split(U',')),
           str("Split(SplitInternal { start: 0, end: 3, matcher: CharSearcher { haystack: \"a,b\", finger: 0, "
               "finger_back: 3, needle: ',', utf8_size: 1, utf8_encoded: [44, 0, 0, 0] }, allow_trailing_empty: true, "
               "finished: false })"));
}

// Every step of the substring searcher: the steps tile the haystack without
// gaps, end on character boundaries, and their matches are the matches that
// next_match reports, forwards and backwards.
VESK_TEST(searcher_steps_tile_the_haystack) {
  // Some literals here and below are split after \xAC because a following 'a' would be read as
  // another hex digit.
  const str hays[] = {"",
                      "abc",
                      "aaaaaaa",
                      "x\xC3\xA9\xC3\xA9y\xC3\xA9\xC3\xA9",
                      "abababcababc\xE2\x82\xAC"
                      "ab",
                      "the cat sat on the mat with the hat"};
  const str needles[] = {"",
                         "a",
                         "aa",
                         "ab",
                         "abc",
                         "\xC3\xA9\xC3\xA9",
                         "the",
                         "at",
                         "zz",
                         "\xE2\x82\xAC"
                         "a"};
  for (str h : hays) {
    for (str n : needles) {
      for (int back = 0; back < 2; ++back) {
        // m runs beside s and is asked for a match whenever s reports one. Each direction needs a
        // fresh pair, as the matches may differ: "aa" in "aaaaaaa" is at 0, 2 and 4 from the front
        // but at 5, 3 and 1 from the back.
        core::text::StrSearcher s(h, n), m(h, n);
        // The offset where the next step must begin, or must end when going backwards. It starts
        // at one end of the haystack and has to arrive at the other.
        usize edge = back ? h.len() : 0;
        for (int guard = 0; guard < 200; ++guard) {
          auto st = back ? s.next_back() : s.next();
          if (st.is_done()) break;
          CHECK(h.is_char_boundary(st.start) && h.is_char_boundary(st.end) && st.start <= st.end);
          CHECK_EQ(back ? st.end : st.start, edge);
          edge = back ? st.start : st.end;
          if (st.is_match()) {
            auto want = back ? m.next_match_back() : m.next_match();
            CHECK(want.is_some());
            if (want.is_some())
              CHECK(want.unwrap_unchecked().first == st.start && want.unwrap_unchecked().second == st.end);
          }
        }
        CHECK_EQ(edge, back ? usize(0) : h.len());
        CHECK((back ? m.next_match_back() : m.next_match()).is_none());
      }
    }
  }
  CHECK_EQ(str("abab-ab").trim_start_matches("ab"), str("-ab"));
  CHECK_EQ(str("\xC3\xA9\xC3\xA9x").trim_start_matches("\xC3\xA9"), str("x"));
}

// find, contains, rfind and the searcher's runs of non-overlapping matches
// from either end against a naive scan, on random text over small alphabets: dense and
// sparse candidates for every byte of the needle, needles on both sides of
// the pair filter's 32-byte limit, periodic and aperiodic needles.
VESK_TEST(search_against_naive_scan) {
  static const char* alphabets[] = {"ab", "abc", "ab c.", "etaoin shrdlu", "xq", "ez \xC3\xA9"};
  XorShift next{0x9E3779B97F4A7C15ull};
  static char hay[2048], needle[48];
  for (int round = 0; round < 3000; ++round) {
    const char* alpha = alphabets[next() % 6];
    // A byte count: the last alphabet draws the two bytes of U+00E9 separately, which is why the
    // texts need the repair below.
    const usize an = strlen(alpha);
    // Mostly one letter of the alphabet, so that some needle bytes are rare.
    const char common = alpha[next() % an];
    // hn stays below 2048 and nn within 1 to 40, so both fit their buffers. The needle is never
    // empty but may be longer than the haystack.
    const usize hn = usize(next() % 2048), nn = 1 + usize(next() % 40);
    const unsigned density = unsigned(next() % 100);
    for (usize i = 0; i < hn; ++i) hay[i] = next() % 100 < density ? common : alpha[next() % an];
    for (usize i = 0; i < nn; ++i) needle[i] = next() % 100 < density ? common : alpha[next() % an];
    // Plant the needle sometimes, near either end or anywhere.
    if (hn >= nn && next() % 2) {
      usize at = usize(next() % (hn - nn + 1));
      memcpy(hay + at, needle, nn);
    }
    // Keep both valid UTF-8: a cut-off two-byte sequence becomes 'z'.
    auto repair = [](char* p, usize n) {
      for (usize i = 0; i < n; ++i) {
        if (u8(p[i]) == 0xC3 && (i + 1 == n || u8(p[i + 1]) != 0xA9)) p[i] = 'z';
        if (u8(p[i]) == 0xA9 && (i == 0 || u8(p[i - 1]) != 0xC3)) p[i] = 'z';
      }
    };
    // Repair runs after planting and on each buffer by itself, so a planted copy may stop
    // matching: a leading 0xA9 becomes 'z' in the needle but survives in hay behind a 0xC3. The
    // expected results therefore come from the scan below, not from the planted offset.
    repair(hay, hn);
    repair(needle, nn);
    str h = str::from_utf8_unchecked(reinterpret_cast<const u8*>(hay), hn);
    str n = str::from_utf8_unchecked(reinterpret_cast<const u8*>(needle), nn);
    auto at = [&](usize i) { return i + nn <= hn && memcmp(hay + i, needle, nn) == 0; };
    long first = -1, last = -1;
    for (usize i = 0; i + nn <= hn; ++i)
      if (at(i)) {
        if (first < 0) first = long(i);
        last = long(i);
      }
    auto f = h.find(n);
    auto r = h.rfind(n);
    CHECK_EQ(f.is_some() ? long(f.unwrap_unchecked()) : -1L, first);
    CHECK_EQ(r.is_some() ? long(r.unwrap_unchecked()) : -1L, last);
    CHECK_EQ(h.contains(n), first >= 0);
    core::text::StrSearcher s(h, n);
    // Unlike the scan above, a match advances i by nn, since next_match goes on behind the match
    // it returned: "aa" in "aaaa" comes at 0 and 2, not at 1.
    for (usize i = 0; i + nn <= hn;) {
      if (!at(i)) {
        ++i;
        continue;
      }
      auto m = s.next_match();
      CHECK(m.is_some() && m.unwrap_unchecked().first == i);
      i += nn;
    }
    CHECK(s.next_match().is_none());
    core::text::StrSearcher b(h, n);
    for (usize e = hn; e >= nn && nn <= hn;) {
      if (!at(e - nn)) {
        --e;
        continue;
      }
      auto m = b.next_match_back();
      CHECK(m.is_some() && m.unwrap_unchecked().first == e - nn);
      e -= nn;
    }
    CHECK(b.next_match_back().is_none());
  }
}

namespace {
// The critical factorisation one comparison at a time, as the searcher is
// defined: the maximal suffix for each order, forwards and from the end.
struct SuffixModel {
  const u8* a;
  usize n;
  bool reverse;
  // Reads the needle mirrored when reverse is set, so one pass serves both directions; left then
  // counts bytes from the end.
  u8 at(usize i) const { return reverse ? a[n - 1 - i] : a[i]; }
  // (left, period); from the end the pass stops once its period is `stop`.
  core::text::Pair<usize, usize> run(bool greater, usize stop) const {
    // left starts the best suffix so far and right the candidate compared with it; offset counts
    // the equal bytes since right last moved. A one-byte needle skips the loop and returns {0, 1}.
    usize left = 0, right = 1, offset = 0, period = 1;
    while (right + offset < n) {
      u8 x = at(right + offset), y = at(left + offset);
      if (greater ? x > y : x < y) {
        // The candidate loses: all bytes read so far join the suffix at left, whose period grows
        // to right - left.
        right += offset + 1;
        offset = 0;
        period = right - left;
      } else if (x == y) {
        // A whole period has matched, so right moves on by one period, which equals offset + 1
        // here.
        if (offset + 1 == period) {
          right += offset + 1;
          offset = 0;
        } else {
          ++offset;
        }
      } else {
        // The candidate wins and becomes the best suffix, and comparison restarts from it. For
        // "ab" with greater false, 'b' beats 'a', which gives {1, 1}.
        left = right;
        ++right;
        offset = 0;
        period = 1;
      }
      if (reverse && period == stop) break;
    }
    return {left, period};
  }
};
}  // namespace

VESK_TEST(two_way_factorisation_against_a_step_model) {
  XorShift next{0x2545F4914F6CDD1Dull};
  static u8 needle[320];
  for (int round = 0; round < 20000; ++round) {
    // Periodic needles with a few changed bytes, over small alphabets, so
    // that long runs of equal comparisons and of one order are common.
    const usize n = 1 + usize(next() % (round % 4 == 0 ? 320 : 40));
    const usize p = 1 + usize(next() % 9);
    const unsigned letters = 1 + unsigned(next() % 4);
    for (usize i = 0; i < n; ++i) needle[i] = i < p ? u8('a' + next() % letters) : needle[i - p];
    for (usize k = usize(next() % 3); k > 0; --k) needle[next() % n] = u8('a' + next() % (letters + 1));
    if (round % 7 == 0) needle[n - 1] = u8(next());
    SuffixModel fw{needle, n, false}, bw{needle, n, true};
    auto a = fw.run(false, 0), b = fw.run(true, 0);
    // The later of the two cuts becomes the critical position. For "ab" the passes give {1, 1} and
    // {0, 2}, so crit is 1 with period 1.
    auto cp = a.first > b.first ? a : b;
    usize crit = cp.first, period = cp.second, crit_back, want_period, memory;
    u64 set = 0;
    // Tests whether the part before crit repeats with the same period. "abab" has crit 1 and
    // period 2, and needle[0] equals needle[2], so it does; "ab" compares 'a' with 'b' and takes
    // the other branch.
    if (memcmp(needle, needle + period, crit) == 0) {
      // The mirrored passes count from the end, so the cut is n minus the larger result: for
      // "abab" they give 0 and 1, hence 4 - 1 = 3.
      usize r1 = bw.run(false, period).first, r2 = bw.run(true, period).first;
      crit_back = n - (r1 > r2 ? r1 : r2);
      want_period = period;
      // One period holds every byte value of the needle, since the rest repeats it. With & 63,
      // byte values that are 64 apart share a bit.
      for (usize i = 0; i < period; ++i) set |= u64(1) << (needle[i] & 63);
      memory = 0;
    } else {
      crit_back = crit;
      want_period = (crit > n - crit ? crit : n - crit) + 1;
      for (usize i = 0; i < n; ++i) set |= u64(1) << (needle[i] & 63);
      // Marks the long-period case in both memory and memory_back; a periodic needle starts with 0
      // and n instead.
      memory = usize(-1);
    }
    auto t = core::text::TwoWaySearcher::create(needle, n, 1000);
    CHECK_EQ(t.crit_pos, crit);
    CHECK_EQ(t.crit_pos_back, crit_back);
    CHECK_EQ(t.period, want_period);
    CHECK_EQ(t.byteset, set);
    CHECK_EQ(t.memory, memory);
    CHECK_EQ(t.memory_back, memory == 0 ? n : usize(-1));
  }
}
