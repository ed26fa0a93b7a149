/*
 * Builds the panic messages for out-of-range vector positions, kept out of line from the
 * operations that test them. Each function supplies three text pieces, and index_panic places the
 * two numbers between them.
 */
#include "vesk/alloc/vec.hpp"

namespace vesk::alloc::vec {

namespace {
[[noreturn]] VESK_COLD void index_panic(const core::str (&pieces)[3], usize a, usize b, const core::Location& loc) {
  // The arguments fill the gaps in order: index 5 and length 3 give "swap_remove index (is 5)
  // should be < len (is 3)".
  const core::fmt::ArgumentV1 args[] = {core::fmt::argument<core::fmt::Display>(a),
                                        core::fmt::argument<core::fmt::Display>(b)};
  core::panicking::panic_fmt(core::fmt::Arguments::new_v1(pieces, args), loc);
}
}  // namespace

void swap_remove_assert_failed(usize index, usize len, const core::Location& loc) {
  static constexpr core::str pieces[] = {"swap_remove index (is ", ") should be < len (is ", ")"};
  index_panic(pieces, index, len, loc);
}
void insert_assert_failed(usize index, usize len, const core::Location& loc) {
  // Inserting at the length itself is allowed, hence <= here, as for split_off.
  static constexpr core::str pieces[] = {"insertion index (is ", ") should be <= len (is ", ")"};
  index_panic(pieces, index, len, loc);
}
void remove_assert_failed(usize index, usize len, const core::Location& loc) {
  static constexpr core::str pieces[] = {"removal index (is ", ") should be < len (is ", ")"};
  index_panic(pieces, index, len, loc);
}
void split_off_assert_failed(usize at, usize len, const core::Location& loc) {
  static constexpr core::str pieces[] = {"`at` split index (is ", ") should be <= len (is ", ")"};
  index_panic(pieces, at, len, loc);
}

}  // namespace vesk::alloc::vec
