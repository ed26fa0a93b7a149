/*
 * Sizes and resizes the raw block behind a growable array, with the element type reduced to a
 * size, an alignment and an optional move function in Elem. The growth entry points work out a
 * capacity and hand it to finish_grow, while try_allocate_in and try_shrink handle first
 * allocation and release. A capacity of 0 means that no block is owned. The try_ forms return an
 * error and leave the array as it was; the others pass that error to handle_error.
 */
#include "vesk/alloc/raw_vec.hpp"

namespace vesk::alloc::raw_vec {

namespace {

constexpr usize ISIZE_MAX = usize(INT64_MAX);

TryReserveError overflow() noexcept { return TryReserveError(TryReserveErrorKind::CapacityOverflow()); }

// The one reallocation routine behind every growth: a layout of new_cap
// elements, then a fresh block (no current one), a reallocation, or, for
// elements that cannot move by copying bytes, a fresh block that the live
// elements are moved into.
GrowResult finish_grow(RawVecInner& v, usize new_cap, usize len, Elem e) noexcept {
  usize bytes;
  // The byte count must fit in usize and stay within ISIZE_MAX. Later code can therefore compute
  // v.cap * e.size for an owned block without checking it again.
  if (__builtin_mul_overflow(new_cap, e.size, &bytes) || bytes > ISIZE_MAX) return core::Err(overflow());
  Layout layout = Layout::from_size_align_unchecked(bytes, e.align);
  u8* p;
  if (v.cap == 0) {
    p = alloc::alloc(layout);
  } else if (e.move == nullptr) {
    // The allocator is told the old layout, so v.cap must be exactly the capacity the block was
    // obtained with.
    p = alloc::realloc(v.ptr, Layout::from_size_align_unchecked(v.cap * e.size, e.align), bytes);
  } else {
    p = alloc::alloc(layout);
    if (p != nullptr) {
      // Just the len live elements are moved; the slots from len to cap hold nothing to move. The
      // old block is released afterwards, since it is the source.
      e.move(p, v.ptr, len);
      __vesk_dealloc(v.ptr, v.cap * e.size, e.align);
    }
  }
  // v has not been written yet, so after a failure it still describes its old block.
  if (VESK_UNLIKELY(p == nullptr)) return core::Err(TryReserveError(TryReserveErrorKind::AllocError(layout)));
  v.ptr = p;
  v.cap = new_cap;
  return core::Ok();
}

}  // namespace

GrowResult try_grow_amortized(RawVecInner& v, usize len, usize additional, Elem e) noexcept {
  usize required;
  if (__builtin_add_overflow(len, additional, &required)) return core::Err(overflow());
  // Doubling keeps repeated pushes cheap, and a larger request wins: with cap 4 and len 4, one
  // more element gives 8, ten more give 14.
  usize cap = v.cap * 2 > required ? v.cap * 2 : required;
  usize min = min_non_zero_cap(e.size);
  if (cap < min) cap = min;
  return finish_grow(v, cap, len, e);
}

GrowResult try_grow_exact(RawVecInner& v, usize len, usize additional, Elem e) noexcept {
  usize cap;
  if (__builtin_add_overflow(len, additional, &cap)) return core::Err(overflow());
  return finish_grow(v, cap, len, e);
}

// Must not return: grow_amortized, grow_exact and shrink would carry on as if they had succeeded,
// and allocate_in would unwrap an error.
void handle_error(TryReserveError e) {
  if (e.kind().is_capacity_overflow()) capacity_overflow();
  handle_alloc_error(e.kind().layout());
}

void grow_amortized(RawVecInner& v, usize len, usize additional, Elem e) {
  GrowResult r = try_grow_amortized(v, len, additional, e);
  if (VESK_UNLIKELY(r.is_err())) handle_error(r.unwrap_err_unchecked());
}

void grow_exact(RawVecInner& v, usize len, usize additional, Elem e) {
  GrowResult r = try_grow_exact(v, len, additional, e);
  if (VESK_UNLIKELY(r.is_err())) handle_error(r.unwrap_err_unchecked());
}

// Passes the capacity as the length, so the array must be full: with a move function, every slot
// is moved as a live element.
void grow_one(RawVecInner& v, Elem e) { grow_amortized(v, v.cap, 1, e); }

core::Result<RawVecInner, TryReserveError> try_allocate_in(usize cap, bool zeroed, Elem e) noexcept {
  // No allocation for zero capacity: the pointer is just the alignment value, non-null and aligned
  // but not to be dereferenced or freed.
  if (cap == 0) return core::Ok(RawVecInner{0, reinterpret_cast<u8*>(e.align)});
  usize bytes;
  if (__builtin_mul_overflow(cap, e.size, &bytes) || bytes > ISIZE_MAX) return core::Err(overflow());
  Layout layout = Layout::from_size_align_unchecked(bytes, e.align);
  u8* p = zeroed ? alloc::alloc_zeroed(layout) : alloc::alloc(layout);
  if (p == nullptr) return core::Err(TryReserveError(TryReserveErrorKind::AllocError(layout)));
  return core::Ok(RawVecInner{cap, p});
}

RawVecInner allocate_in(usize cap, bool zeroed, Elem e) {
  auto r = try_allocate_in(cap, zeroed, e);
  if (VESK_UNLIKELY(r.is_err())) handle_error(r.unwrap_err_unchecked());
  return r.unwrap_unchecked();
}

// Requires len <= cap, because len elements are moved into a block of cap slots. No element is
// destroyed here, so the caller has to drop any surplus first.
GrowResult try_shrink(RawVecInner& v, usize cap, usize len, Elem e) noexcept {
  if (cap >= v.cap) return core::Ok();
  Layout old_layout = Layout::from_size_align_unchecked(v.cap * e.size, e.align);
  if (cap == 0) {
    alloc::dealloc(v.ptr, old_layout);
    // Back to the state that try_allocate_in gives for zero capacity, so a later growth allocates
    // afresh instead of reallocating the freed block.
    v = RawVecInner{0, reinterpret_cast<u8*>(e.align)};
    return core::Ok();
  }
  Layout layout = Layout::from_size_align_unchecked(cap * e.size, e.align);
  u8* p;
  if (e.move == nullptr) {
    p = alloc::realloc(v.ptr, old_layout, layout.size());
  } else {
    p = alloc::alloc(layout);
    if (p != nullptr) {
      e.move(p, v.ptr, len);
      alloc::dealloc(v.ptr, old_layout);
    }
  }
  if (p == nullptr) return core::Err(TryReserveError(TryReserveErrorKind::AllocError(layout)));
  v = RawVecInner{cap, p};
  return core::Ok();
}

void shrink(RawVecInner& v, usize cap, usize len, Elem e) {
  GrowResult r = try_shrink(v, cap, len, e);
  if (VESK_UNLIKELY(r.is_err())) handle_error(r.unwrap_err_unchecked());
}

}  // namespace vesk::alloc::raw_vec

namespace vesk::alloc::collections {

core::fmt::Result TryReserveError::fmt_display(core::fmt::Formatter& f) const {
  if (f.write_str("memory allocation failed").is_err()) return core::fmt::error();
  if (kind_.is_capacity_overflow())
    return f.write_str(" because the computed capacity exceeded the collection's maximum");
  return f.write_str(" because the memory allocator returned an error");
}

}  // namespace vesk::alloc::collections

namespace vesk::alloc::collections {

core::fmt::Result TryReserveErrorKind::fmt_debug(core::fmt::Formatter& f) const {
  if (is_capacity_overflow()) return f.write_str("CapacityOverflow");
  return f.debug_struct_field2_finish("AllocError", "layout", core::fmt::DynDebug::of(layout_), "non_exhaustive",
                                      core::fmt::DynDebug::of(unit));
}

core::fmt::Result TryReserveError::fmt_debug(core::fmt::Formatter& f) const {
  return f.debug_struct_field1_finish("TryReserveError", "kind", core::fmt::DynDebug::of(kind_));
}

}  // namespace vesk::alloc::collections
