// The level-1 unwinding interface, for programs that reach it through the
// system layer: declared by the unwinding runtime's own header.
#pragma once

#include "vesk/panic_unwind/unwind.hpp"
