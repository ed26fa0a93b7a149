// Reading into memory that may not be initialised yet: a borrowed byte region
// with two watermarks (filled <= init <= capacity), and a cursor that writes
// into its unfilled part.
//
//   u8 region[4096];                 // left uninitialised
//   io::BorrowedBuf buf(region, sizeof region);
//   io::BorrowedCursor c = buf.unfilled();
//   reader.read_buf(c);              // buf.filled() now holds the data
#pragma once

#include <span>

#include "vesk/core/fmt/mod.hpp"
#include "vesk/std/io/error.hpp"

namespace vesk::std::io {

class BorrowedCursor;

namespace readbuf {
// A reader reported more bytes than the room it was given: panics with a
// message naming both counts.
[[noreturn]] VESK_API void read_count_exceeded(usize reported, usize room, const core::Location& loc = VESK_CALLER);
// A writer reported more bytes than it was given.
[[noreturn]] VESK_API void write_count_exceeded(usize reported, usize given, const core::Location& loc = VESK_CALLER);
// "assertion failed: self.capacity() >= buf.len()"
[[noreturn]] VESK_API void append_beyond_capacity(const core::Location& loc = VESK_CALLER);
}  // namespace readbuf

// A borrowed byte region of which a prefix is filled with data and a longer
// prefix is initialised.
class BorrowedBuf {
 public:
  // The first `init` bytes of the region are initialised (clamped to the
  // capacity).
  BorrowedBuf(u8* p, usize capacity, usize init = 0) noexcept
      : buf_(p), cap_(capacity), filled_(0), init_(init < capacity ? init : capacity) {}
  // A fully initialised region.
  BorrowedBuf(::std::span<u8> s) noexcept : BorrowedBuf(s.data(), s.size(), s.size()) {}
  BorrowedBuf(const BorrowedBuf&) = delete;
  BorrowedBuf& operator=(const BorrowedBuf&) = delete;

  usize capacity() const noexcept { return cap_; }
  // Bytes holding data.
  usize len() const noexcept { return filled_; }
  // Bytes known to be initialised.
  usize init_len() const noexcept { return init_; }
  ::std::span<const u8> filled() const noexcept { return {buf_, filled_}; }
  ::std::span<u8> filled_mut() noexcept { return {buf_, filled_}; }
  // A cursor over the unfilled part.
  inline BorrowedCursor unfilled() noexcept;
  // Forgets the data; the initialised count is kept.
  BorrowedBuf& clear() noexcept {
    filled_ = 0;
    return *this;
  }
  // Declares the first n bytes initialised (never lowers the count). The
  // caller vouches for them.
  BorrowedBuf& set_init(usize n) noexcept {
    if (n > cap_) n = cap_;
    if (init_ < n) init_ = n;
    return *this;
  }

  // BorrowedBuf { init: .., filled: .., capacity: .. }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  friend class BorrowedCursor;
  u8* buf_;
  usize cap_;
  usize filled_;
  usize init_;
};

// The writable, unfilled part of a BorrowedBuf. What is written through it
// is appended to the buffer's data.
class BorrowedCursor {
 public:
  explicit BorrowedCursor(BorrowedBuf& b) noexcept : buf_(&b), start_(b.filled_) {}

  // Room left.
  usize capacity() const noexcept { return buf_->cap_ - buf_->filled_; }
  // Bytes written through this cursor.
  usize written() const noexcept { return buf_->filled_ - start_; }
  // The unfilled part; a reader may write into it without reading it.
  u8* as_mut() noexcept { return buf_->buf_ + buf_->filled_; }
  // The initialised part of the unfilled region.
  ::std::span<u8> init_mut() noexcept { return {buf_->buf_ + buf_->filled_, buf_->init_ - buf_->filled_}; }
  // Zeroes the bytes from init to the capacity; all of them are initialised.
  ::std::span<u8> ensure_init() noexcept {
    if (buf_->init_ < buf_->cap_) __builtin_memset(buf_->buf_ + buf_->init_, 0, buf_->cap_ - buf_->init_);
    buf_->init_ = buf_->cap_;
    return {as_mut(), capacity()};
  }
  // Declares n bytes from the cursor initialised (never lowers the count).
  void set_init(usize n) noexcept {
    usize room = capacity();
    buf_->set_init(buf_->filled_ + (n < room ? n : room));
  }
  // n more bytes at the cursor hold data (and are therefore initialised).
  // More than the room left is a reader's broken promise: a panic, never a
  // watermark past the region.
  void advance(usize n, const core::Location& loc = VESK_CALLER) {
    if (VESK_UNLIKELY(n > capacity())) readbuf::read_count_exceeded(n, capacity(), loc);
    buf_->filled_ += n;
    if (buf_->init_ < buf_->filled_) buf_->init_ = buf_->filled_;
  }
  // Copies bytes in at the cursor; panics with "assertion failed:
  // self.capacity() >= buf.len()" when they do not fit.
  void append(::std::span<const u8> bytes, const core::Location& loc = VESK_CALLER) {
    if (VESK_UNLIKELY(capacity() < bytes.size())) readbuf::append_beyond_capacity(loc);
    if (!bytes.empty()) __builtin_memcpy(as_mut(), bytes.data(), bytes.size());
    buf_->filled_ += bytes.size();
    if (buf_->init_ < buf_->filled_) buf_->init_ = buf_->filled_;
  }

  // A cursor is a writer: write copies all of the bytes (or panics as
  // append does), flush does nothing.
  Result<usize> write(::std::span<const u8> bytes, const core::Location& loc = VESK_CALLER) {
    append(bytes, loc);
    return core::Ok(bytes.size());
  }
  Result<Unit> flush() noexcept { return core::Ok(); }
  VESK_API Result<Unit> write_fmt(const core::fmt::Arguments& args);

  // BorrowedCursor { buf: BorrowedBuf { .. }, start: .. }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  BorrowedBuf* buf_;
  usize start_;
};

inline BorrowedCursor BorrowedBuf::unfilled() noexcept { return BorrowedCursor(*this); }

}  // namespace vesk::std::io
