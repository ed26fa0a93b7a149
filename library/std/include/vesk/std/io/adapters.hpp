// Readers built on other readers: a reader limited to a number of bytes
// (io::take), two readers one after the other (io::chain), the bytes of a
// reader one at a time (io::bytes), and reading a whole stream into a new
// string (io::read_to_string(r)).
//
//   io::Take<File&> head = io::take(file, 512);    // an lvalue is borrowed
//   for (auto& b : io::bytes(head)) ...
#pragma once

#include "vesk/std/io/mod.hpp"

namespace vesk::std::io {

// At most `limit` bytes of R, then the end.
template <class R>
class Take : public ReadExt<Take<R>>, public BufReadExt<Take<R>> {
  using Inner = ::std::remove_reference_t<R>;

 public:
  Take(R r, u64 limit) : inner_(::std::forward<R>(r)), limit_(limit) {}
  u64 limit() const noexcept { return limit_; }
  void set_limit(u64 n) noexcept { limit_ = n; }
  const Inner& get_ref() const noexcept { return inner_; }
  Inner& get_mut() noexcept { return inner_; }
  R into_inner() && { return ::std::forward<R>(inner_); }

  Result<usize> read(::std::span<u8> buf) {
    if (limit_ == 0) return core::Ok(usize(0));
    usize max = u64(buf.size()) < limit_ ? buf.size() : usize(limit_);
    Result<usize> n = io::read(inner_, buf.first(max));
    if (n.is_ok()) {
      if (VESK_UNLIKELY(n.unwrap_unchecked() > max)) readbuf::read_count_exceeded(n.unwrap_unchecked(), max);
      limit_ -= n.unwrap_unchecked();
    }
    return n;
  }
  Result<::std::span<const u8>> fill_buf()
    requires BufRead<Inner>
  {
    if (limit_ == 0) return core::Ok(::std::span<const u8>());
    Result<::std::span<const u8>> r = io::fill_buf(inner_);
    if (r.is_err()) return r;
    ::std::span<const u8> a = r.unwrap_unchecked();
    return core::Ok(u64(a.size()) < limit_ ? a : a.first(usize(limit_)));
  }
  void consume(usize n)
    requires BufRead<Inner>
  {
    if (u64(n) > limit_) n = usize(limit_);
    limit_ -= n;
    io::consume(inner_, n);
  }

 private:
  R inner_;
  u64 limit_;
};
template <class R>
  requires Read<::std::remove_reference_t<R>>
Take<R> take(R&& r, u64 limit) {
  return Take<R>(::std::forward<R>(r), limit);
}

// A, to its end, then B.
template <class A, class B>
class Chain : public ReadExt<Chain<A, B>>, public BufReadExt<Chain<A, B>> {
  using First = ::std::remove_reference_t<A>;
  using Second = ::std::remove_reference_t<B>;

 public:
  Chain(A a, B b) : first_(::std::forward<A>(a)), second_(::std::forward<B>(b)) {}
  const First& first() const noexcept { return first_; }
  const Second& second() const noexcept { return second_; }
  First& first_mut() noexcept { return first_; }
  Second& second_mut() noexcept { return second_; }

  Result<usize> read(::std::span<u8> buf) {
    if (!done_first_) {
      Result<usize> n = io::read(first_, buf);
      if (n.is_err() || n.unwrap_unchecked() != 0 || buf.empty()) return n;
      done_first_ = true;
    }
    return io::read(second_, buf);
  }
  Result<::std::span<const u8>> fill_buf()
    requires(BufRead<First> && BufRead<Second>)
  {
    if (!done_first_) {
      Result<::std::span<const u8>> r = io::fill_buf(first_);
      if (r.is_err() || !r.unwrap_unchecked().empty()) return r;
      done_first_ = true;
    }
    return io::fill_buf(second_);
  }
  void consume(usize n)
    requires(BufRead<First> && BufRead<Second>)
  {
    if (!done_first_)
      io::consume(first_, n);
    else
      io::consume(second_, n);
  }

 private:
  A first_;
  B second_;
  bool done_first_ = false;
};
template <class A, class B>
  requires(Read<::std::remove_reference_t<A>> && Read<::std::remove_reference_t<B>>)
Chain<A, B> chain(A&& a, B&& b) {
  return Chain<A, B>(::std::forward<A>(a), ::std::forward<B>(b));
}

// The bytes of a reader, one read call each (wrap the reader in a
// BufReader for speed); Interrupted is retried, other errors are items.
template <class R>
class Bytes : public core::iter_range::Iterator<Bytes<R>> {
 public:
  explicit Bytes(R r) : inner_(::std::forward<R>(r)) {}
  core::Option<Result<u8>> next() {
    u8 b;
    for (;;) {
      Result<usize> n = io::read(inner_, ::std::span<u8>(&b, 1));
      if (n.is_ok()) {
        if (n.unwrap_unchecked() == 0) return core::None;
        return core::Some(Result<u8>(core::Ok(b)));
      }
      if (!detail::is_interrupted(n.unwrap_err_unchecked()))
        return core::Some(Result<u8>(core::Err(::std::move(n.unwrap_err_unchecked()))));
    }
  }

 private:
  R inner_;
};
template <class R>
  requires Read<::std::remove_reference_t<R>>
Bytes<R> bytes(R&& r) {
  return Bytes<R>(::std::forward<R>(r));
}

// The whole of a stream as a new string (the string rule of read_to_string:
// an error or invalid UTF-8 gives the error, and the text is dropped).
template <Read R>
Result<::vesk::alloc::String> read_to_string(R& r) {
  ::vesk::alloc::String s;
  Result<usize> n = io::read_to_string(r, s);
  if (n.is_err()) return core::Err(::std::move(n.unwrap_err_unchecked()));
  return core::Ok(::std::move(s));
}

}  // namespace vesk::std::io
