// A reader with a memory buffer in front of it.
//
//   io::BufReader<File> r(std::move(file));       // 8 KiB
//   String line;
//   while (r.read_line(line).unwrap() != 0) { ...; line.clear(); }
//
// Reads of at least the capacity, made while nothing is buffered, go
// straight to the inner reader; everything else is served from the buffer,
// refilled with one read_buf call of the inner reader at a time.
#pragma once

#include "vesk/std/io/mod.hpp"

namespace vesk::std::io {

template <class R>
class BufReader : public ReadExt<BufReader<R>>, public BufReadExt<BufReader<R>> {
 public:
  explicit BufReader(R inner) : BufReader(DEFAULT_BUF_SIZE, ::std::forward<R>(inner)) {}
  BufReader(usize capacity, R inner)
      : inner_(::std::forward<R>(inner)), buf_(::vesk::alloc::Vec<u8>::with_capacity(capacity)), cap_(capacity) {}
  static BufReader with_capacity(usize capacity, R inner) { return BufReader(capacity, ::std::forward<R>(inner)); }
  // A moved-from reader holds no buffer.
  BufReader(BufReader&& o) noexcept
      : inner_(::std::forward<R>(o.inner_)), buf_(::std::move(o.buf_)), cap_(o.cap_), pos_(o.pos_), filled_(o.filled_),
        init_(o.init_) {
    o.cap_ = o.pos_ = o.filled_ = o.init_ = 0;
  }
  BufReader& operator=(BufReader&&) = delete;

  const R& get_ref() const noexcept { return inner_; }
  R& get_mut() noexcept { return inner_; }
  // The buffered bytes, not yet handed out.
  ::std::span<const u8> buffer() const noexcept { return {data() + pos_, filled_ - pos_}; }
  usize capacity() const noexcept { return cap_; }
  // The inner reader; buffered bytes are lost.
  R into_inner() && { return ::std::forward<R>(inner_); }
  void discard_buffer() noexcept { pos_ = filled_ = 0; }

  // ---- BufRead
  Result<::std::span<const u8>> fill_buf() {
    if (pos_ >= filled_) {
      BorrowedBuf bb(data(), cap_, init_);
      BorrowedCursor c = bb.unfilled();
      Result<Unit> r = io::read_buf(inner_, c);
      if (VESK_UNLIKELY(r.is_err())) return core::Err(::std::move(r.unwrap_err_unchecked()));
      pos_ = 0;
      filled_ = bb.len();
      init_ = bb.init_len();
    }
    return core::Ok(buffer());
  }
  void consume(usize n) noexcept { pos_ = n < filled_ - pos_ ? pos_ + n : filled_; }

