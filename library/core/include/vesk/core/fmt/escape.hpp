// The Debug forms of characters and strings: quoted, with control and
// unprintable characters escaped (library/core/src/fmt/char_debug.cpp).
#pragma once

#include "vesk/core/fmt/mod.hpp"

namespace vesk::core::fmt {
VESK_FMT_DECLARE(Debug, char32_t)
VESK_FMT_DECLARE(Debug, str)
}  // namespace vesk::core::fmt
