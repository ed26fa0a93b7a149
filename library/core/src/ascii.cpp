/*
 * Writes the escape iterators as text. The slice form sends the front escape, the bytes from p_ to
 * e_ and then the back escape, moving a local cursor so that formatting leaves the iterator where
 * it was.
 */
#include "vesk/core/ascii.hpp"

#include "vesk/core/slice/ascii.hpp"

namespace vesk::core::ascii {

fmt::Result EscapeDefault::fmt_display(fmt::Formatter& f) const { return f.write_str(as_str()); }
fmt::Result EscapeDefault::fmt_debug(fmt::Formatter& f) const { return f.write_str("EscapeDefault { .. }"); }

}  // namespace vesk::core::ascii

namespace vesk::core::slice {

fmt::Result EscapeAscii::fmt_display(fmt::Formatter& f) const {
  if (front_.len() != 0 && f.write_str(front_.as_str()).is_err()) return fmt::error();
  // Runs of bytes that stand for themselves go out as one piece.
  const u8* p = p_;
  while (p < e_) {
    const u8* run = p;
    while (p < e_ && *p >= 0x20 && *p <= 0x7E && *p != '\\' && *p != '\'' && *p != '"') ++p;
    // The run is empty when two escaped bytes adjoin or one comes first, and then nothing is
    // written.
    if (p > run && f.write_str(str::from_utf8_unchecked(run, usize(p - run))).is_err()) return fmt::error();
    if (p < e_) {
      if (f.write_str(ascii::escape_default(*p).as_str()).is_err()) return fmt::error();
      ++p;
    }
  }
  if (back_.len() != 0) return f.write_str(back_.as_str());
  return fmt::ok();
}
fmt::Result EscapeAscii::fmt_debug(fmt::Formatter& f) const { return f.write_str("EscapeAscii { .. }"); }

}  // namespace vesk::core::slice
