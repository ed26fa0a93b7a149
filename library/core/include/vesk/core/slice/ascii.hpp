// ASCII operations on byte spans: trimming and escaping.
#pragma once

#include <span>

#include "vesk/core/ascii.hpp"

namespace vesk::core::slice {

// Trims ASCII white space off byte spans and walks a span as the bytes of its escaped form. The
// trims return narrower views of the caller's bytes and copy nothing, so those bytes must outlive
// the result. EscapeAscii reads from both ends: next() and next_back() each expand one source byte
// at a time into their own pending escape, and they share the cursors p_ and e_.
constexpr bool is_ascii_whitespace_byte(u8 b) noexcept {
  return b == ' ' || b == '\t' || b == '\n' || b == '\x0C' || b == '\r';
}
// Without leading / trailing ASCII white space (0x09, 0x0A, 0x0C, 0x0D, 0x20).
inline ::std::span<const u8> trim_ascii_start(::std::span<const u8> s) noexcept {
  usize i = 0;
  while (i < s.size() && is_ascii_whitespace_byte(s[i])) ++i;
  return s.subspan(i);
}
inline ::std::span<const u8> trim_ascii_end(::std::span<const u8> s) noexcept {
  usize n = s.size();
  while (n > 0 && is_ascii_whitespace_byte(s[n - 1])) --n;
  return s.first(n);
}
inline ::std::span<const u8> trim_ascii(::std::span<const u8> s) noexcept {
  return trim_ascii_end(trim_ascii_start(s));
}

inline bool is_ascii(::std::span<const u8> s) noexcept {
  for (u8 b : s)
    if (b >= 0x80) return false;
  return true;
}

// The byte escapes of a whole span, one after another.
class EscapeAscii : public iter_range::Iterator<EscapeAscii> {
 public:
  explicit EscapeAscii(::std::span<const u8> s) noexcept
      : p_(s.data()),
        e_(s.data() + s.size()),
        front_(ascii::EscapeDefault::empty()),
        back_(ascii::EscapeDefault::empty()) {}
  Option<u8> next() noexcept {
    for (;;) {
      Option<u8> b = front_.next();
      if (b.is_some()) return b;
      // Once the cursors meet, the last bytes may sit in the other end's pending escape. If
      // next_back() has handed out part of the only source byte's escape, next() takes the rest
      // from back_.
      if (p_ == e_) return back_.next();
      front_ = ascii::escape_default(*p_++);
    }
  }
  Option<u8> next_back() noexcept {
    for (;;) {
      Option<u8> b = back_.next_back();
      if (b.is_some()) return b;
      if (p_ == e_) return front_.next_back();
      back_ = ascii::escape_default(*--e_);
    }
  }
  VESK_API fmt::Result fmt_display(fmt::Formatter& f) const;
  VESK_API fmt::Result fmt_debug(fmt::Formatter& f) const;

 private:
  const u8* p_;
  const u8* e_;
  ascii::EscapeDefault front_;
  ascii::EscapeDefault back_;
};

inline EscapeAscii escape_ascii(::std::span<const u8> s) noexcept { return EscapeAscii(s); }

}  // namespace vesk::core::slice
