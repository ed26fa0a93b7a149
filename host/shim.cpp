// The entry points that the system layer supplies to the lower layers, for
// the host build: allocation over the C library's malloc, and a panic handler
// that prints the message and aborts.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "vesk/alloc/string.hpp"
#include "vesk/core/panicking.hpp"

using vesk::usize;

extern "C" {

void* __vesk_alloc(usize size, usize align) {
  if (align <= 16 && align <= size) return malloc(size);
  void* p = nullptr;
  return posix_memalign(&p, align < sizeof(void*) ? sizeof(void*) : align, size) == 0 ? p : nullptr;
}
void* __vesk_alloc_zeroed(usize size, usize align) {
  if (align <= 16 && align <= size) return calloc(size, 1);
  void* p = __vesk_alloc(size, align);
  if (p) memset(p, 0, size);
  return p;
}
void __vesk_dealloc(void* ptr, usize, usize) { free(ptr); }
void* __vesk_realloc(void* ptr, usize old_size, usize align, usize new_size) {
  if (align <= 16 && align <= new_size) return realloc(ptr, new_size);
  void* q = __vesk_alloc(new_size, align);
  if (q == nullptr) return nullptr;
  memcpy(q, ptr, old_size < new_size ? old_size : new_size);
  free(ptr);
  return q;
}
void __vesk_alloc_error_handler(usize size, usize) {
  fprintf(stderr, "memory allocation of %zu bytes failed\n", size);
  abort();
}

void vesk_begin_unwind(const vesk::core::panic::PanicInfo* info) {
  vesk::alloc::String text;
  vesk::core::fmt::Formatter f(text);
  (void)vesk::core::fmt::Display<vesk::core::panic::PanicInfo>::fmt(*info, f);
  fprintf(stderr, "%.*s\n", int(text.len()), reinterpret_cast<const char*>(text.as_ptr()));
  abort();
}

}  // extern "C"
