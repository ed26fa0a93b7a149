// The growable buffer: a raw buffer plus the number of live elements at its
// start. Move-only; a moved-from buffer is empty and owns no block.
#pragma once

#include <initializer_list>
#include <span>

#include "vesk/alloc/raw_vec.hpp"
#include "vesk/core/hash/mod.hpp"
#include "vesk/core/panicking.hpp"

namespace vesk::alloc::vec {

// The index-check panics; their location is the caller's.
[[noreturn]] VESK_API void swap_remove_assert_failed(usize index, usize len, const core::Location& loc);
[[noreturn]] VESK_API void insert_assert_failed(usize index, usize len, const core::Location& loc);
[[noreturn]] VESK_API void remove_assert_failed(usize index, usize len, const core::Location& loc);
[[noreturn]] VESK_API void split_off_assert_failed(usize at, usize len, const core::Location& loc);

template <class T>
class IntoIter;

template <class T>
class Vec {
  using Raw = raw_vec::RawVec<T>;

 public:
  using trivially_relocatable = void;
  using value_type = T;

  Vec() noexcept : len_(0) {}
  static Vec new_() noexcept { return Vec(); }
  static Vec with_capacity(usize n) { return Vec(Raw::with_capacity(n), 0); }
  static core::Result<Vec, TryReserveError> try_with_capacity(usize n) noexcept {
    auto r = Raw::try_with_capacity(n);
    if (r.is_err()) return core::Err(r.unwrap_err_unchecked());
    return core::Ok(Vec(::std::move(r.unwrap_unchecked()), 0));
  }
  // n copies of value; zero-filled memory straight from the allocator for a
  // zero value of an integer type.
  static Vec from_elem(const T& value, usize n) requires ::std::is_copy_constructible_v<T> {
    if constexpr (::std::is_integral_v<T>) {
      if (value == T(0)) return Vec(Raw::with_capacity_zeroed(n), n);
    }
    Vec v = with_capacity(n);
    for (usize i = 0; i < n; ++i) ::new (static_cast<void*>(v.as_mut_ptr() + i)) T(value), v.len_ = i + 1;
    return v;
  }
  static Vec from_slice(::std::span<const T> s) requires ::std::is_copy_constructible_v<T> {
    Vec v = with_capacity(s.size());
    v.extend_from_slice(s);
    return v;
  }
  static Vec from(::std::initializer_list<T> items) requires ::std::is_copy_constructible_v<T> {
    return from_slice(::std::span<const T>(items.begin(), items.size()));
  }
  // Takes ownership of a block of `cap` elements from Global whose first
  // `len` are live.
  static Vec from_raw_parts(T* ptr, usize len, usize cap) noexcept { return Vec(Raw::from_raw_parts(ptr, cap), len); }

  Vec(Vec&& o) noexcept : buf_(::std::move(o.buf_)), len_(o.len_) { o.len_ = 0; }
  Vec& operator=(Vec&& o) noexcept(::std::is_nothrow_destructible_v<T>) {
    if (this != &o) {
      clear();
      buf_ = ::std::move(o.buf_);
      len_ = o.len_;
      o.len_ = 0;
    }
    return *this;
  }
  Vec(const Vec&) = delete;
  Vec& operator=(const Vec&) = delete;
  ~Vec() noexcept(::std::is_nothrow_destructible_v<T>) { relocate::drop_slots(as_mut_ptr(), len_); }

  Vec clone() const requires ::std::is_copy_constructible_v<T> { return from_slice(as_slice()); }

  usize len() const noexcept { return len_; }
  usize size() const noexcept { return len_; }
  usize capacity() const noexcept { return buf_.capacity(); }
  bool is_empty() const noexcept { return len_ == 0; }
  const T* as_ptr() const noexcept { return buf_.ptr(); }
  T* as_mut_ptr() noexcept { return buf_.ptr(); }
  T* data() noexcept { return buf_.ptr(); }
  const T* data() const noexcept { return buf_.ptr(); }
  ::std::span<T> as_mut_slice() noexcept { return {buf_.ptr(), len_}; }
  ::std::span<const T> as_slice() const noexcept { return {buf_.ptr(), len_}; }
  operator ::std::span<const T>() const noexcept { return as_slice(); }

