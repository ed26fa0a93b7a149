// The current mangling ("_R" ...): not recognised yet, so such symbols print
// unchanged.
#include "v0.hpp"

namespace vesk::demangle::v0 {

core::Result<Parsed, ParseError> parse(str) noexcept { return core::Err(ParseError::Invalid); }

core::fmt::Result print(str, core::fmt::Formatter&) { return core::fmt::ok(); }

}  // namespace vesk::demangle::v0
