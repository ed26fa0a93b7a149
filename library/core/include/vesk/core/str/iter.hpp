// The iterators over strings. Each has next() (and next_back() where both
// ends make sense) and is usable in range-for.
#pragma once

#include "vesk/core/str/pattern.hpp"

namespace vesk::core::text {

// The characters, decoded on the fly (the string invariant is relied on).
class Chars : public iter_range::Iterator<Chars> {
 public:
  // Both ends must lie on character boundaries of valid UTF-8, and the bytes must outlive the
  // iterator, which only points at them.
  Chars(const u8* p, const u8* e) noexcept : p_(p), e_(e) {}
  Option<char32_t> next() noexcept {
    if (p_ == e_) return None;
    // The decoder moves p_ past the character it reads, so the distance to e_ shrinks by that
    // character's encoded length. CharIndices relies on this.
    return Some(next_code_point(p_));
  }
  Option<char32_t> next_back() noexcept {
    if (p_ == e_) return None;
    return Some(next_code_point_reverse(p_, e_));
  }
  // The text not yet walked.
  str as_str() const noexcept { return str::from_utf8_unchecked(p_, usize(e_ - p_)); }
  // Consumes the rest, counting characters a word at a time.
  usize count() noexcept {
    usize n = str::count::count_chars(as_str());
    // Emptying the range leaves the iterator in the same state as walking it to the end.
    p_ = e_;
    return n;
  }
  usize byte_len() const noexcept { return usize(e_ - p_); }
  VESK_API fmt::Result fmt_debug(fmt::Formatter& f) const;

 private:
  const u8* p_;
  const u8* e_;
};

// The characters with the byte offset of each.
class CharIndices : public iter_range::Iterator<CharIndices> {
 public:
  CharIndices(str s) noexcept : front_offset_(0), iter_(s.begin(), s.end()) {}
  Option<Pair<usize, char32_t>> next() noexcept {
    // The encoded length of a character is the drop in byte_len() across the step. In "éa" the
    // first step takes the length from 3 to 1, so 'é' is reported at 0 and front_offset_ becomes
    // 2.
    usize before = iter_.byte_len();
    Option<char32_t> c = iter_.next();
    if (c.is_none()) return None;
    usize at = front_offset_;
    front_offset_ += before - iter_.byte_len();
    return Some(Pair<usize, char32_t>{at, c.unwrap_unchecked()});
  }
  Option<Pair<usize, char32_t>> next_back() noexcept {
    Option<char32_t> c = iter_.next_back();
    if (c.is_none()) return None;
    // The character just taken off the back starts where the remaining text ends, so its offset is
    // front_offset_ plus the bytes left. In "éa" the back step leaves 2 bytes and reports 'a' at
    // 2. front_offset_ itself stays put.
    return Some(Pair<usize, char32_t>{front_offset_ + iter_.byte_len(), c.unwrap_unchecked()});
  }
  // The offset of the next character (the length of the string at the end).
  usize offset() const noexcept { return front_offset_; }
  str as_str() const noexcept { return iter_.as_str(); }
  usize front_offset() const noexcept { return front_offset_; }
  const Chars& iter() const noexcept { return iter_; }
  VESK_API fmt::Result fmt_debug(fmt::Formatter& f) const;

 private:
  usize front_offset_;
  Chars iter_;
};

class Bytes : public iter_range::Iterator<Bytes> {
 public:
  Bytes(const u8* p, const u8* e) noexcept : p_(p), e_(e) {}
  Option<u8> next() noexcept {
    if (p_ == e_) return None;
    return Some(*p_++);
  }
  Option<u8> next_back() noexcept {
    if (p_ == e_) return None;
    // e_ is one past the last byte, so it steps down before the read, while next() reads before it
    // steps up.
    return Some(*--e_);
  }
  usize len() const noexcept { return usize(e_ - p_); }
  VESK_API fmt::Result fmt_debug(fmt::Formatter& f) const;

