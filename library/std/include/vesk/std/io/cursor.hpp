// An in-memory stream over a byte buffer with a position: reads from the
// position, writes at it, seeks anywhere from 0 up.
//
//   io::Cursor<alloc::Vec<u8>> c;                 // a growable buffer
//   VESK_WRITE(c, "{}", 42);
//   c.set_position(0);
//   io::read_to_string(c, text);
//
// The buffer is an alloc::Vec<u8> (writes overwrite, then extend; writing
// past the end fills the gap with zeros), a ::std::span<u8> (writes fill it
// and stop at its end) or a ::std::span<const u8> (read only).
#pragma once

#include "vesk/std/io/mod.hpp"

namespace vesk::std::io {

namespace detail {
VESK_API Error invalid_seek() noexcept;  // InvalidInput "invalid seek to a negative or overflowing position"
inline ::std::span<const u8> cursor_bytes(const ::vesk::alloc::Vec<u8>& v) noexcept { return v.as_slice(); }
inline ::std::span<const u8> cursor_bytes(::std::span<const u8> s) noexcept { return s; }
inline ::std::span<const u8> cursor_bytes(::std::span<u8> s) noexcept { return s; }
}  // namespace detail

template <class T>
class Cursor : public ReadExt<Cursor<T>>, public WriteExt<Cursor<T>>, public BufReadExt<Cursor<T>> {
 public:
  Cursor() requires ::std::is_default_constructible_v<T> : inner_(), pos_(0) {}
  explicit Cursor(T inner) : inner_(::std::move(inner)), pos_(0) {}

  u64 position() const noexcept { return pos_; }
  void set_position(u64 p) noexcept { pos_ = p; }
  const T& get_ref() const noexcept { return inner_; }
  T& get_mut() noexcept { return inner_; }
  T into_inner() && { return ::std::move(inner_); }
  // The bytes from the position to the end (empty past the end).
  ::std::span<const u8> remaining_slice() const noexcept {
    ::std::span<const u8> all = detail::cursor_bytes(inner_);
    usize at = pos_ < u64(all.size()) ? usize(pos_) : all.size();
    return all.subspan(at);
  }
  bool is_empty() const noexcept { return remaining_slice().empty(); }

  // ---- Read / BufRead
  Result<usize> read(::std::span<u8> out) {
    ::std::span<const u8> rest = remaining_slice();
    usize n = rest.size() < out.size() ? rest.size() : out.size();
    if (n) __builtin_memcpy(out.data(), rest.data(), n);
    pos_ += n;
    return core::Ok(n);
  }
  // Fails with UnexpectedEof when fewer bytes remain (those are copied and
  // the position moves to the end).
  Result<Unit> read_exact(::std::span<u8> out) {
    ::std::span<const u8> rest = remaining_slice();
    usize n = rest.size() < out.size() ? rest.size() : out.size();
    if (n) __builtin_memcpy(out.data(), rest.data(), n);
    pos_ += n;
    if (n < out.size()) return core::Err(detail::failed_to_fill());
    return core::Ok();
  }
  Result<::std::span<const u8>> fill_buf() { return core::Ok(remaining_slice()); }
  void consume(usize n) { pos_ += n; }

  // ---- Seek
  Result<u64> seek(SeekFrom to) {
    if (to.kind == SeekFrom::Kind::Start) {
      pos_ = to.offset;
      return core::Ok(pos_);
    }
    const u64 base = to.kind == SeekFrom::Kind::End ? u64(detail::cursor_bytes(inner_).size()) : pos_;
    const i64 off = to.signed_offset();
    u64 next;
    if (off >= 0) {
      if (__builtin_add_overflow(base, u64(off), &next)) return core::Err(detail::invalid_seek());
    } else {
      const u64 back = u64(0) - u64(off);
      if (back > base) return core::Err(detail::invalid_seek());
      next = base - back;
    }
    pos_ = next;
    return core::Ok(pos_);
  }
  Result<u64> stream_position() const noexcept { return core::Ok(pos_); }

  // ---- Write (byte buffers and writable spans)
  Result<usize> write(::std::span<const u8> bytes)
    requires(::std::is_same_v<T, ::vesk::alloc::Vec<u8>> || ::std::is_same_v<T, ::std::span<u8>>)
  {
    if constexpr (::std::is_same_v<T, ::vesk::alloc::Vec<u8>>) {
      if (VESK_UNLIKELY(pos_ > u64(usize(-1) - bytes.size()))) return core::Err(detail::invalid_seek());
      usize at = usize(pos_);
      if (at > inner_.len()) inner_.resize(at, 0);
      usize overwrite = inner_.len() - at < bytes.size() ? inner_.len() - at : bytes.size();
      if (overwrite) __builtin_memcpy(inner_.as_mut_ptr() + at, bytes.data(), overwrite);
      inner_.extend_from_slice(bytes.subspan(overwrite));
      pos_ += bytes.size();
      return core::Ok(bytes.size());
    } else {
      usize at = pos_ < u64(inner_.size()) ? usize(pos_) : inner_.size();
      usize n = inner_.size() - at < bytes.size() ? inner_.size() - at : bytes.size();
      if (n) __builtin_memcpy(inner_.data() + at, bytes.data(), n);
      pos_ = at + n;
      return core::Ok(n);
    }
  }
  Result<Unit> flush()
    requires(::std::is_same_v<T, ::vesk::alloc::Vec<u8>> || ::std::is_same_v<T, ::std::span<u8>>)
  {
    return core::Ok();
  }

  // Cursor { inner: .., pos: .. }
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const
    requires core::fmt::HasDebug<T>
  {
    return f.debug_struct("Cursor").field("inner", inner_).field("pos", pos_).finish();
  }

 private:
  T inner_;
  u64 pos_;
};

}  // namespace vesk::std::io
