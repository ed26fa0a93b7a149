/*
 * Turns failed slice range checks into panics. The checks with numbers to report go through one
 * shared formatter, the overflow ones panic with fixed text, and each passes the caller's location
 * on, so the report names the indexing site.
 */
#include "vesk/core/slice/index.hpp"

namespace vesk::core::slice::index {

using fmt::Arguments;
using fmt::ArgumentV1;

// Pieces and values alternate: index 5 and length 3 give "range start index 5 out of range for
// slice of length 3".
[[noreturn]] static void two(str a, usize x, str b, usize y, const Location& loc) {
  const str pieces[] = {a, b};
  const ArgumentV1 args[] = {fmt::argument<fmt::Display>(x), fmt::argument<fmt::Display>(y)};
  panicking::panic_fmt(Arguments::new_v1(pieces, args), loc);
}

void slice_start_index_len_fail(usize index, usize len, const Location& loc) {
  two("range start index ", index, " out of range for slice of length ", len, loc);
}
void slice_end_index_len_fail(usize index, usize len, const Location& loc) {
  two("range end index ", index, " out of range for slice of length ", len, loc);
}
void slice_index_order_fail(usize index, usize end, const Location& loc) {
  two("slice index starts at ", index, " but ends at ", end, loc);
}
void slice_start_index_overflow_fail(const Location& loc) {
  panicking::panic("attempted to index slice from after maximum usize", loc);
}
void slice_end_index_overflow_fail(const Location& loc) {
  panicking::panic("attempted to index slice up to maximum usize", loc);
}

}  // namespace vesk::core::slice::index
