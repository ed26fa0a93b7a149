// Copying a stream to another.
//
//   io::Result<u64> n = io::copy(reader, writer);
//
// The general path reads into one 8 KiB buffer on the stack and writes each
// piece with write_all. A pair of stream types can have a faster path (a
// kernel copy between descriptors, say) by specialising io::CopySpec<R, W>.
#pragma once

#include "vesk/std/io/mod.hpp"

namespace vesk::std::io {

// Reads into a DEFAULT_BUF_SIZE stack buffer until the end of the stream,
// write_all-ing each piece; returns the count copied. Interrupted reads are
// retried; other errors of either side are returned.
template <Read R, Write W>
Result<u64> stack_buffer_copy(R& r, W& w) {
  u8 storage[DEFAULT_BUF_SIZE];
  BorrowedBuf buf(storage, sizeof storage);
  u64 total = 0;
  for (;;) {
    BorrowedCursor c = buf.unfilled();
    Result<Unit> got = io::read_buf(r, c);
    if (VESK_UNLIKELY(got.is_err())) {
      if (detail::is_interrupted(got.unwrap_err_unchecked())) continue;
      return core::Err(::std::move(got.unwrap_err_unchecked()));
    }
    if (buf.len() == 0) return core::Ok(total);
    Result<Unit> put = io::write_all(w, buf.filled());
    if (VESK_UNLIKELY(put.is_err())) return core::Err(::std::move(put.unwrap_err_unchecked()));
    total += buf.len();
    buf.clear();  // the initialised count stays: later rounds zero nothing
  }
}

// The copy used for a pair of stream types; specialise it for a pair that
// can copy faster.
template <class R, class W>
struct CopySpec {
  static Result<u64> copy(R& r, W& w) { return stack_buffer_copy(r, w); }
};

template <Read R, Write W>
Result<u64> copy(R& r, W& w) {
  return CopySpec<R, W>::copy(r, w);
}

}  // namespace vesk::std::io

// Streams on descriptors copy through the kernel.
#include "vesk/std/io/kernel_copy.hpp"
