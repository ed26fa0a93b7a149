// A writer with a memory buffer in front of it.
//
//   io::BufWriter<File> w(std::move(file));       // 8 KiB
//   VESK_WRITELN(w, "{}", n).unwrap();
//   w.flush().unwrap();                           // the destructor also flushes, silently
//
// Writes smaller than the spare room are copied into the buffer; larger ones
// flush it and, when at least the capacity, go straight to the inner writer.
// The buffer's capacity is fixed at creation; the memory is taken when the
// first bytes are buffered, so a writer that only ever passes large writes or
// whole lines through (standard output printing lines) allocates nothing.
// Bytes the inner writer has accepted are removed from the buffer at once,
// so none is written twice.
#pragma once

#include "vesk/core/error.hpp"
#include "vesk/std/io/mod.hpp"

namespace vesk::std::io {

namespace detail {
inline Error failed_to_write_buffered() noexcept {
  return Error::from_static_message(&error::messages::FAILED_TO_WRITE_BUFFERED);
}
}  // namespace detail

// What a BufWriter still held when its inner writer had panicked during a
// call: what of it was written is not known.
class WriterPanicked {
 public:
  explicit WriterPanicked(::vesk::alloc::Vec<u8> buf) noexcept : buf_(::std::move(buf)) {}
  ::vesk::alloc::Vec<u8> into_inner() && noexcept { return ::std::move(buf_); }
  // "BufWriter inner writer panicked, what data remains unwritten is not known"
  VESK_API core::str description() const noexcept;
  VESK_API core::fmt::Result fmt_display(core::fmt::Formatter& f) const;
  // WriterPanicked { buffer: len/capacity }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  ::vesk::alloc::Vec<u8> buf_;
};

// A writer handed back with the error that stopped it from being taken
// apart (a failed flush).
template <class W>
class IntoInnerError {
 public:
  IntoInnerError(W w, Error e) noexcept : w_(::std::forward<W>(w)), e_(::std::move(e)) {}
  const Error& error() const noexcept { return e_; }
  W into_inner() && { return ::std::forward<W>(w_); }
  Error into_error() && { return ::std::move(e_); }
  const W& get_ref() const noexcept { return w_; }
  // Its Display is the error's.
  core::fmt::Result fmt_display(core::fmt::Formatter& f) const { return e_.fmt_display(f); }
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const
    requires core::fmt::HasDebug<W>
  {
    return f.debug_tuple("IntoInnerError").field(w_).field(e_).finish();
  }
  core::str description() const { return e_.description(); }

 private:
  W w_;
  Error e_;
};

// The parts of a BufWriter: the inner writer and the unwritten bytes (or
// WriterPanicked when the inner writer had panicked).
template <class W>
struct BufWriterParts {
  W inner;
  core::Result<::vesk::alloc::Vec<u8>, WriterPanicked> buffer;
};

template <class W>
class BufWriter : public WriteExt<BufWriter<W>> {
 public:
  explicit BufWriter(W inner) : BufWriter(DEFAULT_BUF_SIZE, ::std::forward<W>(inner)) {}
  BufWriter(usize capacity, W inner)
      : inner_(::std::forward<W>(inner)), buf_(), cap_(capacity), panicked_(false) {}
  static BufWriter with_capacity(usize capacity, W inner) { return BufWriter(capacity, ::std::forward<W>(inner)); }
  // A moved-from writer holds no buffer and flushes nothing.
  BufWriter(BufWriter&& o) noexcept
      : inner_(::std::forward<W>(o.inner_)), buf_(::std::move(o.buf_)), cap_(o.cap_), panicked_(o.panicked_) {}
  BufWriter& operator=(BufWriter&&) = delete;
  // Flushes what is buffered, ignoring errors, unless the inner writer
  // panicked during a call (it may be in any state).
  ~BufWriter() {
    if (!panicked_) (void)flush_buf();
  }

  const W& get_ref() const noexcept { return inner_; }
  W& get_mut() noexcept { return inner_; }
  ::std::span<const u8> buffer() const noexcept { return buf_.as_slice(); }
  usize capacity() const noexcept { return cap_; }
  usize spare_capacity() const noexcept { return cap_ - buf_.len(); }
  bool panicked() const noexcept { return panicked_; }

