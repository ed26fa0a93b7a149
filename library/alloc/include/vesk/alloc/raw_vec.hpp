// The raw buffer under every growable container: a capacity and a pointer,
// with the growth policy and its two distinct failures ("capacity overflow"
// for a size beyond isize::MAX, the allocator's failure for the rest).
#pragma once

#include "vesk/alloc/collections/mod.hpp"
#include "vesk/alloc/relocate.hpp"

namespace vesk::alloc::raw_vec {

// The element-type-free part of a raw buffer. Capacity 0 means no block; the
// pointer is then dangling and equals the element alignment.
struct RawVecInner {
  usize cap;
  u8* ptr;
};

// Moves `len` elements from an old block to a new one, for element types that
// cannot be moved by copying bytes; null when they can.
using MoveElems = void (*)(u8* dst, u8* src, usize len) noexcept;

// The element description handed to the shared routines.
struct Elem {
  usize size;
  usize align;
  MoveElems move;
};

using GrowResult = core::Result<Unit, TryReserveError>;

// The smallest non-zero capacity that amortized growth picks.
constexpr usize min_non_zero_cap(usize elem_size) noexcept { return elem_size == 1 ? 8 : elem_size <= 1024 ? 4 : 1; }

// The shared, out-of-line routines. Amortized growth: the new capacity is
// max(2 * cap, len + additional, minimum); exact growth: len + additional.
// On failure the buffer is unchanged.
VESK_API GrowResult try_grow_amortized(RawVecInner& v, usize len, usize additional, Elem e) noexcept;
VESK_API GrowResult try_grow_exact(RawVecInner& v, usize len, usize additional, Elem e) noexcept;
// The panicking forms: capacity overflow panics, allocator failure calls
// handle_alloc_error.
VESK_API void grow_amortized(RawVecInner& v, usize len, usize additional, Elem e);
VESK_API void grow_exact(RawVecInner& v, usize len, usize additional, Elem e);
// Room for one more element when len == cap (the push path).
VESK_API void grow_one(RawVecInner& v, Elem e);
VESK_API core::Result<RawVecInner, TryReserveError> try_allocate_in(usize cap, bool zeroed, Elem e) noexcept;
VESK_API RawVecInner allocate_in(usize cap, bool zeroed, Elem e);
// Shrinks the block to `cap` elements (len <= cap <= current capacity; the
// first len are live); 0 releases it.
VESK_API GrowResult try_shrink(RawVecInner& v, usize cap, usize len, Elem e) noexcept;
VESK_API void shrink(RawVecInner& v, usize cap, usize len, Elem e);
// Reports a failed reservation the panicking way.
[[noreturn]] VESK_API void handle_error(TryReserveError e);

template <class T>
struct ElemOf {
  static void move(u8* dst, u8* src, usize len) noexcept {
    relocate::move_slots_nonoverlapping(reinterpret_cast<T*>(dst), reinterpret_cast<T*>(src), len);
  }
  static constexpr Elem value{sizeof(T), alignof(T), relocate::trivially_relocatable<T> ? nullptr : &move};
};

template <class T>
class RawVec {
  static_assert(!::std::is_reference_v<T> && !::std::is_const_v<T>);

 public:
  using trivially_relocatable = void;
  static constexpr Elem ELEM = ElemOf<T>::value;

  RawVec() noexcept : inner_{0, dangling()} {}
  static RawVec with_capacity(usize n) { return RawVec(allocate_in(n, false, ELEM)); }
  static RawVec with_capacity_zeroed(usize n) { return RawVec(allocate_in(n, true, ELEM)); }
  static core::Result<RawVec, TryReserveError> try_with_capacity(usize n) noexcept {
    auto r = try_allocate_in(n, false, ELEM);
    if (r.is_err()) return core::Err(r.unwrap_err_unchecked());
    return core::Ok(RawVec(r.unwrap_unchecked()));
  }
  // Takes ownership of a block of `cap` elements allocated through Global
  // (or a dangling pointer with capacity 0).
  static RawVec from_raw_parts(T* ptr, usize cap) noexcept {
    return RawVec(RawVecInner{cap, reinterpret_cast<u8*>(ptr)});
  }

  RawVec(RawVec&& o) noexcept : inner_(o.inner_) { o.inner_ = RawVecInner{0, dangling()}; }
  RawVec& operator=(RawVec&& o) noexcept {
    if (this != &o) {
      release();
      inner_ = o.inner_;
      o.inner_ = RawVecInner{0, dangling()};
    }
    return *this;
  }
  RawVec(const RawVec&) = delete;
  RawVec& operator=(const RawVec&) = delete;
  ~RawVec() { release(); }

  T* ptr() const noexcept { return reinterpret_cast<T*>(inner_.ptr); }
  usize capacity() const noexcept { return inner_.cap; }

  VESK_INLINE bool needs_to_grow(usize len, usize additional) const noexcept { return additional > inner_.cap - len; }
  VESK_INLINE void reserve(usize len, usize additional) {
    if (VESK_UNLIKELY(needs_to_grow(len, additional))) grow_amortized(inner_, len, additional, ELEM);
  }
  VESK_INLINE void reserve_for_push(usize len) {
    if (VESK_UNLIKELY(len == inner_.cap)) grow_one(inner_, ELEM);
  }
  void reserve_exact(usize len, usize additional) {
    if (needs_to_grow(len, additional)) grow_exact(inner_, len, additional, ELEM);
  }
  GrowResult try_reserve(usize len, usize additional) noexcept {
    if (!needs_to_grow(len, additional)) return core::Ok();
    return try_grow_amortized(inner_, len, additional, ELEM);
  }
  GrowResult try_reserve_exact(usize len, usize additional) noexcept {
    if (!needs_to_grow(len, additional)) return core::Ok();
    return try_grow_exact(inner_, len, additional, ELEM);
  }
  // Shrinks to `cap` elements, of which the first `len` are live.
  void shrink_to(usize cap, usize len) {
    if (cap < inner_.cap) shrink(inner_, cap, len, ELEM);
  }

  // Gives up the block without releasing it.
  RawVecInner into_raw() noexcept {
    RawVecInner r = inner_;
    inner_ = RawVecInner{0, dangling()};
    return r;
  }

 private:
  explicit RawVec(RawVecInner i) noexcept : inner_(i) {}
  static u8* dangling() noexcept { return reinterpret_cast<u8*>(alignof(T)); }
  void release() noexcept {
    if (inner_.cap != 0) __vesk_dealloc(inner_.ptr, inner_.cap * sizeof(T), alignof(T));
  }
  RawVecInner inner_;
};

}  // namespace vesk::alloc::raw_vec

namespace vesk::alloc {
using raw_vec::RawVec;
}