 private:
  const u8* p_;
  const u8* e_;
};

// The UTF-16 units; a pending low surrogate waits between steps.
class EncodeUtf16 : public iter_range::Iterator<EncodeUtf16> {
 public:
  explicit EncodeUtf16(str s) noexcept : chars_(s.begin(), s.end()), extra_(0) {}
  Option<u16> next() noexcept {
    // Zero can mean "nothing pending" because a low surrogate lies in 0xDC00 to 0xDFFF. A NUL
    // character does not clash with it: it is a single unit and leaves extra_ alone.
    if (extra_ != 0) {
      u16 t = extra_;
      extra_ = 0;
      return Some(t);
    }
    Option<char32_t> c = chars_.next();
    if (c.is_none()) return None;
    u16 units[2];
    // A character above U+FFFF takes two units. U+1F600 returns 0xD83D now and keeps 0xDE00 for
    // the next call.
    if (char_::encode_utf16_raw(u32(c.unwrap_unchecked()), units) == 2) extra_ = units[1];
    return Some(units[0]);
  }
  VESK_API fmt::Result fmt_debug(fmt::Formatter& f) const;

 private:
  Chars chars_;
  u16 extra_;
};

// The searcher comes in as a DynDebug, so this one function, which is no template, serves
// SplitInternal for every pattern type.
VESK_API fmt::Result debug_split_internal(fmt::Formatter& f, usize start, usize end, fmt::DynDebug matcher,
                                          bool allow_trailing_empty, bool finished);

// The pieces between the matches of a pattern.
template <class P>
class SplitInternal {
 public:
  using Searcher = SearcherOf<P>;
  SplitInternal(str h, P pat, bool allow_trailing_empty)
      : start_(0),
        end_(h.len()),
        matcher_(into_searcher(h, ::std::move(pat))),
        allow_trailing_empty_(allow_trailing_empty),
        finished_(false) {}

  // Hands out the unsplit tail once and marks the split finished, whether or not the tail is
  // returned. When a trailing empty piece is not allowed, an empty tail gives None: after "a\n" is
  // split at the line feed, start_ and end_ are both 2.
  Option<str> get_end() noexcept {
    if (!finished_) {
      finished_ = true;
      if (allow_trailing_empty_ || end_ > start_) return Some(piece(start_, end_));
    }
    return None;
  }
  // Splitting "a,b" at ',' finds the match [1, 2), returns [0, 1) and moves start_ to 2. The next
  // search finds nothing and get_end() returns "b".
  Option<str> next() {
    if (finished_) return None;
    Option<Range> m = matcher_.next_match();
    if (m.is_none()) return get_end();
    str elt = piece(start_, m.unwrap_unchecked().first);
    start_ = m.unwrap_unchecked().second;
    return Some(elt);
  }
  Option<str> next_inclusive() {
    if (finished_) return None;
    Option<Range> m = matcher_.next_match();
    if (m.is_none()) return get_end();
    // The piece runs to the end of the match, so the separator stays attached to the text before
    // it.
    str elt = piece(start_, m.unwrap_unchecked().second);
    start_ = m.unwrap_unchecked().second;
    return Some(elt);
  }
  Option<str> next_back() {
    if (finished_) return None;
    // The first call from the back has to drop an empty last piece. The flag is set before the
    // recursive call, so that call takes the plain path below and the check runs only once. For
    // "a\n" the inner call yields the empty piece and moves end_ to 1, and the code below then
    // returns "a".
    if (!allow_trailing_empty_) {
      allow_trailing_empty_ = true;
      Option<str> e = next_back();
      if (e.is_some() && !e.unwrap_unchecked().is_empty()) return e;
      // The inner call may have used up the whole text, as with an empty string. Without this test
      // the same empty piece would be returned after all.
      if (finished_) return None;
    }
    Option<Range> m = matcher_.next_match_back();
    if (m.is_none()) {
      finished_ = true;
      return Some(piece(start_, end_));
    }
    str elt = piece(m.unwrap_unchecked().second, end_);
    // end_ moves to the start of the match, so the separator belongs to neither side.
    end_ = m.unwrap_unchecked().first;
    return Some(elt);
  }
  Option<str> next_back_inclusive() {
    if (finished_) return None;
    // As in next_back(), a first empty piece is dropped. In "a\nb\n" the last match ends at 4, the
    // end of the text, so the inner call yields an empty piece and leaves end_ at 4.
    if (!allow_trailing_empty_) {
      allow_trailing_empty_ = true;
      Option<str> e = next_back_inclusive();
      if (e.is_some() && !e.unwrap_unchecked().is_empty()) return e;
      if (finished_) return None;
    }
    Option<Range> m = matcher_.next_match_back();
    if (m.is_none()) {
      finished_ = true;
      return Some(piece(start_, end_));
    }
    str elt = piece(m.unwrap_unchecked().second, end_);
    // end_ stops after the match, not before it, because the separator belongs to the piece still
    // to come. In "a\nb\n" the match [1, 2) gives "b\n" and leaves "a\n" for the following call.
    end_ = m.unwrap_unchecked().second;
    return Some(elt);
  }
  // The text not yet split, or None once finished.
  Option<str> remainder() const noexcept {
    if (finished_) return None;
    return Some(piece(start_, end_));
  }

