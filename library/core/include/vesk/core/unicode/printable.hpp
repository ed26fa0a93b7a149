// Which characters Debug output shows as themselves: everything except the
// Other and Separator categories, with the ASCII space printable.
#pragma once

#include "vesk/core/base.hpp"

namespace vesk::core::unicode::printable {
VESK_API bool is_printable(char32_t c) noexcept;
}  // namespace vesk::core::unicode::printable
