// The stream interfaces and the algorithms every stream shares.
//
// A stream is any type with the primitive members of an interface:
//   Read      io::Result<usize> read(::std::span<u8>)
//   Write     io::Result<usize> write(::std::span<const u8>), io::Result<Unit> flush()
//   Seek      io::Result<u64> seek(io::SeekFrom)
//   BufRead   io::Result<::std::span<const u8>> fill_buf(), void consume(usize)
// (members may be const). Everything else has a default: the free functions
// io::read_exact(r, buf), io::write_all(w, bytes), io::read_to_end(r, vec) ...
// call the stream's own member when it has one and the shared algorithm
// otherwise, without any virtual call. Deriving from io::ReadExt<T>,
// io::WriteExt<T>, io::SeekExt<T>, io::BufReadExt<T> gives a type the
// defaults as members (t.read_exact(buf)); a member of the same name in T
// replaces the default. io::DynRead / io::DynWrite are borrowed, type-erased
// views (data pointer + operation table) for code that must not be a
// template.
//
//   struct Upper : io::WriteExt<Upper> {
//     io::Result<usize> write(::std::span<const u8> b);
//     io::Result<Unit> flush();
//   };
//   Upper u;
//   VESK_WRITELN(u, "{} items", n);      // write_fmt, write_all from the mixin
//
// A growable byte buffer (alloc::Vec<u8>) is a writer that appends; a byte
// span (::std::span<const u8>) is a reader that consumes itself from the
// front; a writable span (::std::span<u8>) is a writer that fills itself
// from the front.
//
// Interrupted is never returned by a loop here: the call is simply made
// again.
#pragma once

#include <span>
#include <type_traits>

#include "vesk/alloc/string.hpp"
#include "vesk/alloc/vec.hpp"
#include "vesk/core/fmt/mod.hpp"
#include "vesk/core/slice/copy.hpp"
#include "vesk/core/slice/memchr.hpp"
#include "vesk/core/str/converts.hpp"
#include "vesk/core/str/range.hpp"
#include "vesk/std/io/error.hpp"
#include "vesk/std/io/readbuf.hpp"

namespace vesk::std::io {

// The size of the copy buffer and the default capacity of buffered streams.
inline constexpr usize DEFAULT_BUF_SIZE = 8192;

// ---- vectored-call buffers --------------------------------------------------------

namespace detail {
[[noreturn]] VESK_API void advance_slice_failed(const core::Location& loc);
[[noreturn]] VESK_API void advance_slices_failed(const core::Location& loc);
VESK_API core::fmt::Result fmt_bytes(core::fmt::Formatter& f, const u8* p, usize n);

// Drops from the front every buffer that n covers entirely, then advances
// the first remaining one by the rest of n.
template <class S>
void advance_slices(::std::span<S>& bufs, usize n, const core::Location& loc) {
  usize remove = 0;
  usize left = n;
  for (const S& b : bufs) {
    if (left < b.len) break;
    left -= b.len;
    ++remove;
  }
  bufs = bufs.subspan(remove);
  if (bufs.empty()) {
    if (VESK_UNLIKELY(left != 0)) advance_slices_failed(loc);
  } else {
    bufs[0].advance(left, loc);
  }
}
}  // namespace detail

// One read-only buffer of a vectored call: base pointer, then length, as the
// Linux iovec.
struct IoSlice {
  const u8* base;
  usize len;
  IoSlice() noexcept : base(nullptr), len(0) {}
  IoSlice(::std::span<const u8> s) noexcept : base(s.data()), len(s.size()) {}
  IoSlice(const u8* p, usize n) noexcept : base(p), len(n) {}
  IoSlice(core::str s) noexcept : base(s.as_ptr()), len(s.len()) {}
  ::std::span<const u8> as_slice() const noexcept { return {base, len}; }
  // Moves the start forward by n; panics with "advancing IoSlice beyond its
  // length" past the end.
  void advance(usize n, const core::Location& loc = VESK_CALLER) {
    if (VESK_UNLIKELY(n > len)) detail::advance_slice_failed(loc);
    base += n;
    len -= n;
  }
  // Drops the buffers that n bytes cover and advances the next one; with
  // n = 0 it drops the leading empty buffers. Panics with "advancing io
  // slices beyond their length" when n is more than all of them hold.
  static void advance_slices(::std::span<IoSlice>& bufs, usize n, const core::Location& loc = VESK_CALLER) {
    detail::advance_slices(bufs, n, loc);
  }
  // The bytes as a list of numbers.
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const { return detail::fmt_bytes(f, base, len); }
};

// One writable buffer of a vectored call.
struct IoSliceMut {
  u8* base;
  usize len;
  IoSliceMut() noexcept : base(nullptr), len(0) {}
  IoSliceMut(::std::span<u8> s) noexcept : base(s.data()), len(s.size()) {}
  IoSliceMut(u8* p, usize n) noexcept : base(p), len(n) {}
  ::std::span<u8> as_slice() const noexcept { return {base, len}; }
  void advance(usize n, const core::Location& loc = VESK_CALLER) {
    if (VESK_UNLIKELY(n > len)) detail::advance_slice_failed(loc);
    base += n;
    len -= n;
  }
  static void advance_slices(::std::span<IoSliceMut>& bufs, usize n, const core::Location& loc = VESK_CALLER) {
    detail::advance_slices(bufs, n, loc);
  }
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const { return detail::fmt_bytes(f, base, len); }
};

// ---- seek positions -------------------------------------------------------------------

// A position request: an offset from the start, from the end or from the
// current position. Debug: "Start(5)", "End(-2)", "Current(0)".
struct SeekFrom {
  enum class Kind : u8 { Start, End, Current };
  Kind kind;
  u64 offset;  // unsigned for Start, two's complement for End and Current

