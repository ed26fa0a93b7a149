// The UTF-8 string view: a pointer and a byte length, always valid UTF-8.
//
// This header stays light (every layer includes it): it declares the view and
// its operations. The text machinery behind them (iterators, searchers, error
// values) is declared here by name and defined in the headers under
// vesk/core/str/; include "vesk/core/str/mod.hpp" to use it.
#pragma once

#include <compare>
#include <concepts>
#include <span>
#include <string_view>
#include <utility>

#include "vesk/core/base.hpp"

namespace vesk::core {

class str;

namespace option {
template <class T>
class Option;
}
namespace panic {
struct Location;
}
template <class T>
struct FromStr;  // vesk/core/str/parse.hpp

// The implementation types of the string operations. Programs reach them
// through the member aliases of `str` (str::Chars, str::Utf8Error, ...).
namespace text {
class Utf8Error;
class ParseBoolError;
class Utf8Chunk;
class Utf8Chunks;
class Chars;
class CharIndices;
class Bytes;
class EncodeUtf16;
struct SearchStep;
class CharSearcher;
class StrSearcher;
struct EmptyNeedle;
struct TwoWaySearcher;
template <class F>
class CharPredicateSearcher;
template <class P>
class SplitInternal;
template <class P>
class Split;
template <class P>
class SplitTerminator;
template <class P>
class SplitInclusive;
template <class P>
class SplitN;
template <class P>
class RSplitN;
template <class P>
class MatchIndices;
template <class P>
class Matches;
template <class I>
class Rev;
class Lines;
class LinesAny;
class SplitWhitespace;
class SplitAsciiWhitespace;
class EscapeDefault;
class EscapeUnicode;
class EscapeDebug;  // vesk/core/unicode/mod.hpp

// A pattern that tests one character at a time.
template <class F>
concept CharPredicate = !::std::is_convertible_v<F, char32_t> && !::std::is_convertible_v<F, str> &&
                        ::std::is_invocable_r_v<bool, F&, char32_t>;

template <class A, class B>
struct Pair;
}  // namespace text

class str {
 public:
  constexpr str() noexcept : ptr_(""), len_(0) {}

  // A string literal is UTF-8 by the compiler's source encoding; the
  // terminating zero is not part of the view.
  template <usize N>
  consteval str(const char (&lit)[N]) noexcept : ptr_(lit), len_(N - 1) {}

  // The caller guarantees that the bytes are UTF-8.
  static str from_utf8_unchecked(const u8* ptr, usize len) noexcept {
    return str(reinterpret_cast<const char*>(ptr), len);
  }
  static constexpr str from_utf8_unchecked(const char* ptr, usize len) noexcept { return str(ptr, len); }
  // A NUL-terminated text known to be UTF-8 (compiler-provided file names).
  static constexpr str from_c_unchecked(const char* text) noexcept { return str(text, __builtin_strlen(text)); }

  const u8* as_ptr() const noexcept { return reinterpret_cast<const u8*>(ptr_); }
  constexpr const char* data() const noexcept { return ptr_; }
  constexpr usize len() const noexcept { return len_; }
  constexpr bool is_empty() const noexcept { return len_ == 0; }
  const u8* begin() const noexcept { return as_ptr(); }
  const u8* end() const noexcept { return as_ptr() + len_; }
  ::std::span<const u8> as_bytes() const noexcept { return {as_ptr(), len_}; }

  friend constexpr bool operator==(str a, str b) noexcept {
    if (a.len_ != b.len_) return false;
    if (!__builtin_is_constant_evaluated()) return __builtin_memcmp(a.ptr_, b.ptr_, a.len_) == 0;
    for (usize i = 0; i < a.len_; ++i)
      if (a.ptr_[i] != b.ptr_[i]) return false;
    return true;
  }
  // Byte order (which is code point order for UTF-8); a prefix comes first.
  friend constexpr ::std::strong_ordering operator<=>(str a, str b) noexcept {
    usize n = a.len_ < b.len_ ? a.len_ : b.len_;
    int c = 0;
    if (!__builtin_is_constant_evaluated()) {
      c = n ? __builtin_memcmp(a.ptr_, b.ptr_, n) : 0;
    } else {
      for (usize i = 0; i < n && c == 0; ++i) c = int(u8(a.ptr_[i])) - int(u8(b.ptr_[i]));
    }
    if (c != 0) return c <=> 0;
    return a.len_ <=> b.len_;
  }