  // ---- Write
  VESK_INLINE Result<usize> write(::std::span<const u8> bytes) {
    if (VESK_LIKELY(bytes.size() < room())) {
      append_unchecked(bytes);
      return core::Ok(bytes.size());
    }
    return write_cold(bytes);
  }
  VESK_INLINE Result<Unit> write_all(::std::span<const u8> bytes) {
    if (VESK_LIKELY(bytes.size() < room())) {
      append_unchecked(bytes);
      return core::Ok();
    }
    return write_all_cold(bytes);
  }
  Result<Unit> write_all(core::str text) { return write_all(::std::span<const u8>(text.as_ptr(), text.len())); }
  Result<usize> write_vectored(::std::span<const IoSlice> bufs) {
    if (io::is_write_vectored(inner_)) {
      usize total = 0;
      for (const IoSlice& b : bufs)
        if (__builtin_add_overflow(total, b.len, &total)) total = ~usize(0);
      if (total > spare_capacity()) {
        Result<Unit> f = flush_buf();
        if (VESK_UNLIKELY(f.is_err())) return core::Err(::std::move(f.unwrap_err_unchecked()));
      }
      if (total >= capacity()) {
        panicked_ = true;
        Result<usize> r = io::write_vectored(inner_, bufs);
        panicked_ = false;
        return r;
      }
      if (total != 0) reserve_buf();
      for (const IoSlice& b : bufs) append_unchecked(b.as_slice());
      return core::Ok(total);
    }
    // One buffer at a time: the first non-empty one as write would take it,
    // then the following ones while they fit.
    usize i = 0;
    while (i < bufs.size() && bufs[i].len == 0) ++i;
    if (i == bufs.size()) return core::Ok(usize(0));
    ::std::span<const u8> first = bufs[i].as_slice();
    if (first.size() > spare_capacity()) {
      Result<Unit> f = flush_buf();
      if (VESK_UNLIKELY(f.is_err())) return core::Err(::std::move(f.unwrap_err_unchecked()));
    }
    if (first.size() >= capacity()) {
      panicked_ = true;
      Result<usize> r = io::write(inner_, first);
      panicked_ = false;
      return r;
    }
    append_cold(first);
    usize total = first.size();
    for (++i; i < bufs.size(); ++i) {
      if (bufs[i].len > spare_capacity()) break;
      append_unchecked(bufs[i].as_slice());
      total += bufs[i].len;
    }
    return core::Ok(total);
  }
  bool is_write_vectored() const noexcept { return true; }
  Result<Unit> flush() {
    Result<Unit> f = flush_buf();
    if (VESK_UNLIKELY(f.is_err())) return f;
    return io::flush(inner_);
  }

  // Writes out the buffer, retrying Interrupted; an inner write of 0 bytes
  // is WriteZero "failed to write the buffered data". Whatever happens, the
  // bytes accepted so far leave the buffer and the rest stays.
  VESK_HOT Result<Unit> flush_buf() {
    BufGuard g(buf_);
    while (!g.done()) {
      panicked_ = true;
      Result<usize> r = io::write(inner_, g.remaining());
      panicked_ = false;
      if (VESK_LIKELY(r.is_ok())) {
        usize n = r.unwrap_unchecked();
        if (VESK_UNLIKELY(n == 0)) return core::Err(detail::failed_to_write_buffered());
        if (VESK_UNLIKELY(n > g.remaining().size())) readbuf::write_count_exceeded(n, g.remaining().size());
        g.consume(n);
      } else if (!detail::is_interrupted(r.unwrap_err_unchecked())) {
        return core::Err(::std::move(r.unwrap_err_unchecked()));
      }
    }
    return core::Ok();
  }

  // Appends bytes when they are shorter than the room the buffer already
  // has, which is what write and write_all do without a call; otherwise
  // changes nothing and says false.
  VESK_INLINE bool try_buffer(::std::span<const u8> bytes) noexcept {
    if (VESK_UNLIKELY(bytes.size() >= room())) return false;
    append_unchecked(bytes);
    return true;
  }

  // Appends as much of bytes as fits in the spare room; returns the count.
  usize write_to_buf(::std::span<const u8> bytes) {
    usize n = bytes.size() < spare_capacity() ? bytes.size() : spare_capacity();
    append_cold(bytes.first(n));
    return n;
  }