  static constexpr SeekFrom Start(u64 n) noexcept { return SeekFrom{Kind::Start, n}; }
  static constexpr SeekFrom End(i64 n) noexcept { return SeekFrom{Kind::End, u64(n)}; }
  static constexpr SeekFrom Current(i64 n) noexcept { return SeekFrom{Kind::Current, u64(n)}; }
  constexpr i64 signed_offset() const noexcept { return i64(offset); }
  friend constexpr bool operator==(SeekFrom a, SeekFrom b) noexcept {
    return a.kind == b.kind && a.offset == b.offset;
  }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;
};

// ---- fixed errors ---------------------------------------------------------------------

namespace detail {
inline Error failed_to_fill() noexcept { return Error::from_static_message(&error::messages::FAILED_TO_FILL); }
inline Error failed_to_write() noexcept { return Error::from_static_message(&error::messages::FAILED_TO_WRITE); }
inline Error invalid_utf8() noexcept { return Error::from_static_message(&error::messages::INVALID_UTF8); }
inline Error formatter_error() noexcept { return Error::from_static_message(&error::messages::FORMATTER_ERROR); }
// "a/b" as a Debug value (buffer fill levels in the buffered streams' Debug).
VESK_API core::fmt::Result fmt_fraction(core::fmt::Formatter& f, usize a, usize b);
struct Fraction {
  usize a, b;
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const { return fmt_fraction(f, a, b); }
};
inline bool is_interrupted(const Error& e) noexcept {
  // An OS error is compared by number first: the common case costs no
  // kind lookup.
  if (core::Option<i32> c = e.raw_os_error(); c.is_some()) return c.unwrap_unchecked() == 4;  // EINTR
  return e.kind() == ErrorKind::Interrupted;
}
}  // namespace detail

// ---- the built-in streams over memory ---------------------------------------------------
// Declared before the generic functions so that those find them.

// A growable byte buffer appends what is written.
inline Result<usize> write(::vesk::alloc::Vec<u8>& v, ::std::span<const u8> bytes) {
  v.extend_from_slice(bytes);
  return core::Ok(bytes.size());
}
// Reserves room for all buffers first, then appends them in order.
VESK_API Result<usize> write_vectored(::vesk::alloc::Vec<u8>& v, ::std::span<const IoSlice> bufs);
inline bool is_write_vectored(const ::vesk::alloc::Vec<u8>&) noexcept { return true; }
inline Result<Unit> write_all(::vesk::alloc::Vec<u8>& v, ::std::span<const u8> bytes) {
  v.extend_from_slice(bytes);
  return core::Ok();
}
inline Result<Unit> flush(::vesk::alloc::Vec<u8>&) noexcept { return core::Ok(); }

// A byte span read from: hands out its front and shrinks.
inline Result<usize> read(::std::span<const u8>& src, ::std::span<u8> out) noexcept {
  usize n = src.size() < out.size() ? src.size() : out.size();
  if (n) __builtin_memcpy(out.data(), src.data(), n);
  src = src.subspan(n);
  return core::Ok(n);
}
inline Result<Unit> read_exact(::std::span<const u8>& src, ::std::span<u8> out) noexcept {
  if (src.size() < out.size()) {
    // Like the general algorithm: what there is, is copied.
    if (!src.empty()) __builtin_memcpy(out.data(), src.data(), src.size());
    src = src.subspan(src.size());
    return core::Err(detail::failed_to_fill());
  }
  if (!out.empty()) __builtin_memcpy(out.data(), src.data(), out.size());
  src = src.subspan(out.size());
  return core::Ok();
}
inline Result<::std::span<const u8>> fill_buf(::std::span<const u8>& src) noexcept { return core::Ok(src); }
inline void consume(::std::span<const u8>& src, usize n) noexcept { src = src.subspan(n < src.size() ? n : src.size()); }

// A writable span written to: fills its front and shrinks (0 once full).
inline Result<usize> write(::std::span<u8>& dst, ::std::span<const u8> bytes) noexcept {
  usize n = dst.size() < bytes.size() ? dst.size() : bytes.size();
  if (n) __builtin_memcpy(dst.data(), bytes.data(), n);
  dst = dst.subspan(n);
  return core::Ok(n);
}
inline Result<Unit> flush(::std::span<u8>&) noexcept { return core::Ok(); }

// ---- the interfaces as requirements ---------------------------------------------------

template <class R>
concept HasRead = requires(R& r, ::std::span<u8> b) {
  { r.read(b) } -> ::std::same_as<Result<usize>>;
};
template <class W>
concept HasWrite = requires(W& w, ::std::span<const u8> b) {
  { w.write(b) } -> ::std::same_as<Result<usize>>;
  { w.flush() } -> ::std::same_as<Result<Unit>>;
};
template <class S>
concept HasSeek = requires(S& s, SeekFrom p) {
  { s.seek(p) } -> ::std::same_as<Result<u64>>;
};
template <class B>
concept HasBufRead = requires(B& b, usize n) {
  { b.fill_buf() } -> ::std::same_as<Result<::std::span<const u8>>>;
  b.consume(n);
};

// The primitive calls of the interfaces: the stream's members.
template <HasRead R>
VESK_INLINE Result<usize> read(R& r, ::std::span<u8> buf) {
  return r.read(buf);
}
template <HasWrite W>
VESK_INLINE Result<usize> write(W& w, ::std::span<const u8> bytes) {
  return w.write(bytes);
}
template <HasWrite W>
VESK_INLINE Result<Unit> flush(W& w) {
  return w.flush();
}
template <HasSeek S>
VESK_INLINE Result<u64> seek(S& s, SeekFrom pos) {
  return s.seek(pos);
}
template <HasBufRead B>
VESK_INLINE Result<::std::span<const u8>> fill_buf(B& b) {
  return b.fill_buf();
}
template <HasBufRead B>
VESK_INLINE void consume(B& b, usize n) {
  b.consume(n);
}

// The interfaces: what generic code asks of a stream.
template <class R>
concept Read = requires(R& r, ::std::span<u8> b) {
  { io::read(r, b) } -> ::std::same_as<Result<usize>>;
};
template <class W>
concept Write = requires(W& w, ::std::span<const u8> b) {
  { io::write(w, b) } -> ::std::same_as<Result<usize>>;
  { io::flush(w) } -> ::std::same_as<Result<Unit>>;
};
template <class S>
concept Seek = requires(S& s, SeekFrom p) {
  { io::seek(s, p) } -> ::std::same_as<Result<u64>>;
};
template <class B>
concept BufRead = Read<B> && requires(B& b, usize n) {
  { io::fill_buf(b) } -> ::std::same_as<Result<::std::span<const u8>>>;
  io::consume(b, n);
};

// ---- Read: defaults --------------------------------------------------------------------

// The first non-empty buffer gets one read.
template <Read R>
Result<usize> default_read_vectored(R& r, ::std::span<IoSliceMut> bufs) {
  for (IoSliceMut& b : bufs)
    if (b.len != 0) return io::read(r, b.as_slice());
  return io::read(r, ::std::span<u8>());
}

// Initialises the whole unfilled part, reads into it, and advances by the
// count (a count beyond the room is a panic).
template <Read R>
Result<Unit> default_read_buf(R& r, BorrowedCursor& cursor) {
  ::std::span<u8> room = cursor.ensure_init();
  Result<usize> n = io::read(r, room);
  if (VESK_UNLIKELY(n.is_err())) return core::Err(::std::move(n.unwrap_err_unchecked()));
  cursor.advance(n.unwrap_unchecked());
  return core::Ok();
}

template <Read R>
Result<usize> read_vectored(R& r, ::std::span<IoSliceMut> bufs) {
  if constexpr (requires { r.read_vectored(bufs); })
    return r.read_vectored(bufs);
  else
    return default_read_vectored(r, bufs);
}
template <Read R>
bool is_read_vectored(R& r) {
  if constexpr (requires { r.is_read_vectored(); })
    return r.is_read_vectored();
  else
    return false;
}
template <Read R>
Result<Unit> read_buf(R& r, BorrowedCursor& cursor) {
  if constexpr (requires { r.read_buf(cursor); })
    return r.read_buf(cursor);
  else
    return default_read_buf(r, cursor);
}

// Reads until the end of the stream, appending to buf; returns the count
// appended. Bytes read before an error stay. The buffer grows only when it
// is full; a buffer sized exactly for the data is probed with a 32-byte
// stack read instead of being doubled; spare bytes zeroed once are not
// zeroed again.
template <Read R>
Result<usize> default_read_to_end(R& r, ::vesk::alloc::Vec<u8>& buf) {
  const usize start_len = buf.len();
  const usize start_cap = buf.capacity();
  usize initialized = 0;  // spare bytes known to be initialised
  for (;;) {
    if (buf.len() == buf.capacity()) buf.reserve(32);
    BorrowedBuf rb(buf.spare_ptr(), buf.spare_len(), initialized);
    BorrowedCursor cursor(rb);
    Result<Unit> got = io::read_buf(r, cursor);
    if (VESK_UNLIKELY(got.is_err())) {
      if (detail::is_interrupted(got.unwrap_err_unchecked())) continue;
      return core::Err(::std::move(got.unwrap_err_unchecked()));
    }
    if (cursor.written() == 0) return core::Ok(buf.len() - start_len);
    initialized = rb.init_len() - rb.len();
    buf.set_len(buf.len() + rb.len());
    if (buf.len() == buf.capacity() && buf.capacity() == start_cap) {
      u8 probe[32];
      for (;;) {
        Result<usize> n = io::read(r, ::std::span<u8>(probe, sizeof probe));
        if (n.is_ok()) {
          usize k = n.unwrap_unchecked();
          if (k == 0) return core::Ok(buf.len() - start_len);
          if (VESK_UNLIKELY(k > sizeof probe)) readbuf::read_count_exceeded(k, sizeof probe);
          buf.extend_from_slice(::std::span<const u8>(probe, k));
          break;
        }
        if (detail::is_interrupted(n.unwrap_err_unchecked())) continue;
        return core::Err(::std::move(n.unwrap_err_unchecked()));
      }
    }
  }
}

template <Read R>
Result<usize> read_to_end(R& r, ::vesk::alloc::Vec<u8>& buf) {
  if constexpr (requires { r.read_to_end(buf); })
    return r.read_to_end(buf);
  else
    return default_read_to_end(r, buf);
}

// While appending to a string: on destruction, sets the byte buffer's length
// to `len`. A string read starts with len at the old length, so anything not
// confirmed as UTF-8 is cut off again, even when the read panics.
struct Guard {
  ::vesk::alloc::Vec<u8>* buf;
  usize len;
  Guard(::vesk::alloc::Vec<u8>& b) noexcept : buf(&b), len(b.len()) {}
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  ~Guard() { buf->set_len(len); }
};

namespace detail {
// True when n <= 64 bytes are all ASCII (so valid UTF-8), found with a few
// word loads; false also for longer runs, which go to the full validation.
// Lines of text are mostly short and ASCII, and the validator's set-up
// costs more than such a line's check.
VESK_INLINE bool short_ascii(const u8* p, usize n) noexcept {
  if (n > 64) return false;
  u64 acc = 0;
  if (n >= 8) {
    usize i = 0;
    for (; i + 8 <= n; i += 8) {
      u64 w;
      __builtin_memcpy(&w, p + i, 8);
      acc |= w;
    }
    u64 last;
    __builtin_memcpy(&last, p + n - 8, 8);
    acc |= last;
  } else {
    for (usize i = 0; i < n; ++i) acc |= p[i];
  }
  return (acc & 0x8080808080808080ull) == 0;
}
}  // namespace detail

// Runs f on the string's bytes and keeps what it appended only if that is
// valid UTF-8: valid bytes read before an error stay; invalid ones are
// removed and the result is f's error, or InvalidData "stream did not
// contain valid UTF-8".
template <class F>
Result<usize> append_to_string(::vesk::alloc::String& s, F&& f) {
  Guard g(s.as_mut_vec());
  Result<usize> ret = f(*g.buf);
  const u8* tail = g.buf->as_ptr() + g.len;
  usize added = g.buf->len() - g.len;
  if (!detail::short_ascii(tail, added) &&
      VESK_UNLIKELY(core::text::run_utf8_validation(tail, added).is_err())) {
    if (ret.is_err()) return ret;
    return core::Err(detail::invalid_utf8());
  }
  g.len = g.buf->len();
  return ret;
}

template <Read R>
Result<usize> default_read_to_string(R& r, ::vesk::alloc::String& s) {
  return append_to_string(s, [&](::vesk::alloc::Vec<u8>& v) { return io::read_to_end(r, v); });
}
template <Read R>
Result<usize> read_to_string(R& r, ::vesk::alloc::String& s) {
  if constexpr (requires { r.read_to_string(s); })
    return r.read_to_string(s);
  else
    return default_read_to_string(r, s);
}

// Fills buf completely; UnexpectedEof "failed to fill whole buffer" when the
// stream ends first (the bytes read stay in buf).
template <Read R>
Result<Unit> default_read_exact(R& r, ::std::span<u8> buf) {
  while (!buf.empty()) {
    Result<usize> n = io::read(r, buf);
    if (n.is_ok()) {
      usize k = n.unwrap_unchecked();
      if (k == 0) break;
      if (VESK_UNLIKELY(k > buf.size())) readbuf::read_count_exceeded(k, buf.size());
      buf = buf.subspan(k);
    } else if (!detail::is_interrupted(n.unwrap_err_unchecked())) {
      return core::Err(::std::move(n.unwrap_err_unchecked()));
    }
  }
  if (!buf.empty()) return core::Err(detail::failed_to_fill());
  return core::Ok();
}
template <Read R>
Result<Unit> read_exact(R& r, ::std::span<u8> buf) {
  if constexpr (requires { r.read_exact(buf); })
    return r.read_exact(buf);
  else
    return default_read_exact(r, buf);
}

// Fills the cursor completely (read_buf until no room is left).
template <Read R>
Result<Unit> default_read_buf_exact(R& r, BorrowedCursor& cursor) {
  while (cursor.capacity() > 0) {
    usize before = cursor.written();
    Result<Unit> got = io::read_buf(r, cursor);
    if (got.is_err()) {
      if (detail::is_interrupted(got.unwrap_err_unchecked())) continue;
      return got;
    }
    if (cursor.written() == before) return core::Err(detail::failed_to_fill());
  }
  return core::Ok();
}
template <Read R>
Result<Unit> read_buf_exact(R& r, BorrowedCursor& cursor) {
  if constexpr (requires { r.read_buf_exact(cursor); })
    return r.read_buf_exact(cursor);
  else
    return default_read_buf_exact(r, cursor);
}

// ---- Write: defaults -------------------------------------------------------------------

// The first non-empty buffer gets one write.
template <Write W>
Result<usize> default_write_vectored(W& w, ::std::span<const IoSlice> bufs) {
  for (const IoSlice& b : bufs)
    if (b.len != 0) return io::write(w, b.as_slice());
  return io::write(w, ::std::span<const u8>());
}
template <Write W>
Result<usize> write_vectored(W& w, ::std::span<const IoSlice> bufs) {
  if constexpr (requires { w.write_vectored(bufs); })
    return w.write_vectored(bufs);
  else
    return default_write_vectored(w, bufs);
}
template <Write W>
bool is_write_vectored(W& w) {
  if constexpr (requires { w.is_write_vectored(); })
    return w.is_write_vectored();
  else
    return false;
}

// Writes every byte; WriteZero "failed to write whole buffer" when a call
// accepts none.
template <Write W>
VESK_HOT Result<Unit> default_write_all(W& w, ::std::span<const u8> bytes) {
  while (!bytes.empty()) {
    Result<usize> n = io::write(w, bytes);
    if (VESK_LIKELY(n.is_ok())) {
      usize k = n.unwrap_unchecked();
      if (VESK_UNLIKELY(k == 0)) return core::Err(detail::failed_to_write());
      if (VESK_UNLIKELY(k > bytes.size())) readbuf::write_count_exceeded(k, bytes.size());
      bytes = bytes.subspan(k);
    } else if (!detail::is_interrupted(n.unwrap_err_unchecked())) {
      return core::Err(::std::move(n.unwrap_err_unchecked()));
    }
  }
  return core::Ok();
}
template <Write W>
Result<Unit> write_all(W& w, ::std::span<const u8> bytes) {
  if constexpr (requires { w.write_all(bytes); })
    return w.write_all(bytes);
  else
    return default_write_all(w, bytes);
}
template <Write W>
Result<Unit> write_all(W& w, core::str text) {
  return io::write_all(w, ::std::span<const u8>(text.as_ptr(), text.len()));
}

// Writes every byte of every buffer; the buffer descriptions are changed in
// place. Leading empty buffers are dropped first, so a request with no data
// makes no call.
template <Write W>
Result<Unit> default_write_all_vectored(W& w, ::std::span<IoSlice> bufs) {
  IoSlice::advance_slices(bufs, 0);
  while (!bufs.empty()) {
    Result<usize> n = io::write_vectored(w, ::std::span<const IoSlice>(bufs));
    if (n.is_ok()) {
      usize k = n.unwrap_unchecked();
      if (VESK_UNLIKELY(k == 0)) return core::Err(detail::failed_to_write());
      IoSlice::advance_slices(bufs, k);
    } else if (!detail::is_interrupted(n.unwrap_err_unchecked())) {
      return core::Err(::std::move(n.unwrap_err_unchecked()));
    }
  }
  return core::Ok();
}
template <Write W>
Result<Unit> write_all_vectored(W& w, ::std::span<IoSlice> bufs) {
  if constexpr (requires { w.write_all_vectored(bufs); })
    return w.write_all_vectored(bufs);
  else
    return default_write_all_vectored(w, bufs);
}

namespace detail {
// The text sink of write_fmt: forwards each piece to write_all and keeps the
// last I/O error.
template <class W>
struct FmtAdapter {
  W* inner;
  core::Option<Error> error;
  core::fmt::Result write_str(core::str s) {
    Result<Unit> r = io::write_all(*inner, ::std::span<const u8>(s.as_ptr(), s.len()));
    if (VESK_LIKELY(r.is_ok())) return core::fmt::ok();
    error = core::Some(::std::move(r.unwrap_err_unchecked()));
    return core::fmt::error();
  }
};
}  // namespace detail

// Formats args into the stream through write_all. A failed write is
// returned; a formatting routine that fails by itself gives Uncategorized
// "formatter error"; an error a routine swallowed is dropped.
template <Write W>
VESK_HOT Result<Unit> default_write_fmt(W& w, const core::fmt::Arguments& args) {
  detail::FmtAdapter<W> out{&w, core::None};
  if (VESK_LIKELY(core::fmt::write(core::fmt::dyn_write(out), args).is_ok())) return core::Ok();
  if (out.error.is_some()) return core::Err(::std::move(out.error.unwrap_unchecked()));
  return core::Err(detail::formatter_error());
}
template <Write W>
Result<Unit> write_fmt(W& w, const core::fmt::Arguments& args) {
  if constexpr (requires { w.write_fmt(args); })
    return w.write_fmt(args);
  else
    return default_write_fmt(w, args);
}

// ---- Seek: defaults --------------------------------------------------------------------

template <Seek S>
Result<u64> stream_position(S& s) {
  if constexpr (requires { s.stream_position(); })
    return s.stream_position();
  else
    return io::seek(s, SeekFrom::Current(0));
}
// The length: seeks to the end and back to where it was.
template <Seek S>
Result<u64> default_stream_len(S& s) {
  Result<u64> old = io::stream_position(s);
  if (old.is_err()) return old;
  Result<u64> len = io::seek(s, SeekFrom::End(0));
  if (len.is_err()) return len;
  if (old.unwrap_unchecked() != len.unwrap_unchecked()) {
    Result<u64> back = io::seek(s, SeekFrom::Start(old.unwrap_unchecked()));
    if (back.is_err()) return back;
  }
  return len;
}
template <Seek S>
Result<u64> stream_len(S& s) {
  if constexpr (requires { s.stream_len(); })
    return s.stream_len();
  else
    return default_stream_len(s);
}
template <Seek S>
Result<Unit> rewind(S& s) {
  Result<u64> r = io::seek(s, SeekFrom::Start(0));
  if (r.is_err()) return core::Err(::std::move(r.unwrap_err_unchecked()));
  return core::Ok();
}

// ---- BufRead: defaults -----------------------------------------------------------------

// Appends up to and including the delimiter (or to the end of the stream);
// returns the count appended. Bytes read before an error stay.
template <BufRead B>
Result<usize> default_read_until(B& r, u8 delim, ::vesk::alloc::Vec<u8>& buf) {
  usize total = 0;
  for (;;) {
    bool done;
    usize used;
    {
      Result<::std::span<const u8>> avail = io::fill_buf(r);
      if (VESK_UNLIKELY(avail.is_err())) {
        if (detail::is_interrupted(avail.unwrap_err_unchecked())) continue;
        return core::Err(::std::move(avail.unwrap_err_unchecked()));
      }
      ::std::span<const u8> a = avail.unwrap_unchecked();
      core::Option<usize> at = core::slice::memchr::memchr(delim, a);
      if (at.is_some()) {
        used = at.unwrap_unchecked() + 1;
        done = true;
      } else {
        used = a.size();
        done = false;
      }
      // A line is usually a few dozen bytes: copied inline when it fits.
      if (buf.spare_len() >= used) {
        core::slice::copy::copy_bytes(buf.spare_ptr(), a.data(), used);
        buf.set_len(buf.len() + used);
      } else {
        buf.extend_from_slice(a.first(used));
      }
    }
    io::consume(r, used);
    total += used;
    if (done || used == 0) return core::Ok(total);
  }
}
template <BufRead B>
Result<usize> read_until(B& r, u8 delim, ::vesk::alloc::Vec<u8>& buf) {
  if constexpr (requires { r.read_until(delim, buf); })
    return r.read_until(delim, buf);
  else
    return default_read_until(r, delim, buf);
}
// read_until "\n" under the string rule of append_to_string.
template <BufRead B>
Result<usize> default_read_line(B& r, ::vesk::alloc::String& s) {
  return append_to_string(s, [&](::vesk::alloc::Vec<u8>& v) { return io::read_until(r, u8('\n'), v); });
}
template <BufRead B>
Result<usize> read_line(B& r, ::vesk::alloc::String& s) {
  if constexpr (requires { r.read_line(s); })
    return r.read_line(s);
  else
    return default_read_line(r, s);
}

// The lines of a buffered reader, without "\n" or "\r\n"; an error is handed
// out as an item. B is a reader (held by value) or a reference to one.
template <class B>
class Lines : public core::iter_range::Iterator<Lines<B>> {
 public:
  explicit Lines(B r) : r_(::std::forward<B>(r)) {}
  core::Option<Result<::vesk::alloc::String>> next() {
    ::vesk::alloc::String line;
    Result<usize> n = io::read_line(r_, line);
    if (n.is_err()) return core::Some(Result<::vesk::alloc::String>(core::Err(::std::move(n.unwrap_err_unchecked()))));
    if (n.unwrap_unchecked() == 0) return core::None;
    ::vesk::alloc::Vec<u8>& v = line.as_mut_vec();
    if (v.len() > 0 && v.as_ptr()[v.len() - 1] == '\n') {
      v.set_len(v.len() - 1);
      if (v.len() > 0 && v.as_ptr()[v.len() - 1] == '\r') v.set_len(v.len() - 1);
    }
    return core::Some(Result<::vesk::alloc::String>(core::Ok(::std::move(line))));
  }
  B& get_mut() noexcept { return r_; }

