// Defaults shared by every way of starting a thread.
#pragma once

#include "vesk/core/base.hpp"

namespace vesk::std::sys_common::thread {

// The default stack size of new threads: "VESK_MIN_STACK" as an unsigned
// decimal number if it is set and parses, else 2 MiB. The variable is read
// once; later changes to it have no effect.
VESK_API usize min_stack();

}  // namespace vesk::std::sys_common::thread
