// The std_detect layer (namespace vesk::std_detect): CPU feature detection.
// It sees only core.
#pragma once

#include "vesk/core/base.hpp"

namespace vesk::std_detect {}
