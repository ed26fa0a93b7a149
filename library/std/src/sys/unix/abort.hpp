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

// The C library's abort: SIGABRT, no unwinding, no destructors. In a child
// marked with mark_raw_child, raw_abort instead.
[[noreturn]] VESK_API void abort_internal() noexcept;

// A child made by the raw clone3 system call still looks to the C library
// like the parent's calling thread, so the C library's abort there would
// signal the parent. The spawn code marks such children (and forked ones),
// and abort_internal then ends the process with raw_abort.
void mark_raw_child() noexcept;
// SIGABRT at its default disposition, unblocked, sent to this process's own
// pid by raw system calls; _exit(127) should that not end it.
[[noreturn]] void raw_abort() noexcept;

// "fatal runtime error: " + message + "\n" on descriptor 2, then abort.
[[noreturn]] VESK_API void rtabort(core::str message) noexcept;
[[noreturn]] VESK_API void rtabort(const core::fmt::Arguments& message) noexcept;

}  // namespace vesk::std::sys::unix