 private:
  B r_;
};
// Takes the reader (an rvalue) or borrows it (an lvalue).
template <class B>
  requires BufRead<::std::remove_reference_t<B>>
Lines<B> lines(B&& r) {
  return Lines<B>(::std::forward<B>(r));
}

// The records of a buffered reader between delimiters, without the
// delimiter.
template <class B>
class Split : public core::iter_range::Iterator<Split<B>> {
 public:
  Split(B r, u8 delim) : r_(::std::forward<B>(r)), delim_(delim) {}
  core::Option<Result<::vesk::alloc::Vec<u8>>> next() {
    ::vesk::alloc::Vec<u8> rec;
    Result<usize> n = io::read_until(r_, delim_, rec);
    if (n.is_err()) return core::Some(Result<::vesk::alloc::Vec<u8>>(core::Err(::std::move(n.unwrap_err_unchecked()))));
    if (n.unwrap_unchecked() == 0) return core::None;
    if (rec.as_ptr()[rec.len() - 1] == delim_) rec.set_len(rec.len() - 1);
    return core::Some(Result<::vesk::alloc::Vec<u8>>(core::Ok(::std::move(rec))));
  }
  B& get_mut() noexcept { return r_; }

 private:
  B r_;
  u8 delim_;
};
template <class B>
  requires BufRead<::std::remove_reference_t<B>>
Split<B> split(B&& r, u8 delim) {
  return Split<B>(::std::forward<B>(r), delim);
}

// ---- the defaults as members -------------------------------------------------------------
// A stream type derives from these to offer the defaults as members; its own
// member of the same name replaces a default.

template <class Self>
class ReadExt {
 public:
  Result<usize> read_vectored(::std::span<IoSliceMut> bufs) { return default_read_vectored(self(), bufs); }
  bool is_read_vectored() const noexcept { return false; }
  Result<Unit> read_buf(BorrowedCursor& c) { return default_read_buf(self(), c); }
  Result<usize> read_to_end(::vesk::alloc::Vec<u8>& buf) { return default_read_to_end(self(), buf); }
  Result<usize> read_to_string(::vesk::alloc::String& s) { return default_read_to_string(self(), s); }
  Result<Unit> read_exact(::std::span<u8> buf) { return default_read_exact(self(), buf); }
  Result<Unit> read_buf_exact(BorrowedCursor& c) { return default_read_buf_exact(self(), c); }

