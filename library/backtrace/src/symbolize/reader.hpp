// A bounds-checked little-endian byte reader for object-file and debugging
// data. Reading past the end, or a malformed number, puts the reader into a
// failed state: from then on every read yields zero and nothing advances, so
// a parser may check `ok()` once after a group of reads.
#pragma once

#include <span>

#include "vesk/core/base.hpp"

namespace vesk::backtrace::symbolize {

using Bytes = ::std::span<const u8>;

// The sub-span [off, off + len) of b, or an empty span with ok = false when it
// does not lie inside b (overflow-checked).
inline Bytes sub_bytes(Bytes b, u64 off, u64 len, bool& ok) noexcept {
  if (off > b.size() || len > b.size() - off) {
    ok = false;
    return {};
  }
  return b.subspan(usize(off), usize(len));
}

class Reader {
 public:
  Reader() noexcept = default;
  explicit Reader(Bytes b) noexcept : p_(b.data()), end_(b.data() + b.size()) {}
  bool ok() const noexcept { return ok_; }
  bool empty() const noexcept { return p_ == end_; }
  usize remaining() const noexcept { return usize(end_ - p_); }
  const u8* pos() const noexcept { return p_; }
  void fail() noexcept {
    ok_ = false;
    p_ = end_;
  }

  bool skip(u64 n) noexcept {
    if (n > remaining()) {
      fail();
      return false;
    }
    p_ += n;
    return true;
  }
  Bytes bytes(u64 n) noexcept {
    if (n > remaining()) {
      fail();
      return {};
    }
    Bytes r(p_, usize(n));
    p_ += n;
    return r;
  }
  u64 uint(unsigned n) noexcept {  // n bytes, little-endian, n <= 8
    if (n > remaining()) {
      fail();
      return 0;
    }
    u64 v = 0;
    for (unsigned i = 0; i < n; i++) v |= u64(p_[i]) << (8 * i);
    p_ += n;
    return v;
  }
  u8 u8_() noexcept { return u8(uint(1)); }
  u16 u16_() noexcept { return u16(uint(2)); }
  u32 u32_() noexcept { return u32(uint(4)); }
  u64 u64_() noexcept { return uint(8); }
  // LEB128: at most 10 bytes, and the tenth may carry only the top bit.
  u64 uleb() noexcept {
    u64 v = 0;
    for (unsigned i = 0; i < 10; i++) {
      if (p_ == end_) break;
      u8 b = *p_++;
      if (i == 9 && (b & 0x7e) != 0) break;
      v |= u64(b & 0x7f) << (7 * i);
      if ((b & 0x80) == 0) return v;
    }
    fail();
    return 0;
  }
  i64 sleb() noexcept {
    u64 v = 0;
    unsigned shift = 0;
    for (unsigned i = 0; i < 10; i++) {
      if (p_ == end_) break;
      u8 b = *p_++;
      v |= u64(b & 0x7f) << shift;
      shift += 7;
      if ((b & 0x80) == 0) {
        if (shift < 64 && (b & 0x40) != 0) v |= ~u64(0) << shift;
        return i64(v);
      }
    }
    fail();
    return 0;
  }
  // A NUL-terminated string (without its NUL).
  Bytes cstr() noexcept {
    const u8* s = p_;
    while (p_ != end_ && *p_ != 0) p_++;
    if (p_ == end_) {
      fail();
      return {};
    }
    Bytes r(s, usize(p_ - s));
    p_++;
    return r;
  }

 private:
  const u8* p_ = nullptr;
  const u8* end_ = nullptr;
  bool ok_ = true;
};

// The NUL-terminated string at off in b; empty with ok = false when off is out
// of range or no NUL follows.
inline Bytes cstr_at(Bytes b, u64 off, bool& ok) noexcept {
  if (off >= b.size()) {
    ok = false;
    return {};
  }
  Reader r(b.subspan(usize(off)));
  Bytes s = r.cstr();
  if (!r.ok()) ok = false;
  return s;
}

}  // namespace vesk::backtrace::symbolize