  // ---- Read
  Result<usize> read(::std::span<u8> out) {
    if (pos_ == filled_ && out.size() >= cap_) {
      discard_buffer();
      return io::read(inner_, out);
    }
    Result<::std::span<const u8>> avail = fill_buf();
    if (VESK_UNLIKELY(avail.is_err())) return core::Err(::std::move(avail.unwrap_err_unchecked()));
    ::std::span<const u8> a = avail.unwrap_unchecked();
    usize n = a.size() < out.size() ? a.size() : out.size();
    if (n) __builtin_memcpy(out.data(), a.data(), n);
    consume(n);
    return core::Ok(n);
  }
  Result<usize> read_vectored(::std::span<IoSliceMut> bufs) {
    usize total = 0;
    for (const IoSliceMut& b : bufs) total += b.len;
    if (pos_ == filled_ && total >= cap_) {
      discard_buffer();
      return io::read_vectored(inner_, bufs);
    }
    Result<::std::span<const u8>> avail = fill_buf();
    if (VESK_UNLIKELY(avail.is_err())) return core::Err(::std::move(avail.unwrap_err_unchecked()));
    ::std::span<const u8> a = avail.unwrap_unchecked();
    usize n = 0;
    for (IoSliceMut& b : bufs) {
      usize k = a.size() - n < b.len ? a.size() - n : b.len;
      if (k) __builtin_memcpy(b.base, a.data() + n, k);
      n += k;
      if (n == a.size()) break;
    }
    consume(n);
    return core::Ok(n);
  }
  bool is_read_vectored() { return io::is_read_vectored(inner_); }
  Result<Unit> read_buf(BorrowedCursor& cursor) {
    if (pos_ == filled_ && cursor.capacity() >= cap_) {
      discard_buffer();
      return io::read_buf(inner_, cursor);
    }
    Result<::std::span<const u8>> avail = fill_buf();
    if (VESK_UNLIKELY(avail.is_err())) return core::Err(::std::move(avail.unwrap_err_unchecked()));
    ::std::span<const u8> a = avail.unwrap_unchecked();
    usize n = a.size() < cursor.capacity() ? a.size() : cursor.capacity();
    cursor.append(a.first(n));
    consume(n);
    return core::Ok();
  }
  // Served from the buffer when it holds enough, with no inner call.
  Result<Unit> read_exact(::std::span<u8> out) {
    if (filled_ - pos_ >= out.size()) {
      if (!out.empty()) __builtin_memcpy(out.data(), data() + pos_, out.size());
      pos_ += out.size();
      return core::Ok();
    }
    return default_read_exact(*this, out);
  }
  // The buffered bytes first, then the inner reader's read_to_end.
  Result<usize> read_to_end(::vesk::alloc::Vec<u8>& out) {
    usize n = filled_ - pos_;
    out.extend_from_slice(buffer());
    discard_buffer();
    Result<usize> rest = io::read_to_end(inner_, out);
    if (rest.is_err()) return rest;
    return core::Ok(n + rest.unwrap_unchecked());
  }
  // Into an empty string: the string rule around read_to_end. Otherwise the
  // bytes are read into a separate buffer and appended only when all of them
  // arrived and are valid UTF-8; on any failure the string is unchanged.
  Result<usize> read_to_string(::vesk::alloc::String& s) {
    if (s.len() == 0) return append_to_string(s, [&](::vesk::alloc::Vec<u8>& v) { return read_to_end(v); });
    ::vesk::alloc::Vec<u8> bytes;
    Result<usize> r = read_to_end(bytes);
    if (r.is_err()) return r;
    if (core::text::run_utf8_validation(bytes.as_ptr(), bytes.len()).is_err()) return core::Err(detail::invalid_utf8());
    s.push_str(core::str::from_utf8_unchecked(bytes.as_ptr(), bytes.len()));
    return r;
  }

  // ---- Seek, when the inner reader seeks: positions count the buffered
  // bytes as not yet read; a seek discards the buffer.
  Result<u64> seek(SeekFrom to)
    requires Seek<R>
  {
    Result<u64> r = core::Ok(u64(0));
    if (to.kind == SeekFrom::Kind::Current) {
      i64 remainder = i64(filled_ - pos_);
      i64 off = to.signed_offset();
      i64 adjusted;
      if (!__builtin_sub_overflow(off, remainder, &adjusted)) {
        r = io::seek(inner_, SeekFrom::Current(adjusted));
      } else {
        // Two steps when the offset does not fit after the adjustment.
        r = io::seek(inner_, SeekFrom::Current(-remainder));
        if (r.is_err()) return r;
        discard_buffer();
        r = io::seek(inner_, SeekFrom::Current(off));
      }
    } else {
      r = io::seek(inner_, to);
    }
    if (r.is_ok()) discard_buffer();
    return r;
  }
  Result<u64> stream_position()
    requires Seek<R>
  {
    Result<u64> p = io::stream_position(inner_);
    if (p.is_err()) return p;
    return core::Ok(p.unwrap_unchecked() - u64(filled_ - pos_));
  }

  // BufReader { reader: .., buffer: pos/capacity }
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const
    requires core::fmt::HasDebug<R>
  {
    detail::Fraction frac{filled_ - pos_, cap_};
    return f.debug_struct("BufReader").field("reader", inner_).field("buffer", frac).finish();
  }

 private:
  u8* data() const noexcept { return const_cast<u8*>(buf_.as_ptr()); }
  R inner_;
  ::vesk::alloc::Vec<u8> buf_;  // the block only; its length stays 0
  usize cap_;
  usize pos_ = 0;
  usize filled_ = 0;
  usize init_ = 0;
};

}  // namespace vesk::std::io