 private:
  Self& self() noexcept { return static_cast<Self&>(*this); }
};

template <class Self>
class WriteExt {
 public:
  Result<usize> write_vectored(::std::span<const IoSlice> bufs) { return default_write_vectored(self(), bufs); }
  bool is_write_vectored() const noexcept { return false; }
  Result<Unit> write_all(::std::span<const u8> bytes) { return default_write_all(self(), bytes); }
  Result<Unit> write_all(core::str text) { return io::write_all(self(), text); }
  Result<Unit> write_all_vectored(::std::span<IoSlice> bufs) { return default_write_all_vectored(self(), bufs); }
  Result<Unit> write_fmt(const core::fmt::Arguments& args) { return default_write_fmt(self(), args); }

 private:
  Self& self() noexcept { return static_cast<Self&>(*this); }
};

template <class Self>
class SeekExt {
 public:
  Result<u64> stream_position() { return io::seek(self(), SeekFrom::Current(0)); }
  Result<u64> stream_len() { return default_stream_len(self()); }
  Result<Unit> rewind() { return io::rewind(self()); }

 private:
  Self& self() noexcept { return static_cast<Self&>(*this); }
};

template <class Self>
class BufReadExt {
 public:
  Result<usize> read_until(u8 delim, ::vesk::alloc::Vec<u8>& buf) { return default_read_until(self(), delim, buf); }
  Result<usize> read_line(::vesk::alloc::String& s) { return default_read_line(self(), s); }
  // Iterators that borrow the reader.
  Lines<Self&> lines() & { return Lines<Self&>(self()); }
  Split<Self&> split(u8 delim) & { return Split<Self&>(self(), delim); }

