#include "vesk/std/sys_common/remutex.hpp"

namespace vesk::std::sys_common::remutex {

// The thread pointer: the address of the thread's control block, which no
// two live threads share, and which costs no thread-local byte of its own.
VESK_HOT usize current_thread_unique_ptr() noexcept { return reinterpret_cast<usize>(__builtin_thread_pointer()); }

}  // namespace vesk::std::sys_common::remutex