  usize start() const noexcept { return start_; }
  usize end() const noexcept { return end_; }
  const Searcher& matcher() const noexcept { return matcher_; }
  bool allow_trailing_empty() const noexcept { return allow_trailing_empty_; }
  bool finished() const noexcept { return finished_; }
  fmt::Result fmt_debug(fmt::Formatter& f) const {
    return debug_split_internal(f, start_, end_, fmt::DynDebug::of(matcher_), allow_trailing_empty_, finished_);
  }

 private:
  // No bounds are checked here. The offsets are 0, the length of the text or the ends of matches,
  // so the pattern's searcher must report matches on character boundaries.
  str piece(usize a, usize b) const noexcept { return matcher_.haystack().slice_unchecked(a, b); }
  // Byte offsets into the haystack that bound the text not yet split. The forward calls raise
  // start_ and the backward calls lower end_.
  usize start_;
  usize end_;
  Searcher matcher_;
  bool allow_trailing_empty_;
  bool finished_;
};

// Builds a public iterator over SplitInternal from the two step functions it is given. The type
// name also becomes the name in the Debug output, through #Name.
#define VESK_SPLIT_WRAPPER(Name, NEXT, NEXT_BACK)                                \
  template <class P>                                                             \
  class Name : public iter_range::Iterator<Name<P>> {                            \
   public:                                                                       \
    Name(str h, P pat, bool trailing) : inner_(h, ::std::move(pat), trailing) {} \
    Option<str> next() { return inner_.NEXT(); }                                 \
    Option<str> next_back() { return inner_.NEXT_BACK(); }                       \
    Option<str> remainder() const noexcept { return inner_.remainder(); }        \
    const SplitInternal<P>& inner() const noexcept { return inner_; }            \
    fmt::Result fmt_debug(fmt::Formatter& f) const {                             \
      return f.debug_tuple_field1_finish(#Name, fmt::DynDebug::of(inner_));      \
    }                                                                            \
                                                                                 \
   private:                                                                      \
    SplitInternal<P> inner_;                                                     \
  };
// Split and SplitTerminator step in the same way. What sets them apart is the trailing flag that
// the code constructing them passes in.
VESK_SPLIT_WRAPPER(Split, next, next_back)
VESK_SPLIT_WRAPPER(SplitTerminator, next, next_back)
VESK_SPLIT_WRAPPER(SplitInclusive, next_inclusive, next_back_inclusive)
#undef VESK_SPLIT_WRAPPER

// At most n pieces, the last one holding the rest.
template <class P>
class SplitN : public iter_range::Iterator<SplitN<P>> {
 public:
  SplitN(str h, P pat, usize n) : iter_(h, ::std::move(pat), true), count_(n) {}
  Option<str> next() {
    if (count_ == 0) return None;
    // The last permitted piece is the whole rest, taken without another search. Splitting "a,b,c"
    // at ',' with n = 2 gives "a" and "b,c". With n = 1 the text comes back whole, and with n = 0
    // there are no pieces.
    if (--count_ == 0) return iter_.get_end();
    return iter_.next();
  }
  Option<str> remainder() const noexcept { return iter_.remainder(); }
  fmt::Result fmt_debug(fmt::Formatter& f) const {
    return f.debug_struct_field2_finish("SplitN", "iter", fmt::DynDebug::of(iter_), "count", fmt::DynDebug::of(count_));
  }

