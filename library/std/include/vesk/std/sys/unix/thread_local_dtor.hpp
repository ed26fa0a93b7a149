// Destructors of thread-local values, run when their thread ends.
// Platform layout, not API: public types of the system layer hold these values
// by value, so their layout is visible here. Programs must not use them; the
// implementations live under library/std/src/sys/unix/.
#pragma once

#include "vesk/core/base.hpp"

namespace vesk::std::sys::unix::thread_local_dtor {
// Arranges for dtor(value) to run when the calling thread ends; destructors
// run in order of registration.
VESK_API void register_dtor(void* value, void (*dtor)(void*));
}  // namespace vesk::std::sys::unix::thread_local_dtor
