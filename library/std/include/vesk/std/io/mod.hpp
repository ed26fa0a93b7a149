// Stream building blocks: vectored-call buffers laid out as iovec, the
// partly-initialised read buffer and its cursor, and the general read-to-end
// loop shared by every reader.
#pragma once

#include <span>

#include "vesk/alloc/vec.hpp"
#include "vesk/std/io/error.hpp"

namespace vesk::std::io {

// One read-only buffer of a vectored call: base pointer, then length, as the
// Linux iovec.
struct IoSlice {
  const u8* base;
  usize len;
  IoSlice() noexcept : base(nullptr), len(0) {}
  IoSlice(::std::span<const u8> s) noexcept : base(s.data()), len(s.size()) {}
  IoSlice(const u8* p, usize n) noexcept : base(p), len(n) {}
  ::std::span<const u8> as_slice() const noexcept { return {base, len}; }
};
// One writable buffer of a vectored call.
struct IoSliceMut {
  u8* base;
  usize len;
  IoSliceMut() noexcept : base(nullptr), len(0) {}
  IoSliceMut(::std::span<u8> s) noexcept : base(s.data()), len(s.size()) {}
  IoSliceMut(u8* p, usize n) noexcept : base(p), len(n) {}
  ::std::span<u8> as_slice() const noexcept { return {base, len}; }
};

// A borrowed byte region of which a prefix is filled with data and a longer
// prefix is initialised: filled <= init <= capacity.
class BorrowedBuf {
 public:
  BorrowedBuf(u8* p, usize capacity, usize init = 0) noexcept : buf_(p), cap_(capacity), filled_(0), init_(init) {}
  BorrowedBuf(::std::span<u8> s) noexcept : BorrowedBuf(s.data(), s.size(), s.size()) {}
  usize capacity() const noexcept { return cap_; }
  usize len() const noexcept { return filled_; }
  usize init_len() const noexcept { return init_; }
  const u8* filled() const noexcept { return buf_; }
  void clear() noexcept { filled_ = 0; }

 private:
  friend class BorrowedCursor;
  u8* buf_;
  usize cap_;
  usize filled_;
  usize init_;
};

// The writable, unfilled part of a BorrowedBuf.
class BorrowedCursor {
 public:
  explicit BorrowedCursor(BorrowedBuf& b) noexcept : buf_(&b), start_(b.filled_) {}
  usize capacity() const noexcept { return buf_->cap_ - buf_->filled_; }
  usize written() const noexcept { return buf_->filled_ - start_; }
  // The unfilled part; a reader may write into it without reading it.
  u8* as_mut() noexcept { return buf_->buf_ + buf_->filled_; }
  // n more bytes hold data (and are therefore initialised).
  void advance(usize n) noexcept {
    buf_->filled_ += n;
    if (buf_->init_ < buf_->filled_) buf_->init_ = buf_->filled_;
  }
  // Zeroes the bytes from init to the capacity; all of them are initialised.
  void ensure_init() noexcept {
    if (buf_->init_ < buf_->cap_) __builtin_memset(buf_->buf_ + buf_->init_, 0, buf_->cap_ - buf_->init_);
    buf_->init_ = buf_->cap_;
  }

 private:
  BorrowedBuf* buf_;
  usize start_;
};

// The general read-to-end loop over a reader offering
//   io::Result<Unit> read_buf(BorrowedCursor&)  and  io::Result<usize> read(span<u8>).
// Appends to buf and returns the count appended; bytes read before an error
// stay. Interrupted is retried. A buffer sized exactly for the data is
// probed with a small stack read instead of being doubled.
template <class R>
Result<usize> default_read_to_end(R& r, ::vesk::alloc::Vec<u8>& buf) {
  const usize start_len = buf.len();
  const usize start_cap = buf.capacity();
  usize initialized = 0;  // spare bytes known to be initialised
  for (;;) {
    if (buf.len() == buf.capacity()) buf.reserve(32);
    BorrowedBuf rb(buf.spare_ptr(), buf.spare_len(), initialized);
    BorrowedCursor cursor(rb);
    Result<Unit> got = r.read_buf(cursor);
    if (got.is_err()) {
      if (got.unwrap_err_unchecked().kind() == ErrorKind::Interrupted) continue;
      return core::Err(::std::move(got.unwrap_err_unchecked()));
    }
    if (cursor.written() == 0) return core::Ok(buf.len() - start_len);
    initialized = rb.init_len() - rb.len();
    buf.set_len(buf.len() + rb.len());
    if (buf.len() == buf.capacity() && buf.capacity() == start_cap) {
      u8 probe[32];
      for (;;) {
        Result<usize> n = r.read(::std::span<u8>(probe, sizeof probe));
        if (n.is_ok()) {
          usize k = n.unwrap_unchecked();
          if (k == 0) return core::Ok(buf.len() - start_len);
          buf.extend_from_slice(::std::span<const u8>(probe, k));
          break;
        }
        if (n.unwrap_err_unchecked().kind() == ErrorKind::Interrupted) continue;
        return core::Err(::std::move(n.unwrap_err_unchecked()));
      }
    }
  }
}

}  // namespace vesk::std::io