  // The same bytes as a C++ string view (a str is always valid UTF-8, so
  // this direction needs no check). The way back is from_utf8, which checks.
  constexpr operator ::std::string_view() const noexcept { return {ptr_, len_}; }

  // Parses the text as a T through FromStr<T> (vesk/core/str/parse.hpp; the
  // numbers' forms are in vesk/core/num/mod.hpp): s.parse<int>().
  template <class T>
  inline auto parse() const;

  // ---- The text machinery (vesk/core/str/mod.hpp) ----
  using Utf8Error = text::Utf8Error;
  using ParseBoolError = text::ParseBoolError;
  using Utf8Chunk = text::Utf8Chunk;
  using Utf8Chunks = text::Utf8Chunks;
  using Chars = text::Chars;
  using CharIndices = text::CharIndices;
  using Bytes = text::Bytes;
  using EncodeUtf16 = text::EncodeUtf16;
  using SearchStep = text::SearchStep;
  using CharSearcher = text::CharSearcher;
  using StrSearcher = text::StrSearcher;
  using EmptyNeedle = text::EmptyNeedle;
  using TwoWaySearcher = text::TwoWaySearcher;
  template <class P>
  using Split = text::Split<P>;
  template <class P>
  using SplitTerminator = text::SplitTerminator<P>;
  template <class P>
  using SplitInclusive = text::SplitInclusive<P>;
  template <class P>
  using SplitN = text::SplitN<P>;
  template <class P>
  using RSplitN = text::RSplitN<P>;
  template <class P>
  using MatchIndices = text::MatchIndices<P>;
  template <class P>
  using Matches = text::Matches<P>;
  using Lines = text::Lines;
  using LinesAny = text::LinesAny;
  using SplitWhitespace = text::SplitWhitespace;
  using SplitAsciiWhitespace = text::SplitAsciiWhitespace;
  using EscapeDefault = text::EscapeDefault;
  using EscapeUnicode = text::EscapeUnicode;
  using EscapeDebug = text::EscapeDebug;

  // Conversions from bytes (vesk/core/str/converts.hpp).
  struct converts {
    static inline auto from_utf8(::std::span<const u8> bytes) noexcept;
  };
  static inline auto from_utf8(::std::span<const u8> bytes) noexcept;
  // Any C++ string view's bytes, checked: an error for invalid UTF-8. (A
  // template for exactly std::string_view, so that from_utf8({}) still
  // means the byte span.)
  template <class SV>
  requires ::std::same_as<SV, ::std::string_view>
  static inline auto from_utf8(SV bytes) noexcept;
  static inline auto from_utf8_mut(::std::span<u8> bytes) noexcept;

  // Character counting: every byte outside 0x80..0xBF starts a character.
  struct count {
    // Any length: byte by byte below 32 bytes, word at a time from there.
    static usize count_chars(str s) noexcept {
      return s.len_ < 32 ? char_count_general_case(s.as_ptr(), s.len_) : do_count_chars(s);
    }
    VESK_API static usize do_count_chars(str s) noexcept;
    VESK_API static usize char_count_general_case(const u8* p, usize n) noexcept;
  };

  // Boundaries and slicing by byte offsets. get* answer None for offsets off
  // the string or off a character boundary; slice* panic with the message
  // naming the fault (the string quoted, cut after 256 bytes).
  constexpr bool is_char_boundary(usize index) const noexcept {
    if (index == 0) return true;
    if (index < len_) return static_cast<signed char>(ptr_[index]) >= -0x40;
    return index == len_;
  }
  constexpr usize floor_char_boundary(usize index) const noexcept {
    if (index >= len_) return len_;
    while (!is_char_boundary(index)) --index;
    return index;
  }
  constexpr usize ceil_char_boundary(usize index) const noexcept {
    if (index > len_) return len_;
    while (!is_char_boundary(index)) ++index;
    return index;
  }
  constexpr option::Option<str> get(usize begin, usize end) const noexcept;
  constexpr option::Option<str> get_from(usize begin) const noexcept;
  constexpr option::Option<str> get_to(usize end) const noexcept;
  // [begin, end), [begin, len), [0, end), [begin, end] and [0, end]. The
  // location defaults to the caller's (the definitions add the default).
  constexpr str slice(usize begin, usize end, const panic::Location& loc) const;
  constexpr str slice_from(usize begin, const panic::Location& loc) const;
  constexpr str slice_to(usize end, const panic::Location& loc) const;
  constexpr str slice_inclusive(usize begin, usize end, const panic::Location& loc) const;
  constexpr str slice_to_inclusive(usize end, const panic::Location& loc) const;
  // The caller has checked the offsets.
  constexpr str slice_unchecked(usize begin, usize end) const noexcept { return str(ptr_ + begin, end - begin); }
  inline text::Pair<str, str> split_at(usize mid, const panic::Location& loc) const;

