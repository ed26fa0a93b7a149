// Native-thread internals: the calling thread's stack-guard range and the
// page size recorded at start-up.
#pragma once

#include "vesk/core/option.hpp"
#include "vesk/std/sys/unix/thread.hpp"

namespace vesk::std::sys::unix::thread {

// A half-open address range [start, end): touching it means the thread ran
// off the end of its stack.
struct GuardRange {
  usize start;
  usize end;
  bool contains(usize addr) const noexcept { return start <= addr && addr < end; }
};

namespace guard {
// The calling thread's guard range: the pthread guard area (at least one
// page) just below the low end of its stack. None when the C library cannot
// tell.
VESK_API core::Option<GuardRange> current();
}  // namespace guard

// The page size recorded at start-up, or sysconf(_SC_PAGESIZE) in a program
// that did not start through the library.
usize page_size() noexcept;
// Start-up records sysconf(_SC_PAGESIZE) once, before any thread is spawned.
void record_page_size() noexcept;


}  // namespace vesk::std::sys::unix::thread