  // Flushes, then gives the inner writer; a failed flush gives the writer
  // back inside the error.
  core::Result<W, IntoInnerError<BufWriter>> into_inner() && {
    Result<Unit> f = flush_buf();
    if (f.is_err()) return core::Err(IntoInnerError<BufWriter>(::std::move(*this), ::std::move(f.unwrap_err_unchecked())));
    return core::Ok(::std::move(*this).into_parts().inner);
  }
  // The inner writer and the unwritten bytes, without writing anything.
  BufWriterParts<W> into_parts() && {
    reserve_buf();
    ::vesk::alloc::Vec<u8> buf = ::std::move(buf_);
    bool p = panicked_;
    panicked_ = false;
    if (p) return BufWriterParts<W>{::std::forward<W>(inner_), core::Err(WriterPanicked(::std::move(buf)))};
    return BufWriterParts<W>{::std::forward<W>(inner_), core::Ok(::std::move(buf))};
  }

  // BufWriter { writer: .., buffer: len/capacity }
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const
    requires core::fmt::HasDebug<W>
  {
    detail::Fraction frac{buf_.len(), cap_};
    return f.debug_struct("BufWriter").field("writer", inner_).field("buffer", frac).finish();
  }

 private:
  // The bytes handed to the inner writer during one flush; on destruction
  // they are removed from the front of the buffer.
  struct BufGuard {
    ::vesk::alloc::Vec<u8>& buf;
    usize written = 0;
    explicit BufGuard(::vesk::alloc::Vec<u8>& b) noexcept : buf(b) {}
    ::std::span<const u8> remaining() const noexcept { return {buf.as_ptr() + written, buf.len() - written}; }
    void consume(usize n) noexcept { written += n; }
    bool done() const noexcept { return written >= buf.len(); }
    ~BufGuard() {
      if (written > 0) {
        usize rest = buf.len() - written;
        if (rest) __builtin_memmove(buf.as_mut_ptr(), buf.as_ptr() + written, rest);
        buf.set_len(rest);
      }
    }
  };

  // Room in the memory taken so far: none before the first buffered bytes.
  usize room() const noexcept { return buf_.capacity() - buf_.len(); }
  // Takes the buffer's memory if it has none yet.
  void reserve_buf() {
    if (VESK_UNLIKELY(buf_.capacity() < cap_)) buf_.reserve_exact(cap_ - buf_.len());
  }
  // Most writes into the buffer are a few bytes (the pieces of a formatted
  // line): copied inline.
  VESK_INLINE void append_unchecked(::std::span<const u8> bytes) noexcept {
    core::slice::copy::copy_bytes(buf_.spare_ptr(), bytes.data(), bytes.size());
    buf_.set_len(buf_.len() + bytes.size());
  }
  // Appends bytes that fit in the capacity, taking the memory first if needed.
  VESK_HOT void append_cold(::std::span<const u8> bytes) {
    if (bytes.empty()) return;
    reserve_buf();
    append_unchecked(bytes);
  }
  VESK_COLD Result<usize> write_cold(::std::span<const u8> bytes) {
    if (bytes.size() > spare_capacity()) {
      Result<Unit> f = flush_buf();
      if (VESK_UNLIKELY(f.is_err())) return core::Err(::std::move(f.unwrap_err_unchecked()));
    }
    if (bytes.size() >= capacity()) {
      panicked_ = true;
      Result<usize> r = io::write(inner_, bytes);
      panicked_ = false;
      return r;
    }
    append_cold(bytes);
    return core::Ok(bytes.size());
  }
  VESK_COLD Result<Unit> write_all_cold(::std::span<const u8> bytes) {
    if (bytes.size() > spare_capacity()) {
      Result<Unit> f = flush_buf();
      if (VESK_UNLIKELY(f.is_err())) return f;
    }
    if (bytes.size() >= capacity()) {
      panicked_ = true;
      Result<Unit> r = io::write_all(inner_, bytes);
      panicked_ = false;
      return r;
    }
    append_cold(bytes);
    return core::Ok();
  }

  W inner_;
  ::vesk::alloc::Vec<u8> buf_;
  usize cap_;
  bool panicked_;
};

}  // namespace vesk::std::io
