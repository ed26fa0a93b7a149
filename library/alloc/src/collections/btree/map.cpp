// Not the map: BTreeMap is a template and lives wholly in its headers
// (vesk/alloc/collections/btree/). This file holds only the three exported
// functions that the inline header code calls on its cold paths, so that
// their panic messages and the panic call are compiled once, here, instead of
// into every instantiation.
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
