// Destructor registration for C++ thread_local objects (the keys' entry,
// register_dtor, is declared with the keys in vesk/std/thread/local.hpp).
#pragma once

namespace vesk::std::sys::unix::thread_local_dtor {
// Arranges for dtor(value) to run when the calling thread ends, after every
// object registered later on that thread and before the keys' values.
void register_object_dtor(void* value, void (*dtor)(void*));
}  // namespace vesk::std::sys::unix::thread_local_dtor
