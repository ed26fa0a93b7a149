/*
 * Identifies the calling thread by the address of its own thread-local byte, distinct among live
 * threads.
 */
#include "vesk/std/sys_common/remutex.hpp"

namespace vesk::std::sys_common::remutex {

namespace {
constinit thread_local u8 X = 0;
}

usize current_thread_unique_ptr() noexcept { return reinterpret_cast<usize>(&X); }

}  // namespace vesk::std::sys_common::remutex
