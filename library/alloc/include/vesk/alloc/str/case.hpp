// Case conversion of whole strings into new owned strings: the full
// (one-to-many) mappings, the final-sigma rule when lower-casing, and ASCII
// converted 16 bytes at a time.
#pragma once

#include "vesk/alloc/string.hpp"

namespace vesk::alloc::str {
VESK_API String to_lowercase(core::str s);
VESK_API String to_uppercase(core::str s);
}  // namespace vesk::alloc::str
