// The string module: everything that works on `str` (validation, lossy
// chunking, counting, searching, splitting, trimming, escapes, slicing).
#pragma once

#include "vesk/core/fmt/string_view.hpp"
#include "vesk/core/ascii.hpp"
#include "vesk/core/char/mod.hpp"
#include "vesk/core/slice/ascii.hpp"
#include "vesk/core/slice/index.hpp"
#include "vesk/core/slice/memchr.hpp"
#include "vesk/core/str/converts.hpp"
#include "vesk/core/str/iter.hpp"
#include "vesk/core/str/lossy.hpp"
#include "vesk/core/str/pattern.hpp"
#include "vesk/core/unicode/mod.hpp"

namespace vesk::core::text {

// Slicing s by [begin, end) failed: panics naming the fault.
[[noreturn]] VESK_API void slice_error_fail(str s, usize begin, usize end, const Location& loc = VESK_CALLER);
// Called by the inclusive slices when end is the largest usize, where end + 1 would wrap to 0.
[[noreturn]] VESK_API void str_index_overflow_fail(const Location& loc = VESK_CALLER);
// Slicing failed during constant evaluation: "failed to slice string" (a
// compile error naming this function, as it cannot run there).
[[noreturn]] VESK_API void failed_to_slice_string();

}  // namespace vesk::core::text

