#include "vesk/alloc/string.hpp"

namespace vesk::core::any {
const char TypeTag<::vesk::alloc::String>::tag = 0;
}

namespace vesk::alloc::string {

void String::reserve(usize additional) {
  usize need;
  if (__builtin_add_overflow(len_, additional, &need) || need > usize(INT64_MAX)) raw_vec::capacity_overflow();
  if (need <= cap_) return;
  usize cap = cap_ * 2 > need ? cap_ * 2 : need;
  if (cap < 8) cap = 8;
  if (cap > usize(INT64_MAX)) cap = usize(INT64_MAX);
  Layout old_layout = Layout::from_size_align_unchecked(cap_, 1);
  Layout new_layout = Layout::from_size_align_unchecked(cap, 1);
  core::Result<Block, AllocError> r = Global::grow(ptr_, old_layout, new_layout);
  if (r.is_err()) handle_alloc_error(new_layout);
  ptr_ = r.unwrap_unchecked().ptr;
  cap_ = cap;
}

core::fmt::Result String::fmt_display(core::fmt::Formatter& f) const { return f.pad(as_str()); }

}  // namespace vesk::alloc::string
