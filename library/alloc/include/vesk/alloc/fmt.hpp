// Formatting into an owned string.
//
//   alloc::String s = VESK_FORMAT("{} + {} = {}", 1, 2, 3);
#pragma once

#include "vesk/alloc/string.hpp"
#include "vesk/core/macros.hpp"

namespace vesk::alloc::fmt {

// The text of a record in a new string, sized from the literal pieces first.
VESK_API String format(const core::fmt::Arguments& args);

}  // namespace vesk::alloc::fmt

#define VESK_FORMAT(...) (::vesk::alloc::fmt::format(VESK_FORMAT_ARGS(__VA_ARGS__)))
