/*
 * Out-of-line panic routines for the ordered map; each reports the location handed to it, so the
 * message points at that place rather than at this code.
 */
#include "vesk/alloc/collections/btree/map.hpp"

namespace vesk::alloc::collections::btree {

namespace node {
void check_failed(core::str what, const core::Location& loc) { core::panicking::panic(what, loc); }
}  // namespace node

void range_start_after_end(const core::Location& loc) {
  core::panicking::panic("range start is greater than range end in BTreeMap", loc);
}
void range_equal_excluded(const core::Location& loc) {
  core::panicking::panic("range start and end are equal and excluded in BTreeMap", loc);
}

}  // namespace vesk::alloc::collections::btree