  // Iterators (usable in range-for).
  inline Chars chars() const noexcept;
  inline CharIndices char_indices() const noexcept;
  inline Bytes bytes() const noexcept;
  inline EncodeUtf16 encode_utf16() const noexcept;
  inline Lines lines() const noexcept;
  inline LinesAny lines_any() const noexcept;
  inline SplitWhitespace split_whitespace() const noexcept;
  inline SplitAsciiWhitespace split_ascii_whitespace() const noexcept;
  inline EscapeDefault escape_default() const noexcept;
  inline EscapeUnicode escape_unicode() const noexcept;
  inline EscapeDebug escape_debug() const noexcept;

  // Pattern operations. A pattern is a string, a character, or a predicate
  // over characters (any callable taking char32_t and returning bool).
#define VESK_STR_PATTERN_OPS(P, TPL)                                        \
  TPL inline option::Option<usize> find(P pat) const;                       \
  TPL inline option::Option<usize> rfind(P pat) const;                      \
  TPL inline bool contains(P pat) const;                                    \
  TPL inline bool starts_with(P pat) const;                                 \
  TPL inline bool ends_with(P pat) const;                                   \
  TPL inline option::Option<str> strip_prefix(P pat) const;                 \
  TPL inline option::Option<str> strip_suffix(P pat) const;                 \
  TPL inline str trim_start_matches(P pat) const;                           \
  TPL inline str trim_end_matches(P pat) const;                             \
  TPL inline Split<P> split(P pat) const;                                   \
  TPL inline text::Rev<Split<P>> rsplit(P pat) const;                       \
  TPL inline SplitTerminator<P> split_terminator(P pat) const;              \
  TPL inline text::Rev<SplitTerminator<P>> rsplit_terminator(P pat) const;  \
  TPL inline SplitInclusive<P> split_inclusive(P pat) const;                \
  TPL inline SplitN<P> splitn(usize n, P pat) const;                        \
  TPL inline RSplitN<P> rsplitn(usize n, P pat) const;                      \
  TPL inline option::Option<text::Pair<str, str>> split_once(P pat) const;  \
  TPL inline option::Option<text::Pair<str, str>> rsplit_once(P pat) const; \
  TPL inline Matches<P> matches(P pat) const;                               \
  TPL inline text::Rev<Matches<P>> rmatches(P pat) const;                   \
  TPL inline MatchIndices<P> match_indices(P pat) const;                    \
  TPL inline text::Rev<MatchIndices<P>> rmatch_indices(P pat) const;
  VESK_STR_PATTERN_OPS(str, )
  VESK_STR_PATTERN_OPS(char32_t, )
  VESK_STR_PATTERN_OPS(F, template <text::CharPredicate F>)
#undef VESK_STR_PATTERN_OPS
  // Both ends at once: only for character patterns.
  inline str trim_matches(char32_t c) const;
  template <text::CharPredicate F>
  inline str trim_matches(F pred) const;

  // White_Space trimming, and ASCII white-space trimming.
  VESK_API str trim() const noexcept;
  VESK_API str trim_start() const noexcept;
  VESK_API str trim_end() const noexcept;
  VESK_API str trim_ascii() const noexcept;
  VESK_API str trim_ascii_start() const noexcept;
  VESK_API str trim_ascii_end() const noexcept;

  bool is_ascii() const noexcept {
    for (usize i = 0; i < len_; ++i)
      if (static_cast<u8>(ptr_[i]) >= 0x80) return false;
    return true;
  }
  VESK_API bool eq_ignore_ascii_case(str other) const noexcept;

 private:
  constexpr str(const char* ptr, usize len) noexcept : ptr_(ptr), len_(len) {}
  const char* ptr_;
  usize len_;
};

}  // namespace vesk::core
