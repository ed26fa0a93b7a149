/*
 * Computes the layout of a reference-counted block, 16 bytes followed by the value, shared by the
 * rc and sync namespaces.
 */
#include "vesk/alloc/sync.hpp"

#include "vesk/core/panicking.hpp"

namespace vesk::alloc::rc {

namespace {
Layout counted_block_layout(Layout value) {
  usize align = value.align() > 8 ? value.align() : 8;
  // Rounds 16 up to the value's alignment. Size 5 with alignment 4 gives offset 16, end 21 and
  // padded size 24; alignment 32 gives offset 32.
  usize offset = (16 + value.align() - 1) & ~(value.align() - 1);
  usize size = 0;
  bool overflow = __builtin_add_overflow(offset, value.size(), &size) || __builtin_add_overflow(size, align - 1, &size);
  size &= ~(align - 1);
  core::Result<Layout, LayoutError> r =
      overflow ? core::Result<Layout, LayoutError>(core::Err(LayoutError{})) : Layout::from_size_align(size, align);
  return ::std::move(r).unwrap();
}
}  // namespace

Layout rcbox_layout_for_value_layout(Layout value) { return counted_block_layout(value); }

namespace detail {
void count_overflow() noexcept { __builtin_trap(); }
}  // namespace detail

}  // namespace vesk::alloc::rc

namespace vesk::alloc::sync {
Layout arcinner_layout_for_value_layout(Layout value) { return rc::counted_block_layout(value); }
}  // namespace vesk::alloc::sync
