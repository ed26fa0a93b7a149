// The escape of one byte: \t \r \n, backslash-escaped quotes and backslash,
// printable ASCII as is, every other byte as \xNN (lower-case hex).
#pragma once

#include "vesk/core/fmt/mod.hpp"
#include "vesk/core/str/range.hpp"

namespace vesk::core::ascii {

class EscapeDefault : public iter_range::Iterator<EscapeDefault> {
 public:
  explicit constexpr EscapeDefault(u8 b) noexcept : data_{}, start_(0), end_(0) {
    constexpr const char* hex = "0123456789abcdef";
    auto two = [&](u8 a, u8 c) {
      data_[0] = a;
      data_[1] = c;
      end_ = 2;
    };
    switch (b) {
      case '\t': two('\\', 't'); break;
      case '\r': two('\\', 'r'); break;
      case '\n': two('\\', 'n'); break;
      case '\\': two('\\', '\\'); break;
      case '\'': two('\\', '\''); break;
      case '"': two('\\', '"'); break;
      default:
        // The quotes and the backslash are also in this range, but the cases above have already
        // taken them.
        if (b >= 0x20 && b <= 0x7E) {
          data_[0] = b;
          end_ = 1;
        } else {
          // Four bytes with both hex digits kept: 0x1B becomes \x1b and 0x00 becomes \x00.
          data_[0] = '\\';
          data_[1] = 'x';
          data_[2] = u8(hex[b >> 4]);
          data_[3] = u8(hex[b & 0xF]);
          end_ = 4;
        }
    }
  }
  // Builds the escape of 0 just to have a valid object, then closes the window so that nothing is
  // yielded.
  static constexpr EscapeDefault empty() noexcept {
    EscapeDefault e(u8(0));
    e.start_ = e.end_ = 0;
    return e;
  }
  constexpr Option<u8> next() noexcept {
    if (start_ == end_) return None;
    return Some(data_[start_++]);
  }
  // Shares one window with next(), so the two ends can be mixed and no byte comes out twice. After
  // next() on \n, this gives the n and the iterator is finished.
  constexpr Option<u8> next_back() noexcept {
    if (start_ == end_) return None;
    return Some(data_[--end_]);
  }
  constexpr usize len() const noexcept { return usize(end_ - start_); }
  // The bytes still to come (ASCII text).
  str as_str() const noexcept { return str::from_utf8_unchecked(data_ + start_, len()); }
  VESK_API fmt::Result fmt_display(fmt::Formatter& f) const;
  VESK_API fmt::Result fmt_debug(fmt::Formatter& f) const;

 private:
  // Four is the longest form, \xNN. The bytes from start_ up to but not including end_ are still
  // to come.
  u8 data_[4];
  u8 start_;
  u8 end_;
};

constexpr EscapeDefault escape_default(u8 b) noexcept { return EscapeDefault(b); }

}  // namespace vesk::core::ascii
