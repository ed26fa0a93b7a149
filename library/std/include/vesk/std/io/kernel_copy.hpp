// io::copy between two streams that sit on descriptors: the kernel moves the
// bytes (copy_file_range, sendfile or splice) and the read/write loop is only
// the fall-back.
//
// A stream takes part by saying which descriptor it uses and what is known
// about it:
//   CopyParams copy_read_properties() const;    // as a source
//   CopyParams copy_write_properties() const;   // as a destination
// and, when it holds bytes of its own, how to hand them over first:
//   ::std::span<const u8> copy_held(); void copy_consume(usize);  // a source
//   Result<Unit> copy_flush_held();                               // a destination
// Buffered wrappers (BufReader, BufWriter, LineWriter) and io::Ref take part
// when what they wrap does: bytes a BufReader already holds are written to
// the destination first, and a BufWriter or LineWriter writes out what it
// holds, before the kernel copies the rest between the inner descriptors.
#pragma once

#include <type_traits>

#include "vesk/std/io/mod.hpp"
#include "vesk/std/sys/unix/kernel_copy.hpp"

namespace vesk::std::io {

template <class R>
class BufReader;
template <class W>
class BufWriter;
template <class W>
class LineWriter;

namespace kernel_copy {

using sys::unix::kernel_copy::CopyParams;
using sys::unix::kernel_copy::CopyResult;
using sys::unix::kernel_copy::FdMeta;

// How to copy out of a stream type: ok when it sits on a descriptor.
template <class T>
struct Source {
  static constexpr bool ok = false;
};
// How to copy into a stream type.
template <class T>
struct Sink {
  static constexpr bool ok = false;
};

template <class T>
using Bare = ::std::remove_cvref_t<T>;

template <class T>
  requires requires(const T& t) {
    { t.copy_read_properties() } -> ::std::same_as<CopyParams>;
  }
struct Source<T> {
  static constexpr bool ok = true;
  static CopyParams properties(const T& t) { return t.copy_read_properties(); }
  // Bytes held in user space (copy_held, copy_consume), written to w before
  // the kernel copy.
  template <class U, class W>
  static Result<u64> drain_to(U& r, W& w) {
    if constexpr (requires { r.copy_held(); }) {
      ::std::span<const u8> held = r.copy_held();
      u64 n = held.size();
      if (n == 0) return core::Ok(u64(0));
      Result<Unit> put = io::write_all(w, held);
      if (put.is_err()) return core::Err(::std::move(put.unwrap_err_unchecked()));
      r.copy_consume(usize(n));
      return core::Ok(n);
    } else {
      return core::Ok(u64(0));
    }
  }
};

template <class T>
  requires requires(const T& t) {
    { t.copy_write_properties() } -> ::std::same_as<CopyParams>;
  }
struct Sink<T> {
  static constexpr bool ok = true;
  static CopyParams properties(const T& t) { return t.copy_write_properties(); }
  // Writes out what the stream holds (copy_flush_held).
  template <class U>
  static Result<Unit> drain(U& w) {
    if constexpr (requires { w.copy_flush_held(); })
      return w.copy_flush_held();
    else
      return core::Ok();
  }
};

template <class R>
  requires Source<Bare<R>>::ok
struct Source<BufReader<R>> {
  using Inner = Source<Bare<R>>;
  static constexpr bool ok = true;
  static CopyParams properties(const BufReader<R>& b) { return Inner::properties(b.get_ref()); }
  template <class W>
  static Result<u64> drain_to(BufReader<R>& b, W& w) {
    ::std::span<const u8> held = b.buffer();
    u64 n = held.size();
    if (n != 0) {
      Result<Unit> put = io::write_all(w, held);
      if (put.is_err()) return core::Err(::std::move(put.unwrap_err_unchecked()));
      b.consume(usize(n));
    }
    Result<u64> more = Inner::drain_to(b.get_mut(), w);
    if (more.is_err()) return more;
    return core::Ok(n + more.unwrap_unchecked());
  }
};

template <class W>
  requires Sink<Bare<W>>::ok
struct Sink<BufWriter<W>> {
  using Inner = Sink<Bare<W>>;
  static constexpr bool ok = true;
  static CopyParams properties(const BufWriter<W>& b) { return Inner::properties(b.get_ref()); }
  static Result<Unit> drain(BufWriter<W>& b) {
    Result<Unit> f = b.flush_buf();
    if (f.is_err()) return f;
    return Inner::drain(b.get_mut());
  }
};

template <class W>
  requires Sink<Bare<W>>::ok
struct Sink<LineWriter<W>> {
  using Inner = Sink<Bare<W>>;
  static constexpr bool ok = true;
  static CopyParams properties(const LineWriter<W>& l) { return Inner::properties(l.get_ref()); }
  static Result<Unit> drain(LineWriter<W>& l) {
    Result<Unit> f = l.buf_writer_mut().flush_buf();
    if (f.is_err()) return f;
    return Inner::drain(l.get_mut());
  }
};

template <class T>
  requires Source<Bare<T>>::ok
struct Source<Ref<T>> {
  using Inner = Source<Bare<T>>;
  static constexpr bool ok = true;
  static CopyParams properties(const Ref<T>& r) { return Inner::properties(r.get()); }
  template <class W>
  static Result<u64> drain_to(Ref<T>& r, W& w) {
    return Inner::drain_to(r.get(), w);
  }
};

template <class T>
  requires Sink<Bare<T>>::ok
struct Sink<Ref<T>> {
  using Inner = Sink<Bare<T>>;
  static constexpr bool ok = true;
  static CopyParams properties(const Ref<T>& r) { return Inner::properties(r.get()); }
  static Result<Unit> drain(Ref<T>& r) { return Inner::drain(r.get()); }
};

// Drains the buffers, lets the kernel copy between the descriptors, and
// finishes with the read/write loop when the kernel paths do not apply.
template <class R, class W>
Result<u64> copy(R& r, W& w) {
  using Src = Source<Bare<R>>;
  using Dst = Sink<Bare<W>>;
  Result<u64> drained = Src::drain_to(r, w);
  if (drained.is_err()) return drained;
  Result<Unit> flushed = Dst::drain(w);
  if (flushed.is_err()) return core::Err(::std::move(flushed.unwrap_err_unchecked()));
  u64 written = drained.unwrap_unchecked();
  CopyResult k = sys::unix::kernel_copy::copy_spec(Src::properties(r), Dst::properties(w));
  written += k.written;
  if (k.kind == CopyResult::Kind::Ended) return core::Ok(written);
  // EBADF before any byte moved: the descriptor is not usable as the kernel
  // sees it; the streams' own read and write decide what that means (a
  // closed standard output swallows what it is given).
  if (k.kind == CopyResult::Kind::Failed && !(k.written == 0 && sys::unix::kernel_copy::is_ebadf(k.error.unwrap_unchecked())))
    return core::Err(::std::move(k.error.unwrap_unchecked()));
  Result<u64> rest = stack_buffer_copy(r, w);
  if (rest.is_err()) return rest;
  return core::Ok(written + rest.unwrap_unchecked());
}

}  // namespace kernel_copy

// Two descriptor-backed streams copy through the kernel.
template <class R, class W>
  requires kernel_copy::Source<::std::remove_cvref_t<R>>::ok && kernel_copy::Sink<::std::remove_cvref_t<W>>::ok
struct CopySpec<R, W> {
  static Result<u64> copy(R& r, W& w) { return kernel_copy::copy(r, w); }
};

}  // namespace vesk::std::io
