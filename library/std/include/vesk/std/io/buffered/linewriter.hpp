// A line-buffered writer: a BufWriter that passes on every completed line.
//
//   io::LineWriter<File> w(std::move(file));      // 1024 bytes
//   w.write_all(bytes("a\nb"));                   // writes "a\n", keeps "b"
//
// Text up to and including the last line feed of each write goes to the
// inner writer (together with the lines buffered before it, as one call,
// in write_all); a tail without a line feed is buffered.
#pragma once

#include "vesk/core/slice/memchr.hpp"
#include "vesk/std/io/buffered/bufwriter.hpp"

namespace vesk::std::io {

namespace detail {
// The last line feed of a write: most writes into a line writer are the
// short pieces of a formatted line, scanned here with two overlapping word
// loads (or four-byte ones); longer ones go to memrchr. Each byte equal to
// 0x0A becomes exactly one 0x80 of the mask (no carries between bytes).
VESK_INLINE u64 line_feeds(u64 w) noexcept {
  u64 v = w ^ 0x0A0A0A0A0A0A0A0Aull;
  return ~(((v & 0x7F7F7F7F7F7F7F7Full) + 0x7F7F7F7F7F7F7F7Full) | v | 0x7F7F7F7F7F7F7F7Full);
}
VESK_INLINE core::Option<usize> last_line_feed(::std::span<const u8> bytes) noexcept {
  const u8* p = bytes.data();
  usize n = bytes.size();
  if (n > 16) return core::slice::memchr::memrchr(u8('\n'), bytes);
  if (n >= 8) {
    u64 lo, hi;
    __builtin_memcpy(&lo, p, 8);
    __builtin_memcpy(&hi, p + n - 8, 8);
    if (u64 m = line_feeds(hi)) return core::Some(n - 8 + usize(63 - __builtin_clzll(m)) / 8);
    if (u64 m = line_feeds(lo)) return core::Some(usize(63 - __builtin_clzll(m)) / 8);
    return core::None;
  }
  if (n >= 4) {
    u32 lo, hi;
    __builtin_memcpy(&lo, p, 4);
    __builtin_memcpy(&hi, p + n - 4, 4);
    if (u64 m = line_feeds(hi) & 0xFFFFFFFFull) return core::Some(n - 4 + usize(63 - __builtin_clzll(m)) / 8);
    if (u64 m = line_feeds(lo) & 0xFFFFFFFFull) return core::Some(usize(63 - __builtin_clzll(m)) / 8);
    return core::None;
  }
  for (usize i = n; i > 0; --i)
    if (p[i - 1] == '\n') return core::Some(i - 1);
  return core::None;
}
// Whether a write holds a line feed at all: the same loads, the two masks
// together.
VESK_INLINE bool has_line_feed(::std::span<const u8> bytes) noexcept {
  const u8* p = bytes.data();
  usize n = bytes.size();
  if (n > 16) return core::slice::memchr::memchr(u8('\n'), bytes).is_some();
  if (n >= 8) {
    u64 lo, hi;
    __builtin_memcpy(&lo, p, 8);
    __builtin_memcpy(&hi, p + n - 8, 8);
    return (line_feeds(lo) | line_feeds(hi)) != 0;
  }
  if (n >= 4) {
    // Both four-byte loads in one word.
    u32 lo, hi;
    __builtin_memcpy(&lo, p, 4);
    __builtin_memcpy(&hi, p + n - 4, 4);
    return line_feeds(u64(lo) | u64(hi) << 32) != 0;
  }
  for (usize i = 0; i < n; ++i)
    if (p[i] == '\n') return true;
  return false;
}
}  // namespace detail

// The line rules over a BufWriter; holds no state of its own.
template <class W>
class LineWriterShim {
 public:
  explicit LineWriterShim(BufWriter<W>& b) noexcept : buffer_(b) {}