namespace vesk::core {

// No separate test against the length is needed: is_char_boundary is false for an offset past the
// end and true for 0 and for the length itself. With the two-byte text "é", get(0, 1) is None
// because offset 1 is a continuation byte, while get(2, 2) is Some of an empty str.
constexpr Option<str> str::get(usize begin, usize end) const noexcept {
  if (begin > end || !is_char_boundary(begin) || !is_char_boundary(end)) return None;
  return Some(slice_unchecked(begin, end));
}
// begin equal to the length gives Some of an empty str; a larger begin fails the begin > end test
// and gives None.
constexpr Option<str> str::get_from(usize begin) const noexcept { return get(begin, len_); }
constexpr Option<str> str::get_to(usize end) const noexcept { return get(0, end); }

// Applies the same test as get, but a failure ends in a call that does not return, which is why
// nothing follows it. The constant-evaluation branch has to come before slice_error_fail so that
// the compile error names failed_to_slice_string.
constexpr str str::slice(usize begin, usize end, const Location& loc = VESK_CALLER) const {
  if (VESK_LIKELY(begin <= end && is_char_boundary(begin) && is_char_boundary(end))) return slice_unchecked(begin, end);
  if (__builtin_is_constant_evaluated()) text::failed_to_slice_string();
  text::slice_error_fail(*this, begin, end, loc);
}
// One boundary test is enough here: passing it already means begin <= len_, and the length is
// itself a boundary.
constexpr str str::slice_from(usize begin, const Location& loc = VESK_CALLER) const {
  if (VESK_LIKELY(is_char_boundary(begin))) return slice_unchecked(begin, len_);
  if (__builtin_is_constant_evaluated()) text::failed_to_slice_string();
  text::slice_error_fail(*this, begin, len_, loc);
}
// Offset 0 is a boundary of any str, even an empty one, so only end has to be tested.
constexpr str str::slice_to(usize end, const Location& loc = VESK_CALLER) const {
  if (VESK_LIKELY(is_char_boundary(end))) return slice_unchecked(0, end);
  if (__builtin_is_constant_evaluated()) text::failed_to_slice_string();
  text::slice_error_fail(*this, 0, end, loc);
}
// end names the last byte to include, so the boundary test falls on end + 1. For the two-byte "é",
// slice_inclusive(0, 1) is the whole text and slice_inclusive(0, 0) panics, as offset 1 lies
// inside the character.
constexpr str str::slice_inclusive(usize begin, usize end, const Location& loc = VESK_CALLER) const {
  // Must run before the addition: with end at the largest usize, end + 1 is 0, and
  // slice_inclusive(0, end) would quietly return an empty str instead of panicking.
  if (VESK_UNLIKELY(end == usize(-1))) text::str_index_overflow_fail(loc);
  return slice(begin, end + 1, loc);
}
// The same wrap guard as in slice_inclusive; loc is passed on so that a panic names the outer
// caller rather than this line.
constexpr str str::slice_to_inclusive(usize end, const Location& loc = VESK_CALLER) const {
  if (VESK_UNLIKELY(end == usize(-1))) text::str_index_overflow_fail(loc);
  return slice_to(end + 1, loc);
}
// One test covers both halves, since they meet at mid. mid may be 0 or the length, which leaves
// one half empty. A bad mid is reported as a failed slice [0, mid).
inline text::Pair<str, str> str::split_at(usize mid, const Location& loc = VESK_CALLER) const {
  if (VESK_UNLIKELY(!is_char_boundary(mid))) text::slice_error_fail(*this, 0, mid, loc);
  return {slice_unchecked(0, mid), slice_unchecked(mid, len_)};
}

// A str is just a pointer and a length, so the iterators built here are given a view of the bytes,
// not a copy of them.
inline str::Chars str::chars() const noexcept { return Chars(begin(), end()); }
inline str::CharIndices str::char_indices() const noexcept { return CharIndices(*this); }
inline str::Bytes str::bytes() const noexcept { return Bytes(begin(), end()); }
inline str::EncodeUtf16 str::encode_utf16() const noexcept { return EncodeUtf16(*this); }
inline str::Lines str::lines() const noexcept { return Lines(*this); }
inline str::LinesAny str::lines_any() const noexcept { return LinesAny(*this); }
inline str::SplitWhitespace str::split_whitespace() const noexcept { return SplitWhitespace(*this); }
inline str::SplitAsciiWhitespace str::split_ascii_whitespace() const noexcept { return SplitAsciiWhitespace(*this); }
inline str::EscapeDefault str::escape_default() const noexcept { return EscapeDefault(*this); }
inline str::EscapeUnicode str::escape_unicode() const noexcept { return EscapeUnicode(*this); }

namespace text {
// The pattern operations for any pattern type.
template <class P>
struct PatternOps {
  static Option<usize> find(str s, P p) {
    // There is no else, so the lines below are still compiled when P is str; they must stay valid
    // for that type even though they are not reached.
    if constexpr (::std::is_same_v<P, str>) return str_find(s, p);
    auto m = into_searcher(s, ::std::move(p)).next_match();
    if (m.is_none()) return None;
    // The result is a byte offset, not a character count: finding 'b' in "aéb" gives 3, because
    // "é" takes two bytes.
    return Some(m.unwrap_unchecked().first);
  }
  static Option<usize> rfind(str s, P p) {
    if constexpr (::std::is_same_v<P, str>) {
      // A text that ends with the needle is answered here, without a call.
      const usize n = p.len(), hn = s.len();
      // The order of the tests matters. n != 0 keeps n - 1 from wrapping and leaves the empty
      // needle to str_rfind; n <= hn keeps hn - n from wrapping. Comparing the last bytes first
      // spares most failing texts the memcmp. A match here is the rightmost possible, as none can
      // start after hn - n: "/c" in "a/b/c" has n = 2 and hn = 5 and gives 3.
      if (n != 0 && n <= hn && s.as_ptr()[hn - 1] == p.as_ptr()[n - 1] &&
          __builtin_memcmp(s.as_ptr() + hn - n, p.as_ptr(), n) == 0)
        return Some(hn - n);
      return str_rfind(s, p);
    }
    // The search runs from the back, so the first match it meets is the rightmost one; its start
    // is returned, not its end.
    auto m = into_searcher(s, ::std::move(p)).next_match_back();
    if (m.is_none()) return None;
    return Some(m.unwrap_unchecked().first);
  }
  static bool contains(str s, P p) {
    // The else matters here: for a str pattern the searcher branch is dropped at compile time. For
    // the other patterns the search stops at the first match, so a predicate is not run on the
    // characters after it.
    if constexpr (::std::is_same_v<P, str>)
      return str_contains(s, p);
    else
      return into_searcher(s, ::std::move(p)).next_match().is_some();
  }
  static bool starts_with(str s, P p) {
    if constexpr (::std::is_same_v<P, str>) {
      // The length test has to come first, or memcmp could read past the end of s. An empty p
      // compares zero bytes and so matches any text.
      return p.len() <= s.len() && __builtin_memcmp(s.data(), p.data(), p.len()) == 0;
    } else {
      // Only the first character is decoded, and a predicate is called at most once.
      Chars c = s.chars();
      Option<char32_t> first = c.next();
      // An empty text has no first character, so the answer is false even for a predicate that
      // accepts everything.
      if (first.is_none()) return false;
      // A char32_t is compared and a predicate is called; the choice is made at compile time
      // because neither form compiles for the other kind.
      if constexpr (::std::is_same_v<P, char32_t>)
        return first.unwrap_unchecked() == p;
      else
        return p(first.unwrap_unchecked());
    }
  }
  static bool ends_with(str s, P p) {
    if constexpr (::std::is_same_v<P, str>) {
      // The length test also guards the subtraction: with p longer than s, s.len() - p.len() would
      // wrap and the pointer would leave the text.
      return p.len() <= s.len() && __builtin_memcmp(s.data() + s.len() - p.len(), p.data(), p.len()) == 0;
    } else {
      Chars c = s.chars();
      // Decodes backwards from the end, so the cost does not grow with the length of the text.
      Option<char32_t> last = c.next_back();
      if (last.is_none()) return false;
      if constexpr (::std::is_same_v<P, char32_t>)
        return last.unwrap_unchecked() == p;
      else
        return p(last.unwrap_unchecked());
    }
  }
  static Option<str> strip_prefix(str s, P p) {
    if constexpr (::std::is_same_v<P, str>) {
      if (!starts_with(s, p)) return None;
      // The cut needs no boundary check: s begins with the whole of p, which is valid UTF-8, so
      // p.len() falls between characters. An empty p returns s unchanged.
      return Some(s.slice_unchecked(p.len(), s.len()));
    } else {
      // Takes a single step with next(), not next_match(), which would skip ahead to a match
      // further in. At most one character is removed: stripping 'x' from "xxa" leaves "xa". An
      // empty text yields Done, which is not a match, and so None.
      auto m = into_searcher(s, ::std::move(p)).next();
      if (!m.is_match()) return None;
      return Some(s.slice_unchecked(m.end, s.len()));
    }
  }
  static Option<str> strip_suffix(str s, P p) {
    if constexpr (::std::is_same_v<P, str>) {
      if (!ends_with(s, p)) return None;
      return Some(s.slice_unchecked(0, s.len() - p.len()));
    } else {
      // A single step from the back covers just the last character, and its start is where the
      // kept part ends. For "abé" and 'é' the step is [2, 4), which leaves "ab".
      auto m = into_searcher(s, ::std::move(p)).next_back();
      if (!m.is_match()) return None;
      return Some(s.slice_unchecked(0, m.start));
    }
  }
  static str trim_start_matches(str s, P p) {
    auto m = into_searcher(s, ::std::move(p));
    // Skips matches until the first range that does not match; its start is where the kept text
    // begins. Trimming 'x' from "xxabc" passes [0, 1) and [1, 2), then rejects [2, 3), so i is 2.
    Option<Range> r = m.next_reject();
    // No reject means that the text is empty or consists of matches alone, so the result is the
    // empty str at its end.
    usize i = r.is_some() ? r.unwrap_unchecked().first : s.len();
    return s.slice_unchecked(i, s.len());
  }
  static str trim_end_matches(str s, P p) {
    auto m = into_searcher(s, ::std::move(p));
    Option<Range> r = m.next_reject_back();
    // Uses the end of the rejected range, since that range is the last part to keep: for "abcxx"
    // and 'x' it is [2, 3) and j is 3. With no reject, j is 0 and the result is empty.
    usize j = r.is_some() ? r.unwrap_unchecked().second : 0;
    return s.slice_unchecked(0, j);
  }
  // One searcher serves both ends, and its two cursors keep the walks from crossing. For "xabx"
  // and 'x' the front rejects [1, 2), the back then rejects [2, 3), and the result is [1, 3),
  // "ab".
  static str trim_matches(str s, P p) {
    auto m = into_searcher(s, ::std::move(p));
    Option<Range> a = m.next_reject();
    if (a.is_none()) return s.slice_unchecked(0, 0);
    // j starts at the end of the front reject because the back walk cannot see that range again.
    // In "xax" the back walk passes the last 'x', meets the front cursor and finds no reject, so j
    // stays 2 and the result is "a".
    usize i = a.unwrap_unchecked().first, j = a.unwrap_unchecked().second;
    Option<Range> b = m.next_reject_back();
    if (b.is_some()) j = b.unwrap_unchecked().second;
    return s.slice_unchecked(i, j);
  }
  static Option<Pair<str, str>> split_once(str s, P p) {
    auto m = into_searcher(s, ::std::move(p)).next_match();
    if (m.is_none()) return None;
    Range r = m.unwrap_unchecked();
    // The matched range itself is in neither half: "a=b=c" split at '=' gives "a" and "b=c".
    return Some(Pair<str, str>{s.slice_unchecked(0, r.first), s.slice_unchecked(r.second, s.len())});
  }
  static Option<Pair<str, str>> rsplit_once(str s, P p) {
    // Differs from split_once only in taking the rightmost match: "a=b=c" gives "a=b" and "c".
    auto m = into_searcher(s, ::std::move(p)).next_match_back();
    if (m.is_none()) return None;
    Range r = m.unwrap_unchecked();
    return Some(Pair<str, str>{s.slice_unchecked(0, r.first), s.slice_unchecked(r.second, s.len())});
  }
};
}  // namespace text

// Defines the members that VESK_STR_PATTERN_OPS declares in str.hpp, so a change to a signature
// must be made in both. TPL is the template header, empty for the concrete types. Most r-forms
// wrap the forward iterator in Rev, which swaps next and next_back; rsplitn has a type of its own.
// splitn and rsplitn take the count first but pass it to the constructor last.
#define VESK_STR_PATTERN_DEFS(P, TPL)                                                                                  \
  TPL inline Option<usize> str::find(P pat) const { return text::PatternOps<P>::find(*this, ::std::move(pat)); }       \
  TPL inline Option<usize> str::rfind(P pat) const { return text::PatternOps<P>::rfind(*this, ::std::move(pat)); }     \
  TPL inline bool str::contains(P pat) const { return text::PatternOps<P>::contains(*this, ::std::move(pat)); }        \
  TPL inline bool str::starts_with(P pat) const { return text::PatternOps<P>::starts_with(*this, ::std::move(pat)); }  \
  TPL inline bool str::ends_with(P pat) const { return text::PatternOps<P>::ends_with(*this, ::std::move(pat)); }      \
  TPL inline Option<str> str::strip_prefix(P pat) const {                                                              \
    return text::PatternOps<P>::strip_prefix(*this, ::std::move(pat));                                                 \
  }                                                                                                                    \
  TPL inline Option<str> str::strip_suffix(P pat) const {                                                              \
    return text::PatternOps<P>::strip_suffix(*this, ::std::move(pat));                                                 \
  }                                                                                                                    \
  TPL inline str str::trim_start_matches(P pat) const {                                                                \
    return text::PatternOps<P>::trim_start_matches(*this, ::std::move(pat));                                           \
  }                                                                                                                    \
  TPL inline str str::trim_end_matches(P pat) const {                                                                  \
    return text::PatternOps<P>::trim_end_matches(*this, ::std::move(pat));                                             \
  }                                                                                                                    \
  TPL inline str::Split<P> str::split(P pat) const { return Split<P>(*this, ::std::move(pat), true); }                 \
  TPL inline text::Rev<str::Split<P>> str::rsplit(P pat) const {                                                       \
    return text::Rev<Split<P>>(Split<P>(*this, ::std::move(pat), true));                                               \
  }                                                                                                                    \
  TPL inline str::SplitTerminator<P> str::split_terminator(P pat) const {                                              \
    return SplitTerminator<P>(*this, ::std::move(pat), false);                                                         \
  }                                                                                                                    \
  TPL inline text::Rev<str::SplitTerminator<P>> str::rsplit_terminator(P pat) const {                                  \
    return text::Rev<SplitTerminator<P>>(SplitTerminator<P>(*this, ::std::move(pat), false));                          \
  }                                                                                                                    \
  TPL inline str::SplitInclusive<P> str::split_inclusive(P pat) const {                                                \
    return SplitInclusive<P>(*this, ::std::move(pat), false);                                                          \
  }                                                                                                                    \
  TPL inline str::SplitN<P> str::splitn(usize n, P pat) const { return SplitN<P>(*this, ::std::move(pat), n); }        \
  TPL inline str::RSplitN<P> str::rsplitn(usize n, P pat) const { return RSplitN<P>(*this, ::std::move(pat), n); }     \
  TPL inline Option<text::Pair<str, str>> str::split_once(P pat) const {                                               \
    return text::PatternOps<P>::split_once(*this, ::std::move(pat));                                                   \
  }                                                                                                                    \
  TPL inline Option<text::Pair<str, str>> str::rsplit_once(P pat) const {                                              \
    return text::PatternOps<P>::rsplit_once(*this, ::std::move(pat));                                                  \
  }                                                                                                                    \
  TPL inline str::Matches<P> str::matches(P pat) const { return Matches<P>(*this, ::std::move(pat)); }                 \
  TPL inline text::Rev<str::Matches<P>> str::rmatches(P pat) const {                                                   \
    return text::Rev<Matches<P>>(Matches<P>(*this, ::std::move(pat)));                                                 \
  }                                                                                                                    \
  TPL inline str::MatchIndices<P> str::match_indices(P pat) const { return MatchIndices<P>(*this, ::std::move(pat)); } \
  TPL inline text::Rev<str::MatchIndices<P>> str::rmatch_indices(P pat) const {                                        \
    return text::Rev<MatchIndices<P>>(MatchIndices<P>(*this, ::std::move(pat)));                                       \
  }
// The three expansions form one overload set. CharPredicate refuses types that convert to char32_t
// or str, so find('a') goes to the character overload and find("ab") to the string one, and
// neither is ambiguous with the template.
VESK_STR_PATTERN_DEFS(str, )
VESK_STR_PATTERN_DEFS(char32_t, )
VESK_STR_PATTERN_DEFS(F, template <text::CharPredicate F>)
#undef VESK_STR_PATTERN_DEFS

inline str str::trim_matches(char32_t c) const { return text::PatternOps<char32_t>::trim_matches(*this, c); }
// Written outside the macro because trim_matches has no str overload, unlike the other pattern
// operations.
template <text::CharPredicate F>
inline str str::trim_matches(F pred) const {
  // The predicate is moved along into the searcher, so a move-only callable works too.
  return text::PatternOps<F>::trim_matches(*this, ::std::move(pred));
}

}  // namespace vesk::core
