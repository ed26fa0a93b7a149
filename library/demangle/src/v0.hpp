// The current mangling ("_R" ...). Private to the demangle layer.
#pragma once

#include "vesk/demangle/mod.hpp"

namespace vesk::demangle::v0 {

struct Parsed {
  str body;  // the text after the prefix
  str rest;  // what follows the symbol's path (and its instantiating unit's)
};

// Recognises a symbol and checks its whole path (a pass that prints nothing).
core::Result<Parsed, ParseError> parse(str symbol) noexcept;
// Prints the path of a body that parse accepted.
core::fmt::Result print(str body, core::fmt::Formatter& f);

}  // namespace vesk::demangle::v0