  T* begin() noexcept { return buf_.ptr(); }
  T* end() noexcept { return buf_.ptr() + len_; }
  const T* begin() const noexcept { return buf_.ptr(); }
  const T* end() const noexcept { return buf_.ptr() + len_; }

  T& operator[](usize i) noexcept {
    if (VESK_UNLIKELY(i >= len_)) core::panicking::panic_bounds_check(i, len_);
    return buf_.ptr()[i];
  }
  const T& operator[](usize i) const noexcept {
    if (VESK_UNLIKELY(i >= len_)) core::panicking::panic_bounds_check(i, len_);
    return buf_.ptr()[i];
  }
  // The element at i, or null.
  T* get(usize i) noexcept { return i < len_ ? buf_.ptr() + i : nullptr; }
  const T* get(usize i) const noexcept { return i < len_ ? buf_.ptr() + i : nullptr; }
  T* first() noexcept { return len_ ? buf_.ptr() : nullptr; }
  T* last() noexcept { return len_ ? buf_.ptr() + len_ - 1 : nullptr; }

  void reserve(usize additional) { buf_.reserve(len_, additional); }
  void reserve_exact(usize additional) { buf_.reserve_exact(len_, additional); }
  raw_vec::GrowResult try_reserve(usize additional) noexcept { return buf_.try_reserve(len_, additional); }
  raw_vec::GrowResult try_reserve_exact(usize additional) noexcept { return buf_.try_reserve_exact(len_, additional); }
  void shrink_to_fit() { buf_.shrink_to(len_, len_); }
  void shrink_to(usize min_capacity) { buf_.shrink_to(len_ > min_capacity ? len_ : min_capacity, len_); }

  VESK_INLINE void push(T value) {
    buf_.reserve_for_push(len_);
    ::new (static_cast<void*>(buf_.ptr() + len_)) T(::std::move(value));
    ++len_;
  }
  template <class... A>
  T& emplace(A&&... args) {
    T value(::std::forward<A>(args)...);  // args may refer into this buffer
    push(::std::move(value));
    return buf_.ptr()[len_ - 1];
  }
  core::Option<T> pop() noexcept {
    if (len_ == 0) return core::None;
    --len_;
    return core::Some(relocate::take_slot(buf_.ptr() + len_));
  }

  void insert(usize index, T value, const core::Location& loc = VESK_CALLER) {
    if (VESK_UNLIKELY(index > len_)) insert_assert_failed(index, len_, loc);
    buf_.reserve_for_push(len_);
    T* p = buf_.ptr() + index;
    relocate::move_slots(p + 1, p, len_ - index);
    ::new (static_cast<void*>(p)) T(::std::move(value));
    ++len_;
  }
  T remove(usize index, const core::Location& loc = VESK_CALLER) {
    if (VESK_UNLIKELY(index >= len_)) remove_assert_failed(index, len_, loc);
    T* p = buf_.ptr() + index;
    T out = relocate::take_slot(p);
    relocate::move_slots(p, p + 1, len_ - index - 1);
    --len_;
    return out;
  }
  T swap_remove(usize index, const core::Location& loc = VESK_CALLER) {
    if (VESK_UNLIKELY(index >= len_)) swap_remove_assert_failed(index, len_, loc);
    T* p = buf_.ptr() + index;
    T out = relocate::take_slot(p);
    if (index != len_ - 1) relocate::move_slots(p, buf_.ptr() + len_ - 1, 1);
    --len_;
    return out;
  }

