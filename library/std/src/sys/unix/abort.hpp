// The last resorts: raw output on descriptor 2 and aborting the process.
#pragma once

#include "vesk/core/fmt/mod.hpp"

namespace vesk::std::sys::unix {

// A sink that writes straight to descriptor 2: no buffer, no lock, write
// errors ignored (a closed standard error swallows text).
struct PanicOutput {
  core::fmt::Result write_str(core::str s) noexcept;
};

// Formats onto descriptor 2, ignoring errors.
void panic_output(const core::fmt::Arguments& args) noexcept;
void panic_output(core::str text) noexcept;

// The C library's abort: SIGABRT, no unwinding, no destructors.
[[noreturn]] VESK_API void abort_internal() noexcept;

// "fatal runtime error: " + message + "\n" on descriptor 2, then abort.
[[noreturn]] VESK_API void rtabort(core::str message) noexcept;
[[noreturn]] VESK_API void rtabort(const core::fmt::Arguments& message) noexcept;

}  // namespace vesk::std::sys::unix
