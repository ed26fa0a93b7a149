// Destructor registration for thread-local values. The C library may offer
// __cxa_thread_atexit_impl; musl does not, and then a per-thread list kept
// behind one process-wide key is run by that key's destructor at thread exit.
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

alloc::Layout entries_layout(usize cap) noexcept {
  return alloc::Layout::from_size_align_unchecked(cap * sizeof(Entry), alignof(Entry));
}

void run_dtors(void* ptr);
constinit sys::unix::thread_local_key::StaticKey DTORS(&run_dtors);

// The thread's registrations, run when it ends: the newest first, so that a
// value built from another is destroyed before it. Destructors may register
// more values; the loop picks those up until none remain. The lists come from
// the allocation entry points, like every allocation of the library.
void run_dtors(void* ptr) {
  while (ptr != nullptr) {
    List* list = static_cast<List*>(ptr);
    for (usize i = list->len; i > 0; --i) list->entries[i - 1].dtor(list->entries[i - 1].value);
    if (list->cap != 0) alloc::dealloc(list->entries, entries_layout(list->cap));
    alloc::dealloc(list, alloc::Layout::of<List>());
    ptr = DTORS.get();
    DTORS.set(nullptr);
  }
}

}  // namespace

void register_dtor(void* value, void (*dtor)(void*)) {
  if (&__cxa_thread_atexit_impl != nullptr) {
    (void)__cxa_thread_atexit_impl(dtor, value, &__dso_handle);
    return;
  }
  List* list = static_cast<List*>(DTORS.get());
  if (list == nullptr) {
    alloc::Layout layout = alloc::Layout::of<List>();
    list = reinterpret_cast<List*>(alloc::alloc(layout));
    if (list == nullptr) alloc::handle_alloc_error(layout);
    *list = List{0, 0, nullptr};
    DTORS.set(list);
  }
  if (list->len == list->cap) {
    usize cap = list->cap == 0 ? 4 : list->cap * 2;
    u8* grown = list->cap == 0 ? alloc::alloc(entries_layout(cap))
                               : alloc::realloc(list->entries, entries_layout(list->cap), cap * sizeof(Entry));
    if (grown == nullptr) alloc::handle_alloc_error(entries_layout(cap));
    list->entries = reinterpret_cast<Entry*>(grown);
    list->cap = cap;
  }
  list->entries[list->len++] = Entry{value, dtor};
}

}  // namespace vesk::std::sys::unix::thread_local_dtor
