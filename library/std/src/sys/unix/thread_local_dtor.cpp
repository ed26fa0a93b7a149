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
// A growing array whose first INLINE entries live in the thread's own
// storage: a thread with a few registrations allocates nothing for them.
struct Entries {
  static constexpr usize INLINE = 4;
  usize len;
  usize cap;
  Entry* data;
  Entry inline_[INLINE];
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
  if (e.cap == 0) {
    e.data = e.inline_;
    e.cap = Entries::INLINE;
  }
  if (e.len == e.cap) {
    usize cap = e.cap * 2;
    u8* grown;
    if (e.data == e.inline_) {
      grown = ::vesk::alloc::alloc(entries_layout(cap));
      if (grown != nullptr) __builtin_memcpy(grown, e.inline_, sizeof e.inline_);
    } else {
      grown = ::vesk::alloc::realloc(e.data, entries_layout(e.cap), cap * sizeof(Entry));
    }
    if (grown == nullptr) ::vesk::alloc::handle_alloc_error(entries_layout(cap));
    e.data = reinterpret_cast<Entry*>(grown);
    e.cap = cap;
  }
  e.data[e.len++] = entry;
}

void free_entries(Entries& e) {
  if (e.cap != 0 && e.data != e.inline_) ::vesk::alloc::dealloc(e.data, entries_layout(e.cap));
  e.len = 0;
  e.cap = 0;
  e.data = nullptr;
}

void run_dtors(void* ptr);
// The thread's list lives on the heap, taken with its first registration,
// and the key holds its address, which is also what makes the C library
// call run_dtors at exit. Keeping it out of the thread's static storage
// keeps that storage within musl's built-in thread area, which saves every
// program a mapping at start-up; a thread that registers nothing (the main
// thread of a program that only prints) allocates nothing for it.
constinit sys::unix::thread_local_key::StaticKey DTORS(&run_dtors);

::vesk::alloc::Layout list_layout() noexcept { return ::vesk::alloc::Layout::of<List>(); }

List& current_list() {
  if (void* p = DTORS.get()) return *static_cast<List*>(p);
  u8* block = ::vesk::alloc::alloc(list_layout());
  if (block == nullptr) ::vesk::alloc::handle_alloc_error(list_layout());
  List* list = ::new (block) List{};
  DTORS.set(list);
  return *list;
}

// The thread's registrations, run when it ends. C++ objects go first, the
// newest first, as C++ destroys them, so that while their destructors run
// every key is still alive. Then the keys, in order of registration: a key
// registers its destructor before it builds its value, so when one value's
// initialiser uses another key, that other key registers later and is still
// alive while the first value's destructor runs. Destructors may register
// more values: the C library has cleared the key before calling us, so those
// go into a new list behind the key, and the loop picks them up until none
// remain. Lists and grown arrays come from the allocation entry points, like
// every allocation of the library.
void run_dtors(void* ptr) {
  while (ptr != nullptr) {
    List* list = static_cast<List*>(ptr);
    // Entries pushed while these run go into the new list, never into this
    // one, so walking it by index stays valid.
    for (usize i = list->objects.len; i > 0; --i) list->objects.data[i - 1].dtor(list->objects.data[i - 1].value);
    for (usize i = 0; i < list->keys.len; ++i) list->keys.data[i].dtor(list->keys.data[i].value);
    free_entries(list->objects);
    free_entries(list->keys);
    ::vesk::alloc::dealloc(reinterpret_cast<u8*>(list), list_layout());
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
