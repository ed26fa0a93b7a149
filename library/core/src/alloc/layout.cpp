#include "vesk/core/alloc/layout.hpp"

namespace vesk::core::alloc {

fmt::Result LayoutError::fmt_display(fmt::Formatter& f) const {
  return f.write_str("invalid parameters to Layout::from_size_align");
}
fmt::Result LayoutError::fmt_debug(fmt::Formatter& f) const { return f.write_str("LayoutError"); }
fmt::Result AllocError::fmt_display(fmt::Formatter& f) const { return f.write_str("memory allocation failed"); }
fmt::Result AllocError::fmt_debug(fmt::Formatter& f) const { return f.write_str("AllocError"); }

// "Layout { size: 16, align: 8 (1 << 3) }". The struct builder comes with the
// Debug builders; until then the compact form is written directly.
fmt::Result Layout::fmt_debug(fmt::Formatter& f) const {
  usize log2 = usize(__builtin_ctzll(align_));
  const str pieces[] = {"Layout { size: ", ", align: ", " (1 << ", ") }"};
  const fmt::ArgumentV1 args[] = {fmt::argument<fmt::Debug>(size_), fmt::argument<fmt::Debug>(align_),
                                  fmt::argument<fmt::Debug>(log2)};
  return f.write_fmt(fmt::Arguments::new_v1(pieces, args));
}

}  // namespace vesk::core::alloc