 private:
  SplitInternal<P> iter_;
  usize count_;
};
template <class P>
class RSplitN : public iter_range::Iterator<RSplitN<P>> {
 public:
  RSplitN(str h, P pat, usize n) : iter_(h, ::std::move(pat), true), count_(n) {}
  Option<str> next() {
    if (count_ == 0) return None;
    // The pieces come from the back, so the rest is the front part of the text. For "a,b,c" and n
    // = 2 they are "c" and then "a,b".
    if (--count_ == 0) return iter_.get_end();
    return iter_.next_back();
  }
  Option<str> remainder() const noexcept { return iter_.remainder(); }
  fmt::Result fmt_debug(fmt::Formatter& f) const {
    return f.debug_struct_field2_finish("RSplitN", "iter", fmt::DynDebug::of(iter_), "count",
                                        fmt::DynDebug::of(count_));
  }

 private:
  SplitInternal<P> iter_;
  usize count_;
};

// The matches with their offsets, and the matches alone.
template <class P>
class MatchIndices : public iter_range::Iterator<MatchIndices<P>> {
 public:
  MatchIndices(str h, P pat) : m_(into_searcher(h, ::std::move(pat))) {}
  Option<Pair<usize, str>> next() { return wrap(m_.next_match()); }
  Option<Pair<usize, str>> next_back() { return wrap(m_.next_match_back()); }
  fmt::Result fmt_debug(fmt::Formatter& f) const {
    return f.debug_tuple_field1_finish("MatchIndices", fmt::DynDebug::of(m_));
  }

 private:
  Option<Pair<usize, str>> wrap(Option<Range> r) const noexcept {
    if (r.is_none()) return None;
    // The text of the match is cut from the haystack by the same offsets that are reported, so the
    // result is a view and not a copy.
    Range x = r.unwrap_unchecked();
    return Some(Pair<usize, str>{x.first, m_.haystack().slice_unchecked(x.first, x.second)});
  }
  SearcherOf<P> m_;
};
template <class P>
class Matches : public iter_range::Iterator<Matches<P>> {
 public:
  Matches(str h, P pat) : m_(h, ::std::move(pat)) {}
  // Runs MatchIndices and drops the offset of each match.
  Option<str> next() { return unwrap(m_.next()); }
  Option<str> next_back() { return unwrap(m_.next_back()); }
  fmt::Result fmt_debug(fmt::Formatter& f) const {
    return f.debug_tuple_field1_finish("Matches", fmt::DynDebug::of(m_));
  }

 private:
  static Option<str> unwrap(Option<Pair<usize, str>> x) noexcept {
    if (x.is_none()) return None;
    return Some(x.unwrap_unchecked().second);
  }
  MatchIndices<P> m_;
};

// Lines ended by "\n" (one "\r" before it, or at the very end, is dropped);
// no empty last line after a final line feed.
class Lines : public iter_range::Iterator<Lines> {
 public:
  // The false flag suppresses the empty piece after a final line feed, so "a\n" is one line. An
  // empty string has no lines.
  explicit Lines(str s) : inner_(s, U'\n', false) {}
  Option<str> next() { return strip(inner_.next()); }
  Option<str> next_back() { return strip(inner_.next_back()); }
  const SplitTerminator<char32_t>& inner() const noexcept { return inner_; }
  VESK_API fmt::Result fmt_debug(fmt::Formatter& f) const;

