// The searchers behind find, contains, split, trim and their relatives.
//
// A searcher walks a haystack and reports steps: Match (a, b) for a match at
// [a, b), Reject (a, b) for a range that holds none, Done at the end. Every
// searcher has a front cursor and a back cursor; forward and backward steps
// share them, so walking from both ends meets in the middle and never reports
// a match twice.
#pragma once

#include "vesk/core/char/mod.hpp"
#include "vesk/core/fmt/builders.hpp"
#include "vesk/core/slice/memchr.hpp"
#include "vesk/core/str/validations.hpp"

namespace vesk::core::text {

using Range = Pair<usize, usize>;

struct SearchStep {
  enum class Kind : u8 { Match, Reject, Done };
  Kind kind;
  usize start;
  usize end;
  static constexpr SearchStep match(usize a, usize b) noexcept { return {Kind::Match, a, b}; }
  static constexpr SearchStep reject(usize a, usize b) noexcept { return {Kind::Reject, a, b}; }
  static constexpr SearchStep done() noexcept { return {Kind::Done, 0, 0}; }
  constexpr bool is_match() const noexcept { return kind == Kind::Match; }
  constexpr bool is_reject() const noexcept { return kind == Kind::Reject; }
  constexpr bool is_done() const noexcept { return kind == Kind::Done; }
  friend constexpr bool operator==(const SearchStep& x, const SearchStep& y) noexcept {
    return x.kind == y.kind && (x.kind == Kind::Done || (x.start == y.start && x.end == y.end));
  }
  VESK_API fmt::Result fmt_debug(fmt::Formatter& f) const;
};

// The generic parts of every searcher, over the step functions of S.
template <class S>
struct SearcherOps {
  Option<Range> next_reject() {
    for (;;) {
      SearchStep s = static_cast<S*>(this)->next();
      if (s.is_reject()) return Some(Range{s.start, s.end});
      if (s.is_done()) return None;
    }
  }
  Option<Range> next_reject_back() {
    for (;;) {
      SearchStep s = static_cast<S*>(this)->next_back();
      if (s.is_reject()) return Some(Range{s.start, s.end});
      if (s.is_done()) return None;
    }
  }
};

// A character needle: a byte search for the last byte of its encoding, then
// one short comparison. The haystack is never decoded on the match path.
class CharSearcher : public SearcherOps<CharSearcher> {
 public:
  CharSearcher(str haystack, char32_t needle) noexcept
      : haystack_(haystack), finger_(0), finger_back_(haystack.len()), needle_(needle), utf8_size_(0), utf8_encoded_{} {
    if (char_::is_scalar(u32(needle))) {
      utf8_size_ = u8(char_::encode_utf8_raw(u32(needle), utf8_encoded_));
    } else {
      // Not a character: 0xFF never occurs in UTF-8, so nothing matches.
      utf8_encoded_[0] = 0xFF;
      utf8_size_ = 1;
    }
  }
  str haystack() const noexcept { return haystack_; }

  SearchStep next() noexcept {
    usize old = finger_;
    if (old >= finger_back_) return SearchStep::done();
    const u8* p = haystack_.as_ptr() + old;
    char32_t c = next_code_point(p);
    finger_ = usize(p - haystack_.as_ptr());
    return c == needle_ ? SearchStep::match(old, finger_) : SearchStep::reject(old, finger_);
  }
  Option<Range> next_match() noexcept {
    const u8* h = haystack_.as_ptr();
    u8 last = utf8_encoded_[utf8_size_ - 1];
    for (;;) {
      if (finger_ > finger_back_) return None;
      Option<usize> i = slice::memchr::memchr(last, h + finger_, finger_back_ - finger_);
      if (i.is_none()) {
        finger_ = finger_back_;
        return None;
      }
      finger_ += i.unwrap_unchecked() + 1;
      if (finger_ >= utf8_size_) {
        usize found = finger_ - utf8_size_;
        if (__builtin_memcmp(h + found, utf8_encoded_, utf8_size_) == 0) return Some(Range{found, finger_});
      }
    }
  }
  SearchStep next_back() noexcept {
    usize old = finger_back_;
    if (finger_ >= old) return SearchStep::done();
    const u8* e = haystack_.as_ptr() + old;
    char32_t c = next_code_point_reverse(haystack_.as_ptr() + finger_, e);
    finger_back_ = usize(e - haystack_.as_ptr());
    return c == needle_ ? SearchStep::match(finger_back_, old) : SearchStep::reject(finger_back_, old);
  }
  Option<Range> next_match_back() noexcept {
    const u8* h = haystack_.as_ptr();
    u8 last = utf8_encoded_[utf8_size_ - 1];
    usize shift = utf8_size_ - 1;
    for (;;) {
      if (finger_ > finger_back_) return None;
      Option<usize> r = slice::memchr::memrchr(last, h + finger_, finger_back_ - finger_);
      if (r.is_none()) {
        finger_back_ = finger_;
        return None;
      }
      usize index = finger_ + r.unwrap_unchecked();
      if (index >= shift) {
        usize found = index - shift;
        if (found + utf8_size_ <= haystack_.len() && __builtin_memcmp(h + found, utf8_encoded_, utf8_size_) == 0) {
          finger_back_ = found;
          return Some(Range{found, found + utf8_size_});
        }
      }
      finger_back_ = index;
    }
  }

  usize finger() const noexcept { return finger_; }
  usize finger_back() const noexcept { return finger_back_; }
  char32_t needle() const noexcept { return needle_; }
  usize utf8_size() const noexcept { return utf8_size_; }
  const u8* utf8_encoded() const noexcept { return utf8_encoded_; }
  VESK_API fmt::Result fmt_debug(fmt::Formatter& f) const;

