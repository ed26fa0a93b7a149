#include "vesk/core/any.hpp"

namespace vesk::core::any {

// The identity of the static-text payload kind, shared with every program.
const char TypeTag<str>::tag = 0;

}  // namespace vesk::core::any