 private:
  Self& self() noexcept { return static_cast<Self&>(*this); }
};

// ---- borrowing a stream ------------------------------------------------------------------

// A stream borrowed by pointer, itself a stream with every operation of the
// borrowed one (its own overrides included): what wrappers hold when they
// must not own their inner stream.
//
//   io::BufWriter<io::Ref<File>> w(io::by_ref(file));
template <class T>
class Ref {
 public:
  explicit Ref(T& s) noexcept : s_(&s) {}
  T& get() const noexcept { return *s_; }

  Result<usize> read(::std::span<u8> b) const
    requires Read<T>
  {
    return io::read(*s_, b);
  }
  Result<usize> read_vectored(::std::span<IoSliceMut> b) const
    requires Read<T>
  {
    return io::read_vectored(*s_, b);
  }
  bool is_read_vectored() const
    requires Read<T>
  {
    return io::is_read_vectored(*s_);
  }
  Result<Unit> read_buf(BorrowedCursor& c) const
    requires Read<T>
  {
    return io::read_buf(*s_, c);
  }
  Result<usize> read_to_end(::vesk::alloc::Vec<u8>& v) const
    requires Read<T>
  {
    return io::read_to_end(*s_, v);
  }
  Result<usize> read_to_string(::vesk::alloc::String& str) const
    requires Read<T>
  {
    return io::read_to_string(*s_, str);
  }
  Result<Unit> read_exact(::std::span<u8> b) const
    requires Read<T>
  {
    return io::read_exact(*s_, b);
  }
  Result<::std::span<const u8>> fill_buf() const
    requires BufRead<T>
  {
    return io::fill_buf(*s_);
  }
  void consume(usize n) const
    requires BufRead<T>
  {
    io::consume(*s_, n);
  }
  Result<usize> read_until(u8 d, ::vesk::alloc::Vec<u8>& v) const
    requires BufRead<T>
  {
    return io::read_until(*s_, d, v);
  }
  Result<usize> read_line(::vesk::alloc::String& str) const
    requires BufRead<T>
  {
    return io::read_line(*s_, str);
  }
  Result<usize> write(::std::span<const u8> b) const
    requires Write<T>
  {
    return io::write(*s_, b);
  }
  Result<usize> write_vectored(::std::span<const IoSlice> b) const
    requires Write<T>
  {
    return io::write_vectored(*s_, b);
  }
  bool is_write_vectored() const
    requires Write<T>
  {
    return io::is_write_vectored(*s_);
  }
  Result<Unit> flush() const
    requires Write<T>
  {
    return io::flush(*s_);
  }
  Result<Unit> write_all(::std::span<const u8> b) const
    requires Write<T>
  {
    return io::write_all(*s_, b);
  }
  Result<Unit> write_all_vectored(::std::span<IoSlice> b) const
    requires Write<T>
  {
    return io::write_all_vectored(*s_, b);
  }
  Result<Unit> write_fmt(const core::fmt::Arguments& a) const
    requires Write<T>
  {
    return io::write_fmt(*s_, a);
  }
  Result<u64> seek(SeekFrom p) const
    requires Seek<T>
  {
    return io::seek(*s_, p);
  }
  Result<u64> stream_position() const
    requires Seek<T>
  {
    return io::stream_position(*s_);
  }
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const
    requires core::fmt::HasDebug<T>
  {
    return core::fmt::Debug<T>::fmt(*s_, f);
  }

