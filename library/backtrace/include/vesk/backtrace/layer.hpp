// The backtrace layer (namespace vesk::backtrace): stack walking and symbolization.
// It sees every other layer's headers; the system layer reaches it only through
// functions that the system layer declares and this layer defines.
#pragma once

#include "vesk/core/base.hpp"

namespace vesk::backtrace {}