  // Drops the elements from n on (in order; the length is cut first).
  void truncate(usize n) noexcept(::std::is_nothrow_destructible_v<T>) {
    if (n >= len_) return;
    usize old = len_;
    len_ = n;
    relocate::drop_slots(buf_.ptr() + n, old - n);
  }
  void clear() noexcept(::std::is_nothrow_destructible_v<T>) { truncate(0); }

  // The caller has initialised (or dropped) the elements up to n <= capacity.
  void set_len(usize n) noexcept { len_ = n; }
  // The uninitialised room after the live elements.
  T* spare_ptr() noexcept { return buf_.ptr() + len_; }
  usize spare_len() const noexcept { return buf_.capacity() - len_; }

  // Appends copies of the elements of s (which may be part of this buffer).
  void extend_from_slice(::std::span<const T> s) requires ::std::is_copy_constructible_v<T> {
    const T* src = s.data();
    usize n = s.size();
    if (buf_.needs_to_grow(len_, n)) {
      uintptr_t base = reinterpret_cast<uintptr_t>(buf_.ptr()), at = reinterpret_cast<uintptr_t>(src);
      bool inside = at >= base && at < base + len_ * sizeof(T);
      reserve(n);
      if (inside) src = buf_.ptr() + (at - base) / sizeof(T);
    }
    T* p = buf_.ptr() + len_;
    if constexpr (::std::is_trivially_copyable_v<T>) {
      if (n) __builtin_memcpy(static_cast<void*>(p), src, n * sizeof(T));
      len_ += n;
    } else {
      for (usize i = 0; i < n; ++i) {
        ::new (static_cast<void*>(p + i)) T(src[i]);
        ++len_;
      }
    }
  }
  // Moves every element of other to the end of this buffer.
  void append(Vec& other) {
    reserve(other.len_);
    relocate::move_slots_nonoverlapping(buf_.ptr() + len_, other.buf_.ptr(), other.len_);
    len_ += other.len_;
    other.len_ = 0;
  }
  void resize(usize n, const T& value) requires ::std::is_copy_constructible_v<T> {
    if (n <= len_) return truncate(n);
    reserve(n - len_);
    while (len_ < n) {
      ::new (static_cast<void*>(buf_.ptr() + len_)) T(value);
      ++len_;
    }
  }
  template <class F>
  void resize_with(usize n, F&& f) {
    if (n <= len_) return truncate(n);
    reserve(n - len_);
    while (len_ < n) {
      ::new (static_cast<void*>(buf_.ptr() + len_)) T(f());
      ++len_;
    }
  }

  // Splits at `at`: this buffer keeps [0, at), the result holds the rest.
  Vec split_off(usize at, const core::Location& loc = VESK_CALLER) {
    if (VESK_UNLIKELY(at > len_)) split_off_assert_failed(at, len_, loc);
    if (at == 0) {  // the whole block moves; this buffer gets a fresh one of the same capacity
      Vec out(::std::move(*this));
      *this = with_capacity(out.capacity());
      return out;
    }
    Vec out = with_capacity(len_ - at);
    relocate::move_slots_nonoverlapping(out.buf_.ptr(), buf_.ptr() + at, len_ - at);
    out.len_ = len_ - at;
    len_ = at;
    return out;
  }

  // Keeps the elements for which f returns true, in order. If f panics, the
  // elements not yet visited are kept and nothing is dropped twice.
  template <class F>
  void retain(F&& f) {
    usize n = len_;
    len_ = 0;  // nothing is live through this object while the guard runs
    struct Guard {
      Vec* v;
      usize processed = 0;
      usize deleted = 0;
      usize n;
      ~Guard() {
        T* p = v->buf_.ptr();
        if (deleted != 0) relocate::move_slots(p + processed - deleted, p + processed, n - processed);
        v->len_ = n - deleted;
      }
    } g{this, 0, 0, n};
    T* p = buf_.ptr();
    while (g.processed < n) {
      T* cur = p + g.processed;
      if (!f(static_cast<T&>(*cur))) {
        ++g.processed;
        ++g.deleted;
        cur->~T();
      } else {
        if (g.deleted != 0) relocate::move_slots(cur - g.deleted, cur, 1);
        ++g.processed;
      }
    }
  }

