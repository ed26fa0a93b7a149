// The demangle layer (namespace vesk::demangle): symbol demangling.
// It sees only core and alloc, so it also builds for the host C library (fuzz
// targets, benchmarks).
#pragma once

#include "vesk/core/base.hpp"

namespace vesk::demangle {}
