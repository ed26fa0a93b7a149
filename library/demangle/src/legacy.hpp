// The legacy mangling: "_ZN", length-prefixed path elements, "E", the last
// element a hash "h" + hex digits. Private to the demangle layer.
#pragma once

#include "vesk/demangle/mod.hpp"

namespace vesk::demangle::legacy {

struct Parsed {
  str body;             // the text after the prefix
  usize element_count;  // path elements before the 'E'
  str rest;             // what follows the 'E'
};

// Recognises a legacy symbol; None when the text is not one.
core::Option<Parsed> parse(str symbol) noexcept;
// Prints the elements of a parsed body joined by "::", escapes decoded; the
// alternate form leaves out a final hash element.
core::fmt::Result print(str body, usize element_count, core::fmt::Formatter& f);

}  // namespace vesk::demangle::legacy