  Result<usize> write(::std::span<const u8> bytes) {
    core::Option<usize> nl = detail::last_line_feed(bytes);
    if (nl.is_none()) {
      Result<Unit> f = flush_if_completed_line();
      if (VESK_UNLIKELY(f.is_err())) return core::Err(::std::move(f.unwrap_err_unchecked()));
      return buffer_.write(bytes);
    }
    const usize end = nl.unwrap_unchecked() + 1;  // the lines are bytes[0, end)
    Result<Unit> f = buffer_.flush_buf();
    if (VESK_UNLIKELY(f.is_err())) return core::Err(::std::move(f.unwrap_err_unchecked()));
    Result<usize> w = io::write(buffer_.get_mut(), bytes.first(end));
    if (VESK_UNLIKELY(w.is_err())) return w;
    const usize flushed = w.unwrap_unchecked();
    if (flushed == 0) return core::Ok(usize(0));
    if (VESK_UNLIKELY(flushed > end)) readbuf::write_count_exceeded(flushed, end);
    ::std::span<const u8> tail;
    if (flushed >= end) {
      tail = bytes.subspan(flushed);
    } else if (end - flushed <= buffer_.capacity()) {
      tail = bytes.subspan(flushed, end - flushed);
    } else {
      // Only whole lines of what fits; a partial line after them would be
      // written before its end arrives.
      ::std::span<const u8> scan = bytes.subspan(flushed, buffer_.capacity());
      core::Option<usize> last = core::slice::memchr::memrchr(u8('\n'), scan);
      tail = last.is_some() ? scan.first(last.unwrap_unchecked() + 1) : scan;
    }
    return core::Ok(flushed + buffer_.write_to_buf(tail));
  }

  Result<usize> write_vectored(::std::span<const IoSlice> bufs) {
    if (!is_write_vectored()) {
      for (const IoSlice& b : bufs)
        if (b.len != 0) return write(b.as_slice());
      return core::Ok(usize(0));
    }
    usize k = bufs.size();
    for (usize i = bufs.size(); i-- > 0;) {
      if (core::slice::memchr::memchr(u8('\n'), bufs[i].as_slice()).is_some()) {
        k = i;
        break;
      }
    }
    if (k == bufs.size()) {
      Result<Unit> f = flush_if_completed_line();
      if (VESK_UNLIKELY(f.is_err())) return core::Err(::std::move(f.unwrap_err_unchecked()));
      return buffer_.write_vectored(bufs);
    }
    Result<Unit> f = buffer_.flush_buf();
    if (VESK_UNLIKELY(f.is_err())) return core::Err(::std::move(f.unwrap_err_unchecked()));
    ::std::span<const IoSlice> lines = bufs.first(k + 1);
    Result<usize> w = io::write_vectored(buffer_.get_mut(), lines);
    if (VESK_UNLIKELY(w.is_err())) return w;
    const usize flushed = w.unwrap_unchecked();
    if (flushed == 0) return core::Ok(usize(0));
    usize lines_len = 0;
    for (const IoSlice& b : lines) {
      if (__builtin_add_overflow(lines_len, b.len, &lines_len)) lines_len = ~usize(0);
      if (flushed < lines_len) return core::Ok(flushed);
    }
    usize buffered = 0;
    for (const IoSlice& b : bufs.subspan(k + 1)) {
      if (b.len == 0) continue;
      usize n = buffer_.write_to_buf(b.as_slice());
      if (n == 0) break;
      buffered += n;
    }
    return core::Ok(flushed + buffered);
  }

  bool is_write_vectored() { return io::is_write_vectored(buffer_.get_mut()); }

  VESK_HOT Result<Unit> write_all(::std::span<const u8> bytes) {
    core::Option<usize> nl = detail::last_line_feed(bytes);
    if (nl.is_none()) {
      Result<Unit> f = flush_if_completed_line();
      if (VESK_UNLIKELY(f.is_err())) return f;
      return buffer_.write_all(bytes);
    }
    const usize end = nl.unwrap_unchecked() + 1;
    if (buffer_.buffer().empty()) {
      Result<Unit> w = io::write_all(buffer_.get_mut(), bytes.first(end));
      if (VESK_UNLIKELY(w.is_err())) return w;
    } else {
      // Old and new lines together in one call.
      Result<Unit> w = buffer_.write_all(bytes.first(end));
      if (VESK_UNLIKELY(w.is_err())) return w;
      Result<Unit> f = buffer_.flush_buf();
      if (VESK_UNLIKELY(f.is_err())) return f;
    }
    return buffer_.write_all(bytes.subspan(end));
  }

  Result<Unit> flush() { return buffer_.flush(); }

 private:
  // A line left complete by an earlier partial write goes out before new
  // text is buffered behind it.
  Result<Unit> flush_if_completed_line() {
    ::std::span<const u8> b = buffer_.buffer();
    if (!b.empty() && b.back() == '\n') return buffer_.flush_buf();
    return core::Ok();
  }
  BufWriter<W>& buffer_;
};

template <class W>
class LineWriter;

namespace detail {
// The sink of LineWriter::write_fmt: each piece of the message gets the line
// writer's write_all, with its two common cases inline. A piece without a
// line feed that fits is copied into the buffer; a piece that ends with a
// line feed, arriving behind buffered text, joins that text and goes out
// with it in one write (write_all's lines are everything up to its last line
// feed, here the whole piece, and its tail is empty), so it needs no search.
// Anything else (a line feed inside a piece, a completed line left by an
// earlier partial write, a piece that does not fit, nothing buffered) takes
// write_all itself. Either way the inner writer sees the calls of write_all
// piece by piece.
template <class W>
struct LineFmtSink {
  LineWriter<W>* w;
  core::Option<Error> error;

