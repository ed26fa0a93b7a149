// The C++ form of a frame's name, for names that the Vesk demangler does not
// take: every function of a C++ program.
#pragma once

#include <span>

#include "vesk/core/fmt/mod.hpp"
#include "vesk/core/option.hpp"

namespace vesk::backtrace::cxx_name {

// Writes the demangled C++ name (short: as `c++filt -p` gives it; otherwise
// the whole signature as `c++filt` gives it) and returns the write's
// result; None, with nothing written, when the name is not a C++ symbol.
// A text cut at the output limit ends with "{size limit reached}". Safe on
// any thread, on any stack.
core::Option<core::fmt::Result> write(core::fmt::Formatter& f, ::std::span<const u8> name, bool short_form);

}  // namespace vesk::backtrace::cxx_name