 private:
  static Option<str> strip(Option<str> l) noexcept {
    if (l.is_none()) return l;
    str s = l.unwrap_unchecked();
    // Only one '\r' goes, so "a\r\r\n" gives "a\r". It is a single byte in UTF-8, so cutting it
    // off cannot split a character.
    if (!s.is_empty() && s.as_ptr()[s.len() - 1] == '\r') s = s.slice_unchecked(0, s.len() - 1);
    return Some(s);
  }
  SplitTerminator<char32_t> inner_;
};
// Forwards each step to Lines, so both give the same lines.
class LinesAny : public iter_range::Iterator<LinesAny> {
 public:
  explicit LinesAny(str s) : inner_(s) {}
  Option<str> next() { return inner_.next(); }
  Option<str> next_back() { return inner_.next_back(); }
  const Lines& inner() const noexcept { return inner_; }
  VESK_API fmt::Result fmt_debug(fmt::Formatter& f) const;

 private:
  Lines inner_;
};

// A named type rather than a lambda, so that Split<IsWhitespace> can be written out as a member
// type and the predicate can have a Debug form.
struct IsWhitespace {
  bool operator()(char32_t c) const noexcept { return char_::is_whitespace(c); }
  VESK_API fmt::Result fmt_debug(fmt::Formatter& f) const;
};

// The non-empty pieces between runs of White_Space.
class SplitWhitespace : public iter_range::Iterator<SplitWhitespace> {
 public:
  // Each white space character is a separator of its own, so a run of them produces empty pieces.
  // The loops below skip those: "a", two spaces and "b" split into "a", an empty piece and "b".
  explicit SplitWhitespace(str s) : inner_(s, IsWhitespace{}, true) {}
  Option<str> next() {
    for (;;) {
      Option<str> p = inner_.next();
      if (p.is_none() || !p.unwrap_unchecked().is_empty()) return p;
    }
  }
  Option<str> next_back() {
    for (;;) {
      Option<str> p = inner_.next_back();
      if (p.is_none() || !p.unwrap_unchecked().is_empty()) return p;
    }
  }
  // Starts right after the last separator consumed and may still begin with white space. After "a"
  // is taken from "a", two spaces and "b", one space and "b" remain.
  Option<str> remainder() const noexcept { return inner_.remainder(); }
  const Split<IsWhitespace>& inner() const noexcept { return inner_; }
  VESK_API fmt::Result fmt_debug(fmt::Formatter& f) const;

 private:
  Split<IsWhitespace> inner_;
};

// The non-empty pieces between runs of ASCII white space bytes.
class SplitAsciiWhitespace : public iter_range::Iterator<SplitAsciiWhitespace> {
 public:
  explicit SplitAsciiWhitespace(str s) noexcept : p_(s.as_ptr()), e_(s.as_ptr() + s.len()) {}
  // Skips the leading white space, then takes bytes up to the next white space or the end. Bytes
  // of a multi-byte character are 0x80 or above and never match, so the cuts fall on character
  // boundaries.
  Option<str> next() noexcept {
    while (p_ < e_ && is_ws(*p_)) ++p_;
    // Only white space was left, or nothing at all.
    if (p_ == e_) return None;
    const u8* b = p_;
    while (p_ < e_ && !is_ws(*p_)) ++p_;
    return Some(str::from_utf8_unchecked(b, usize(p_ - b)));
  }
  Option<str> next_back() noexcept {
    while (e_ > p_ && is_ws(e_[-1])) --e_;
    if (p_ == e_) return None;
    // Remembers the end of the word while e_ moves back to its start.
    const u8* e = e_;
    while (e_ > p_ && !is_ws(e_[-1])) --e_;
    return Some(str::from_utf8_unchecked(e_, usize(e - e_)));
  }
  // Unlike SplitWhitespace, this has consumed no separator after the last word, so after "a" is
  // taken from "a b" the remainder still begins with the space. At the end it is empty rather than
  // None.
  str remainder() const noexcept { return str::from_utf8_unchecked(p_, usize(e_ - p_)); }
  VESK_API fmt::Result fmt_debug(fmt::Formatter& f) const;