 private:
  str haystack_;
  usize finger_;
  usize finger_back_;
  char32_t needle_;
  u8 utf8_size_;
  u8 utf8_encoded_[4];
};

// A predicate over characters, tested one character at a time.
template <class F>
class CharPredicateSearcher : public SearcherOps<CharPredicateSearcher<F>> {
 public:
  CharPredicateSearcher(str haystack, F pred)
      : haystack_(haystack), front_(0), back_(haystack.len()), pred_(::std::move(pred)) {}
  str haystack() const noexcept { return haystack_; }
  SearchStep next() {
    usize old = front_;
    if (old >= back_) return SearchStep::done();
    const u8* p = haystack_.as_ptr() + old;
    char32_t c = next_code_point(p);
    front_ = usize(p - haystack_.as_ptr());
    return pred_(c) ? SearchStep::match(old, front_) : SearchStep::reject(old, front_);
  }
  Option<Range> next_match() {
    for (;;) {
      SearchStep s = next();
      if (s.is_match()) return Some(Range{s.start, s.end});
      if (s.is_done()) return None;
    }
  }
  SearchStep next_back() {
    usize old = back_;
    if (front_ >= old) return SearchStep::done();
    const u8* e = haystack_.as_ptr() + old;
    char32_t c = next_code_point_reverse(haystack_.as_ptr() + front_, e);
    back_ = usize(e - haystack_.as_ptr());
    return pred_(c) ? SearchStep::match(back_, old) : SearchStep::reject(back_, old);
  }
  fmt::Result fmt_debug(fmt::Formatter& f) const {
    fmt::DebugStruct d = f.debug_struct("CharPredicateSearcher");
    d.field("front", front_).field("back", back_);
    return d.finish_non_exhaustive();
  }
  Option<Range> next_match_back() {
    for (;;) {
      SearchStep s = next_back();
      if (s.is_match()) return Some(Range{s.start, s.end});
      if (s.is_done()) return None;
    }
  }

 private:
  str haystack_;
  usize front_;
  usize back_;
  F pred_;
};

// The empty needle: an empty match at every character boundary, both ends
// included, with a Reject over each character in between.
struct EmptyNeedle {
  usize position;
  usize end;
  bool is_match_fw;
  bool is_match_bw;
  bool is_finished;
};

// The Two-Way searcher of Crochemore and Perrin. `memory` is the all-ones
// word in the long-period mode.
struct TwoWaySearcher {
  usize crit_pos;
  usize crit_pos_back;
  usize period;
  u64 byteset;
  usize position;
  usize end;
  usize memory;
  usize memory_back;

  VESK_API static TwoWaySearcher create(const u8* needle, usize n, usize end) noexcept;
  bool byteset_contains(u8 b) const noexcept { return (byteset >> (b & 63)) & 1; }
};

// The prefilter in front of Two-Way: the needle's two rarest bytes, by a
// fixed estimate of how often each byte occurs in text, and a tally of its
// candidates. The search jumps with memchr (memrchr from the back) from one
// occurrence of the rarest byte to the next and checks the needle there,
// until the candidates come too close together to pay for the jumps; then
// Two-Way takes over in both directions.
struct RareBytes {
  usize rare1;  // needle offsets of the rarest byte and of the next rarest
  usize rare2;
  usize skipped;  // bytes jumped over since the tally was last reset
  u32 candidates;
  bool active;

  VESK_API static RareBytes of(const u8* needle, usize n) noexcept;
};

class StrSearcher : public SearcherOps<StrSearcher> {
 public:
  VESK_API StrSearcher(str haystack, str needle) noexcept;
  str haystack() const noexcept { return haystack_; }
  str needle() const noexcept { return needle_; }
  VESK_API SearchStep next() noexcept;
  VESK_API Option<Range> next_match() noexcept;
  VESK_API SearchStep next_back() noexcept;
  VESK_API Option<Range> next_match_back() noexcept;

  bool is_empty_needle() const noexcept { return empty_; }
  const EmptyNeedle& empty_needle() const noexcept { return e_; }
  const TwoWaySearcher& two_way() const noexcept { return tw_; }
  VESK_API fmt::Result fmt_debug(fmt::Formatter& f) const;

 private:
  str haystack_;
  str needle_;
  bool empty_;
  EmptyNeedle e_;
  TwoWaySearcher tw_;
  RareBytes rare_;
};

// Whether needle occurs in haystack (a vector prefilter for short needles,
// else the Two-Way searcher).
VESK_API bool str_contains(str haystack, str needle) noexcept;
// The offset of the leftmost occurrence (the same prefilter, else Two-Way).
VESK_API Option<usize> str_find(str haystack, str needle) noexcept;
// The start of the rightmost match: the rare-byte prefilter from the back
// first, the whole searcher only when the prefilter stops paying.
VESK_API Option<usize> str_rfind(str haystack, str needle) noexcept;

// The searcher of each kind of pattern.
inline CharSearcher into_searcher(str h, char32_t c) noexcept { return CharSearcher(h, c); }
inline StrSearcher into_searcher(str h, str n) noexcept { return StrSearcher(h, n); }
template <CharPredicate F>
CharPredicateSearcher<F> into_searcher(str h, F f) {
  return CharPredicateSearcher<F>(h, ::std::move(f));
}
template <class P>
using SearcherOf = decltype(into_searcher(str(), ::std::declval<P>()));

}  // namespace vesk::core::text
