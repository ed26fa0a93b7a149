// Destructor registration for thread-local values. The C library may offer
// __cxa_thread_atexit_impl; musl does not, and then a per-thread list kept
// behind one process-wide key is run by that key's destructor at thread exit.
#include <stdlib.h>

#include "sys/unix/thread_local_key.hpp"
#include "vesk/alloc/alloc.hpp"
#include "vesk/std/thread/local.hpp"

extern "C" {
__attribute__((weak)) int __cxa_thread_atexit_impl(void (*dtor)(void*), void* obj, void* dso_handle);
extern void* __dso_handle;
}

namespace vesk::std::sys::unix::thread_local_dtor {

namespace {

struct Entry {
  void* value;
  void (*dtor)(void*);
};
struct List {
  usize len;
  usize cap;
  Entry* entries;
};

void run_dtors(void* ptr);
constinit sys::unix::thread_local_key::StaticKey DTORS(&run_dtors);

// The thread's registrations, run when it ends: the newest first, so that a
// value built from another is destroyed before it. Destructors may register
// more values; the loop picks those up until none remain.
void run_dtors(void* ptr) {
  while (ptr != nullptr) {
    List* list = static_cast<List*>(ptr);
    for (usize i = list->len; i > 0; --i) list->entries[i - 1].dtor(list->entries[i - 1].value);
    ::free(list->entries);
    ::free(list);
    ptr = DTORS.get();
    DTORS.set(nullptr);
  }
}

[[noreturn]] void out_of_memory(usize size) {
  alloc::handle_alloc_error(alloc::Layout::from_size_align_unchecked(size, alignof(Entry)));
}

}  // namespace

void register_dtor(void* value, void (*dtor)(void*)) {
  if (&__cxa_thread_atexit_impl != nullptr) {
    (void)__cxa_thread_atexit_impl(dtor, value, &__dso_handle);
    return;
  }
  List* list = static_cast<List*>(DTORS.get());
  if (list == nullptr) {
    list = static_cast<List*>(::calloc(1, sizeof(List)));
    if (list == nullptr) out_of_memory(sizeof(List));
    DTORS.set(list);
  }
  if (list->len == list->cap) {
    usize cap = list->cap == 0 ? 4 : list->cap * 2;
    void* grown = ::realloc(list->entries, cap * sizeof(Entry));
    if (grown == nullptr) out_of_memory(cap * sizeof(Entry));
    list->entries = static_cast<Entry*>(grown);
    list->cap = cap;
  }
  list->entries[list->len++] = Entry{value, dtor};
}

}  // namespace vesk::std::sys::unix::thread_local_dtor