  VESK_INLINE core::fmt::Result write_str(core::str s) {
    ::std::span<const u8> bytes(s.as_ptr(), s.len());
    BufWriter<W>& b = w->buf_writer_mut();
    if (!bytes.empty() && bytes.back() == '\n') {
      if (!b.buffer().empty() && b.try_buffer(bytes)) return done(b.flush_buf());
    } else if (!has_line_feed(bytes)) {
      ::std::span<const u8> held = b.buffer();
      if (VESK_LIKELY((held.empty() || held.back() != '\n') && b.try_buffer(bytes))) return core::fmt::ok();
    }
    return done(w->write_all(bytes));
  }

  core::fmt::Result done(Result<Unit> r) {
    if (VESK_LIKELY(r.is_ok())) return core::fmt::ok();
    error = core::Some(::std::move(r.unwrap_err_unchecked()));
    return core::fmt::error();
  }
};
}  // namespace detail

template <class W>
class LineWriter : public WriteExt<LineWriter<W>> {
 public:
  explicit LineWriter(W inner) : LineWriter(1024, ::std::forward<W>(inner)) {}
  LineWriter(usize capacity, W inner) : inner_(capacity, ::std::forward<W>(inner)) {}
  static LineWriter with_capacity(usize capacity, W inner) { return LineWriter(capacity, ::std::forward<W>(inner)); }
  LineWriter(LineWriter&&) noexcept = default;
  LineWriter& operator=(LineWriter&&) = delete;

  const W& get_ref() const noexcept { return inner_.get_ref(); }
  W& get_mut() noexcept { return inner_.get_mut(); }
  const BufWriter<W>& buf_writer() const noexcept { return inner_; }
  BufWriter<W>& buf_writer_mut() noexcept { return inner_; }
  usize capacity() const noexcept { return inner_.capacity(); }
  // Flushes, then gives the inner writer (or the line writer back with the
  // error).
  core::Result<W, IntoInnerError<LineWriter>> into_inner() && {
    Result<Unit> f = inner_.flush_buf();
    if (f.is_err()) return core::Err(IntoInnerError<LineWriter>(::std::move(*this), ::std::move(f.unwrap_err_unchecked())));
    return core::Ok(::std::move(inner_).into_parts().inner);
  }

  Result<usize> write(::std::span<const u8> bytes) { return LineWriterShim<W>(inner_).write(bytes); }
  Result<usize> write_vectored(::std::span<const IoSlice> bufs) {
    return LineWriterShim<W>(inner_).write_vectored(bufs);
  }
  bool is_write_vectored() { return LineWriterShim<W>(inner_).is_write_vectored(); }
  Result<Unit> write_all(::std::span<const u8> bytes) { return LineWriterShim<W>(inner_).write_all(bytes); }
  Result<Unit> write_all(core::str text) { return write_all(::std::span<const u8>(text.as_ptr(), text.len())); }
  Result<Unit> flush() { return inner_.flush(); }
  // The message through write_all piece by piece (detail::LineFmtSink). A
  // failed write is returned; a formatting routine that fails by itself
  // gives Uncategorized "formatter error".
  VESK_INLINE Result<Unit> write_fmt(const core::fmt::Arguments& args) {
    detail::LineFmtSink<W> sink{this, core::None};
    if (VESK_LIKELY(core::fmt::write_loop(sink, core::fmt::dyn_write(sink), args).is_ok())) return core::Ok();
    if (sink.error.is_some()) return core::Err(::std::move(sink.error.unwrap_unchecked()));
    return core::Err(detail::formatter_error());
  }

  // LineWriter { writer: .., buffer: len/capacity, .. }
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const
    requires core::fmt::HasDebug<W>
  {
    detail::Fraction frac{inner_.buffer().size(), inner_.capacity()};
    return f.debug_struct("LineWriter").field("writer", inner_.get_ref()).field("buffer", frac).finish_non_exhaustive();
  }

 private:
  BufWriter<W> inner_;
};

}  // namespace vesk::std::io
