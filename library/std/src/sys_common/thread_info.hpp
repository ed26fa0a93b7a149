// The current-thread record: per thread, nothing or the thread's handle and
// its optional stack-guard range. Filled once at thread start by threads the
// library starts, lazily for any other thread; destroyed with the thread's
// other thread-local values.
#pragma once

#include "sys/unix/thread_guard.hpp"
#include "vesk/std/thread/mod.hpp"

namespace vesk::std::sys_common::thread_info {

using sys::unix::thread::GuardRange;

// Fills the calling thread's record; aborts with "assertion failed:
// thread_info.is_none()" if it is already filled.
VESK_API void set(core::Option<GuardRange> stack_guard, ::vesk::std::thread::Thread thread);

// Fills the calling thread's record with the main thread's static handle
// (no guard range), registering no destructor: the handle owns no memory.
void set_main(::vesk::std::thread::Thread thread);

// Whether the calling thread's record is filled. Creates nothing.
bool is_set() noexcept;

// The handle, creating an unnamed one for a thread that has no record yet;
// None once the record has been destroyed.
VESK_API core::Option<::vesk::std::thread::Thread> current_thread();

// The guard range, if the record exists and has one. Creates nothing, takes
// no lock and never panics: the stack-overflow handler calls it.
VESK_API core::Option<GuardRange> stack_guard() noexcept;

// The name of the thread in the record, if any (see thread::current_name).
core::Option<core::str> current_name() noexcept;

}  // namespace vesk::std::sys_common::thread_info
