#include "vesk/std/sys_common/backtrace.hpp"

extern "C" {

__attribute__((noinline)) void __vesk_begin_short_backtrace(void (*fn)(void*), void* data) {
  fn(data);
  // Something after the call, so that it is never turned into a jump.
  __asm__ volatile("" ::: "memory");
}

}  // extern "C"
