/*
 * Splits bytes into chunks, each a valid UTF-8 run followed by the invalid bytes that ended it,
 * one chunk per call, with the unread rest kept in source_.
 */
#include "vesk/core/str/lossy.hpp"

namespace vesk::core::text {

Option<Utf8Chunk> Utf8Chunks::next() noexcept {
  if (source_.empty()) return None;
  const u8* s = source_.data();
  const usize n = source_.size();
  // A byte past the end reads as 0, which no check accepts.
  auto at = [&](usize i) -> u8 { return i < n ? s[i] : 0; };
  auto cont = [](u8 b) { return (b & 0xC0) == 0x80; };
  usize i = 0, valid_up_to = 0;
  while (i < n) {
    u8 byte = s[i++];
    if (byte >= 0x80) {
      usize w = utf8_char_width(byte);
      bool ok = true;
      if (w == 2) {
        if (!cont(at(i))) break;
        ++i;
      } else if (w == 3 || w == 4) {
        u8 second = at(i);
        // These ranges shut out overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF
        // (F4).
        switch (byte) {
          case 0xE0: ok = second >= 0xA0 && second <= 0xBF; break;
          case 0xED: ok = second >= 0x80 && second <= 0x9F; break;
          case 0xF0: ok = second >= 0x90 && second <= 0xBF; break;
          case 0xF4: ok = second >= 0x80 && second <= 0x8F; break;
          default: ok = second >= 0x80 && second <= 0xBF; break;
        }
        if (!ok) break;
        ++i;
        if (!cont(at(i))) break;
        ++i;
        if (w == 4) {
          if (!cont(at(i))) break;
          ++i;
        }
      } else {
        break;
      }
    }
    valid_up_to = i;
  }
  // After a break, i is past the lead and the continuation bytes accepted so far: E2 82 41 yields
  // E2 82 as invalid, and the next call starts at 41.
  Utf8Chunk chunk(str::from_utf8_unchecked(s, valid_up_to), ::std::span<const u8>(s + valid_up_to, i - valid_up_to));
  source_ = source_.subspan(i);
  return Some(chunk);
}

}  // namespace vesk::core::text