 private:
  T* s_;
};
template <class T>
Ref<T> by_ref(T& s) noexcept {
  return Ref<T>(s);
}

// ---- type-erased views -------------------------------------------------------------------

// Operation tables: destructor, size, alignment, then the operations in the
// order of the interface.
struct ReadVTable {
  void (*drop_in_place)(void*);
  usize size;
  usize align;
  Result<usize> (*read)(void*, ::std::span<u8>);
  Result<usize> (*read_vectored)(void*, ::std::span<IoSliceMut>);
  Result<usize> (*read_to_end)(void*, ::vesk::alloc::Vec<u8>&);
  Result<usize> (*read_to_string)(void*, ::vesk::alloc::String&);
  Result<Unit> (*read_exact)(void*, ::std::span<u8>);
  Result<Unit> (*read_buf)(void*, BorrowedCursor&);
  bool (*is_read_vectored)(void*);
};
struct WriteVTable {
  void (*drop_in_place)(void*);
  usize size;
  usize align;
  Result<usize> (*write)(void*, ::std::span<const u8>);
  Result<usize> (*write_vectored)(void*, ::std::span<const IoSlice>);
  bool (*is_write_vectored)(void*);
  Result<Unit> (*flush)(void*);
  Result<Unit> (*write_all)(void*, ::std::span<const u8>);
  Result<Unit> (*write_all_vectored)(void*, ::std::span<IoSlice>);
  Result<Unit> (*write_fmt)(void*, const core::fmt::Arguments&);
};

template <class T>
struct ReadVTableFor {
  static void drop(void* p) { static_cast<T*>(p)->~T(); }
  static Result<usize> read(void* p, ::std::span<u8> b) { return io::read(*static_cast<T*>(p), b); }
  static Result<usize> read_vectored(void* p, ::std::span<IoSliceMut> b) {
    return io::read_vectored(*static_cast<T*>(p), b);
  }
  static Result<usize> read_to_end(void* p, ::vesk::alloc::Vec<u8>& b) {
    return io::read_to_end(*static_cast<T*>(p), b);
  }
  static Result<usize> read_to_string(void* p, ::vesk::alloc::String& s) {
    return io::read_to_string(*static_cast<T*>(p), s);
  }
  static Result<Unit> read_exact(void* p, ::std::span<u8> b) { return io::read_exact(*static_cast<T*>(p), b); }
  static Result<Unit> read_buf(void* p, BorrowedCursor& c) { return io::read_buf(*static_cast<T*>(p), c); }
  static bool is_read_vectored(void* p) { return io::is_read_vectored(*static_cast<T*>(p)); }
  static constexpr ReadVTable table{&drop,       sizeof(T),       alignof(T), &read,    &read_vectored, &read_to_end,
                                    &read_to_string, &read_exact, &read_buf,  &is_read_vectored};
};
template <class T>
struct WriteVTableFor {
  static void drop(void* p) { static_cast<T*>(p)->~T(); }
  static Result<usize> write(void* p, ::std::span<const u8> b) { return io::write(*static_cast<T*>(p), b); }
  static Result<usize> write_vectored(void* p, ::std::span<const IoSlice> b) {
    return io::write_vectored(*static_cast<T*>(p), b);
  }
  static bool is_write_vectored(void* p) { return io::is_write_vectored(*static_cast<T*>(p)); }
  static Result<Unit> flush(void* p) { return io::flush(*static_cast<T*>(p)); }
  static Result<Unit> write_all(void* p, ::std::span<const u8> b) { return io::write_all(*static_cast<T*>(p), b); }
  static Result<Unit> write_all_vectored(void* p, ::std::span<IoSlice> b) {
    return io::write_all_vectored(*static_cast<T*>(p), b);
  }
  static Result<Unit> write_fmt(void* p, const core::fmt::Arguments& a) {
    return io::write_fmt(*static_cast<T*>(p), a);
  }
  static constexpr WriteVTable table{&drop,  sizeof(T),  alignof(T), &write,       &write_vectored, &is_write_vectored,
                                     &flush, &write_all, &write_all_vectored, &write_fmt};
};

// A borrowed reader of any type.
struct DynRead {
  void* data;
  const ReadVTable* vtable;
  template <class T>
    requires(Read<T> && !::std::is_same_v<::std::remove_cv_t<T>, DynRead>)
  static DynRead of(T& r) noexcept {
    return DynRead{const_cast<void*>(static_cast<const void*>(&r)), &ReadVTableFor<T>::table};
  }
  Result<usize> read(::std::span<u8> b) const { return vtable->read(data, b); }
  Result<usize> read_vectored(::std::span<IoSliceMut> b) const { return vtable->read_vectored(data, b); }
  bool is_read_vectored() const { return vtable->is_read_vectored(data); }
  Result<usize> read_to_end(::vesk::alloc::Vec<u8>& b) const { return vtable->read_to_end(data, b); }
  Result<usize> read_to_string(::vesk::alloc::String& s) const { return vtable->read_to_string(data, s); }
  Result<Unit> read_exact(::std::span<u8> b) const { return vtable->read_exact(data, b); }
  Result<Unit> read_buf(BorrowedCursor& c) const { return vtable->read_buf(data, c); }
};

// A borrowed writer of any type.
struct DynWrite {
  void* data;
  const WriteVTable* vtable;
  template <class T>
    requires(Write<T> && !::std::is_same_v<::std::remove_cv_t<T>, DynWrite>)
  static DynWrite of(T& w) noexcept {
    return DynWrite{const_cast<void*>(static_cast<const void*>(&w)), &WriteVTableFor<T>::table};
  }
  Result<usize> write(::std::span<const u8> b) const { return vtable->write(data, b); }
  Result<usize> write_vectored(::std::span<const IoSlice> b) const { return vtable->write_vectored(data, b); }
  bool is_write_vectored() const { return vtable->is_write_vectored(data); }
  Result<Unit> flush() const { return vtable->flush(data); }
  Result<Unit> write_all(::std::span<const u8> b) const { return vtable->write_all(data, b); }
  Result<Unit> write_all(core::str s) const { return vtable->write_all(data, {s.as_ptr(), s.len()}); }
  Result<Unit> write_all_vectored(::std::span<IoSlice> b) const { return vtable->write_all_vectored(data, b); }
  Result<Unit> write_fmt(const core::fmt::Arguments& a) const { return vtable->write_fmt(data, a); }
};

}  // namespace vesk::std::io

#include "vesk/std/io/adapters.hpp"
#include "vesk/std/io/copy.hpp"
#include "vesk/std/io/cursor.hpp"
#include "vesk/std/io/util.hpp"
