/*
 * Gives layouts and allocation errors their text forms. The errors write fixed strings, while a
 * layout goes through the struct builder with its alignment wrapped, so that it also shows as a
 * power of two.
 */
#include "vesk/core/alloc/layout.hpp"

namespace vesk::core::alloc {

fmt::Result LayoutError::fmt_display(fmt::Formatter& f) const {
  return f.write_str("invalid parameters to Layout::from_size_align");
}
fmt::Result LayoutError::fmt_debug(fmt::Formatter& f) const { return f.write_str("LayoutError"); }
fmt::Result AllocError::fmt_display(fmt::Formatter& f) const { return f.write_str("memory allocation failed"); }
fmt::Result AllocError::fmt_debug(fmt::Formatter& f) const { return f.write_str("AllocError"); }

namespace {
// The alignment as "8 (1 << 3)".
struct AlignForm {
  usize align;
  fmt::Result fmt_debug(fmt::Formatter& f) const {
    // The count of trailing zeros is the exponent only for a power of two: 8 gives 3. Zero must
    // not reach this line, as __builtin_ctzll(0) is undefined.
    usize log2 = usize(__builtin_ctzll(align));
    const str pieces[] = {"", " (1 << ", ")"};
    const fmt::ArgumentV1 args[] = {fmt::argument<fmt::Debug>(align), fmt::argument<fmt::Debug>(log2)};
    return f.write_fmt(fmt::Arguments::new_v1(pieces, args));
  }
};
}  // namespace

// "Layout { size: 16, align: 8 (1 << 3) }".
fmt::Result Layout::fmt_debug(fmt::Formatter& f) const {
  AlignForm a{align_};
  return f.debug_struct_field2_finish("Layout", "size", fmt::DynDebug::of(size_), "align", fmt::DynDebug::of(a));
}

}  // namespace vesk::core::alloc
