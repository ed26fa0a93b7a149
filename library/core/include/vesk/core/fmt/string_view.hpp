// The text forms of std::string_view. Its bytes need not be UTF-8, so the
// forms check them first; the format macros (vesk/core/macros.hpp) and the
// string module (vesk/core/str/mod.hpp) include this.
#pragma once

#include <string_view>

#include "vesk/core/fmt/escape.hpp"
#include "vesk/core/str/converts.hpp"
#include "vesk/core/str/lossy.hpp"

namespace vesk::core::fmt {
// A C++ string view formats as its text. Its bytes need not be UTF-8: valid
// text formats as a str (fill, width and precision apply), other bytes as
// the lossy text with U+FFFD for each invalid run (unpadded) and, in the
// Debug form, as \xHH escapes inside the quotes.
template <>
struct Display<::std::string_view> {
  static Result fmt(const ::std::string_view& s, Formatter& f) {
    ::std::span<const u8> bytes(reinterpret_cast<const u8*>(s.data()), s.size());
    auto valid = text::from_utf8(bytes);
    if (VESK_LIKELY(valid.is_ok())) return Display<str>::fmt(valid.unwrap_unchecked(), f);
    text::Utf8Chunks chunks(bytes);
    for (Option<text::Utf8Chunk> c = chunks.next(); c.is_some(); c = chunks.next()) {
      Result r = f.write_str(c.unwrap_unchecked().valid());
      if (r.is_ok() && !c.unwrap_unchecked().invalid().empty()) r = f.write_str("\xEF\xBF\xBD");
      if (r.is_err()) return r;
    }
    return ok();
  }
};
template <>
struct Debug<::std::string_view> {
  static Result fmt(const ::std::string_view& s, Formatter& f) {
    ::std::span<const u8> bytes(reinterpret_cast<const u8*>(s.data()), s.size());
    auto valid = text::from_utf8(bytes);
    if (VESK_LIKELY(valid.is_ok())) return Debug<str>::fmt(valid.unwrap_unchecked(), f);
    return text::Utf8ChunksDebug(bytes).fmt_debug(f);
  }
};
}  // namespace vesk::core::fmt
