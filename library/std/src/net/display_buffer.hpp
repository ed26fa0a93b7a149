// A fixed-capacity text buffer on the stack, into which the address printers
// write their text before it is handed to the formatter (whole, or through
// its padding when a width or precision is requested). It never allocates.
#pragma once

#include "vesk/core/fmt/mod.hpp"

namespace vesk::std::net::display_buffer {

template <usize N>
class DisplayBuffer {
 public:
  // Writing past the capacity is an error of the write.
  core::fmt::Result write_str(core::str s) noexcept {
    if (s.len() > N - len_) return core::Err(core::fmt::Error{});
    __builtin_memcpy(buf_ + len_, s.as_ptr(), s.len());
    len_ += s.len();
    return core::Ok();
  }
  // Raw appends for the printers, which know their texts fit.
  VESK_INLINE void push(u8 c) noexcept { buf_[len_++] = c; }
  VESK_INLINE void push_dec_u8(u8 v) noexcept {
    if (v >= 100) {
      buf_[len_] = u8('0' + v / 100);
      buf_[len_ + 1] = u8('0' + v / 10 % 10);
      buf_[len_ + 2] = u8('0' + v % 10);
      len_ += 3;
    } else if (v >= 10) {
      buf_[len_] = u8('0' + v / 10);
      buf_[len_ + 1] = u8('0' + v % 10);
      len_ += 2;
    } else {
      buf_[len_++] = u8('0' + v);
    }
  }
  VESK_INLINE void push_dec(u32 v) noexcept {
    u8 tmp[10];
    usize n = 0;
    do {
      tmp[n++] = u8('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (n > 0) buf_[len_++] = tmp[--n];
  }
  // Lower-case hexadecimal without leading zeros.
  VESK_INLINE void push_hex_u16(u16 v) noexcept {
    static constexpr char digits[] = "0123456789abcdef";
    int shift = v >= 0x1000 ? 12 : v >= 0x100 ? 8 : v >= 0x10 ? 4 : 0;
    for (; shift >= 0; shift -= 4) buf_[len_++] = u8(digits[(v >> shift) & 15]);
  }
  VESK_INLINE void push_str(const char* s, usize n) noexcept {
    __builtin_memcpy(buf_ + len_, s, n);
    len_ += n;
  }
  core::str as_str() const noexcept {
    return core::str::from_utf8_unchecked(reinterpret_cast<const char*>(buf_), len_);
  }
  usize len() const noexcept { return len_; }

 private:
  u8 buf_[N];
  usize len_ = 0;
};

}  // namespace vesk::std::net::display_buffer