 private:
  static bool is_ws(u8 b) noexcept { return b == ' ' || b == '\t' || b == '\n' || b == '\x0C' || b == '\r'; }
  const u8* p_;
  const u8* e_;
};

// The escapes of every character of a string, one after another.
template <class CharEscape, CharEscape (*Make)(char32_t)>
class StrEscape {
 public:
  explicit StrEscape(str s) noexcept : chars_(s.begin(), s.end()) {}
  Option<char32_t> next() noexcept {
    for (;;) {
      // An escape that has run out stays in front_ until the next character replaces it. Asking it
      // again is how the loop learns that it must move on.
      if (front_.is_some()) {
        Option<char32_t> c = front_.unwrap_unchecked().next();
        if (c.is_some()) return c;
      }
      Option<char32_t> n = chars_.next();
      if (n.is_none()) return None;
      front_ = Some(Make(n.unwrap_unchecked()));
    }
  }
  // The whole remaining text, written to f.
  // Copies only live state (the pending escape when there is one, then the
  // character cursor), never an empty Option's payload.
  fmt::Result write_to(fmt::Formatter& f) const {
    if (front_.is_some()) {
      // A copy keeps the position inside the escape. If next() has already returned the escape's
      // first character, the written text starts with its second, and the iterator itself does not
      // move.
      CharEscape pending = front_.unwrap_unchecked();
      if (write_escape(pending, f).is_err()) return fmt::error();
    }
    Chars chars = chars_;
    for (Option<char32_t> n = chars.next(); n.is_some(); n = chars.next()) {
      CharEscape e = Make(n.unwrap_unchecked());
      if (write_escape(e, f).is_err()) return fmt::error();
    }
    return fmt::ok();
  }

 private:
  // Uses up the escape it is given, so the const write_to() passes local copies.
  static fmt::Result write_escape(CharEscape& e, fmt::Formatter& f) {
    for (Option<char32_t> c = e.next(); c.is_some(); c = e.next())
      if (f.write_char(c.unwrap_unchecked()).is_err()) return fmt::error();
    return fmt::ok();
  }
  // Already stands past the character whose escape is in front_, which is why write_to() writes
  // front_ first.
  Chars chars_;
  Option<CharEscape> front_;
};

class EscapeDefault : public iter_range::Iterator<EscapeDefault> {
 public:
  explicit EscapeDefault(str s) noexcept : inner_(s) {}
  Option<char32_t> next() noexcept { return inner_.next(); }
  fmt::Result fmt_display(fmt::Formatter& f) const { return inner_.write_to(f); }
  VESK_API fmt::Result fmt_debug(fmt::Formatter& f) const;

 private:
  // The function that makes each escape is a template argument, so the object stores no pointer to
  // it.
  StrEscape<char_::EscapeDefault, &char_::escape_default> inner_;
};
class EscapeUnicode : public iter_range::Iterator<EscapeUnicode> {
 public:
  explicit EscapeUnicode(str s) noexcept : inner_(s) {}
  Option<char32_t> next() noexcept { return inner_.next(); }
  fmt::Result fmt_display(fmt::Formatter& f) const { return inner_.write_to(f); }
  VESK_API fmt::Result fmt_debug(fmt::Formatter& f) const;

 private:
  StrEscape<char_::EscapeUnicode, &char_::escape_unicode> inner_;
};

}  // namespace vesk::core::text
