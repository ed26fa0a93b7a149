// Destructor registration for thread-local values. The C library may offer
// __cxa_thread_atexit_impl; musl does not, and then a per-thread list kept
// behind one process-wide key is run by that key's destructor at thread exit.
#include "sys/unix/thread_local_dtor.hpp"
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
struct Entries {
  usize len;
  usize cap;
  Entry* data;
};
// The thread's pending destructors: the keys' in `keys`, C++ thread_local
// objects' in `objects` (see register_object_dtor for why they are apart).
struct List {
  Entries keys;
  Entries objects;
};

::vesk::alloc::Layout entries_layout(usize cap) noexcept {
  return ::vesk::alloc::Layout::from_size_align_unchecked(cap * sizeof(Entry), alignof(Entry));
}

void push(Entries& e, Entry entry) {
  if (e.len == e.cap) {
    usize cap = e.cap == 0 ? 4 : e.cap * 2;
    u8* grown = e.cap == 0 ? ::vesk::alloc::alloc(entries_layout(cap))
                           : ::vesk::alloc::realloc(e.data, entries_layout(e.cap), cap * sizeof(Entry));
    if (grown == nullptr) ::vesk::alloc::handle_alloc_error(entries_layout(cap));
    e.data = reinterpret_cast<Entry*>(grown);
    e.cap = cap;
  }
  e.data[e.len++] = entry;
}

void free_entries(Entries& e) {
  if (e.cap != 0) ::vesk::alloc::dealloc(e.data, entries_layout(e.cap));
}

void run_dtors(void* ptr);
constinit sys::unix::thread_local_key::StaticKey DTORS(&run_dtors);

List& current_list() {
  List* list = static_cast<List*>(DTORS.get());
  if (list == nullptr) {
    ::vesk::alloc::Layout layout = ::vesk::alloc::Layout::of<List>();
    list = reinterpret_cast<List*>(::vesk::alloc::alloc(layout));
    if (list == nullptr) ::vesk::alloc::handle_alloc_error(layout);
    *list = List{{0, 0, nullptr}, {0, 0, nullptr}};
    DTORS.set(list);
  }
  return *list;
}

// The thread's registrations, run when it ends. C++ objects go first, the
// newest first, as C++ destroys them, so that while their destructors run
// every key is still alive. Then the keys, in order of registration: a key
// registers its destructor before it builds its value, so when one value's
// initialiser uses another key, that other key registers later and is still
// alive while the first value's destructor runs. Destructors may register
// more values: the C library has cleared the key before calling us, so those
// land in a fresh list, which the loop picks up until none remain. The lists
// come from the allocation entry points, like every allocation of the
// library.
void run_dtors(void* ptr) {
  while (ptr != nullptr) {
    List* list = static_cast<List*>(ptr);
    for (usize i = list->objects.len; i > 0; --i) list->objects.data[i - 1].dtor(list->objects.data[i - 1].value);
    for (usize i = 0; i < list->keys.len; ++i) list->keys.data[i].dtor(list->keys.data[i].value);
    free_entries(list->objects);
    free_entries(list->keys);
    ::vesk::alloc::dealloc(list, ::vesk::alloc::Layout::of<List>());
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
  push(current_list().keys, Entry{value, dtor});
}

// A C++ thread_local object registers after its constructor has finished, so
// C++'s rule (destroyed after every object constructed later) means the
// newest first: the opposite of the keys' order, hence the separate list.
void register_object_dtor(void* value, void (*dtor)(void*)) {
  if (&__cxa_thread_atexit_impl != nullptr) {
    (void)__cxa_thread_atexit_impl(dtor, value, &__dso_handle);
    return;
  }
  push(current_list().objects, Entry{value, dtor});
}

}  // namespace vesk::std::sys::unix::thread_local_dtor