  IntoIter<T> into_iter() && noexcept;

  // Gives up the block: (pointer, length, capacity).
  struct RawParts {
    T* ptr;
    usize len;
    usize cap;
  };
  RawParts into_raw_parts() noexcept {
    usize len = len_;
    len_ = 0;
    raw_vec::RawVecInner r = buf_.into_raw();
    return RawParts{reinterpret_cast<T*>(r.ptr), len, r.cap};
  }

  friend bool operator==(const Vec& a, const Vec& b) {
    if (a.len_ != b.len_) return false;
    for (usize i = 0; i < a.len_; ++i)
      if (!(a.as_ptr()[i] == b.as_ptr()[i])) return false;
    return true;
  }

  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const requires core::fmt::HasDebug<T>;

  // Hashes as its slice does (the length, then each element).
  template <class H>
  void hash(H& h) const requires core::hash::HasHash<T> {
    core::hash::Hash<::std::span<const T>>::hash(as_slice(), h);
  }

 private:
  Vec(Raw buf, usize len) noexcept : buf_(::std::move(buf)), len_(len) {}
  Raw buf_;
  usize len_;
};

// The consuming iterator: owns the block and the elements not yet handed out.
template <class T>
class IntoIter {
 public:
  using trivially_relocatable = void;

  IntoIter(IntoIter&& o) noexcept : v_(::std::move(o.v_)), front_(o.front_), back_(o.back_) { o.front_ = o.back_ = 0; }
  IntoIter(const IntoIter&) = delete;
  IntoIter& operator=(const IntoIter&) = delete;
  IntoIter& operator=(IntoIter&&) = delete;
  ~IntoIter() noexcept(::std::is_nothrow_destructible_v<T>) {
    usize n = back_ - front_;
    T* p = v_.as_mut_ptr() + front_;
    front_ = back_;
    relocate::drop_slots(p, n);
  }

  usize len() const noexcept { return back_ - front_; }
  core::Option<T> next() noexcept {
    if (front_ == back_) return core::None;
    return core::Some(relocate::take_slot(v_.as_mut_ptr() + front_++));
  }
  core::Option<T> next_back() noexcept {
    if (front_ == back_) return core::None;
    return core::Some(relocate::take_slot(v_.as_mut_ptr() + --back_));
  }

  // Range-for over the remaining elements, each moved out as it is reached.
  struct Sentinel {};
  struct Cursor {
    IntoIter* it;
    T operator*() const noexcept { return relocate::take_slot(it->v_.as_mut_ptr() + it->front_++); }
    Cursor& operator++() noexcept { return *this; }
    bool operator!=(Sentinel) const noexcept { return it->front_ != it->back_; }
  };
  Cursor begin() noexcept { return Cursor{this}; }
  Sentinel end() noexcept { return {}; }

 private:
  friend class Vec<T>;
  explicit IntoIter(Vec<T>&& v) noexcept : v_(::std::move(v)), front_(0), back_(v_.len()) { v_.set_len(0); }
  Vec<T> v_;  // length 0: the live range is [front_, back_)
  usize front_;
  usize back_;
};

template <class T>
IntoIter<T> Vec<T>::into_iter() && noexcept {
  return IntoIter<T>(::std::move(*this));
}

template <class T>
core::fmt::Result Vec<T>::fmt_debug(core::fmt::Formatter& f) const requires core::fmt::HasDebug<T> {
  return f.debug_list().entries(*this).finish();
}

}  // namespace vesk::alloc::vec

namespace vesk::alloc {
using vec::Vec;
}
