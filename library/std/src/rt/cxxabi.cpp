// The C++ runtime support that g++-compiled code of the library and of
// programs needs: allocation operators, guarded statics, terminate. No C++
// exception is ever thrown; the only exceptions in flight are panics, and the
// only handlers are catch (...) boundaries (their hooks, __cxa_begin_catch and
// __cxa_end_catch, live with the boundary in panicking.cpp).
#include <stdlib.h>

#include <atomic>
#include <new>

#include "sys/unix/abort.hpp"
#include "sys/unix/futex.hpp"
#include "sys/unix/thread_local_dtor.hpp"
#include "vesk/alloc/boxed.hpp"
#include "vesk/std/panicking.hpp"
#include "vesk/std/thread/local.hpp"

using namespace vesk;
namespace sysu = vesk::std::sys::unix;

// ---- allocation operators -------------------------------------------------
// operator delete without a size cannot give the allocation entry points the
// exact layout they require, so these go to the C library directly.

static void* new_impl(usize n, usize align) noexcept {
  if (n == 0) n = 1;
  void* p;
  if (align <= 16) {
    p = ::malloc(n);
  } else if (::posix_memalign(&p, align, n) != 0) {
    p = nullptr;
  }
  return p;
}
static void* new_or_fail(usize n, usize align) {
  void* p = new_impl(n, align);
  if (p == nullptr) ::vesk::alloc::handle_alloc_error(::vesk::alloc::Layout::from_size_align_unchecked(n, align));
  return p;
}

VESK_API void* operator new(usize n) { return new_or_fail(n, 16); }
VESK_API void* operator new[](usize n) { return new_or_fail(n, 16); }
VESK_API void* operator new(usize n, ::std::align_val_t a) { return new_or_fail(n, usize(a)); }
VESK_API void* operator new[](usize n, ::std::align_val_t a) { return new_or_fail(n, usize(a)); }
VESK_API void* operator new(usize n, const ::std::nothrow_t&) noexcept { return new_impl(n, 16); }
VESK_API void* operator new[](usize n, const ::std::nothrow_t&) noexcept { return new_impl(n, 16); }
VESK_API void* operator new(usize n, ::std::align_val_t a, const ::std::nothrow_t&) noexcept {
  return new_impl(n, usize(a));
}
VESK_API void* operator new[](usize n, ::std::align_val_t a, const ::std::nothrow_t&) noexcept {
  return new_impl(n, usize(a));
}
VESK_API void operator delete(void* p) noexcept { ::free(p); }
VESK_API void operator delete[](void* p) noexcept { ::free(p); }
VESK_API void operator delete(void* p, usize) noexcept { ::free(p); }
VESK_API void operator delete[](void* p, usize) noexcept { ::free(p); }
VESK_API void operator delete(void* p, ::std::align_val_t) noexcept { ::free(p); }
VESK_API void operator delete[](void* p, ::std::align_val_t) noexcept { ::free(p); }
VESK_API void operator delete(void* p, usize, ::std::align_val_t) noexcept { ::free(p); }
VESK_API void operator delete[](void* p, usize, ::std::align_val_t) noexcept { ::free(p); }
VESK_API void operator delete(void* p, const ::std::nothrow_t&) noexcept { ::free(p); }
VESK_API void operator delete[](void* p, const ::std::nothrow_t&) noexcept { ::free(p); }
VESK_API void operator delete(void* p, ::std::align_val_t, const ::std::nothrow_t&) noexcept { ::free(p); }
VESK_API void operator delete[](void* p, ::std::align_val_t, const ::std::nothrow_t&) noexcept { ::free(p); }

namespace std {
const nothrow_t nothrow{};

// Called when unwinding would leave a function that must not unwind.
[[noreturn]] VESK_API void terminate() noexcept { vesk::core::panicking::panic_no_unwind(); }
}  // namespace std

// ---- guarded initialisation of function-local statics ---------------------
// Byte 0 of the guard says "initialised" (the compiler tests it inline); the
// upper 32-bit word is a futex lock: 0 free, 1 held, 2 held with waiters.
// The word is only ever touched atomically, so the futex calls may see it as
// the atomic it is used as.

static_assert(sizeof(::std::atomic<u32>) == sizeof(u32) && ::std::atomic<u32>::is_always_lock_free);
static u32* guard_lock(u64* g) noexcept { return reinterpret_cast<u32*>(g) + 1; }
static const ::std::atomic<u32>* guard_word(u64* g) noexcept {
  return reinterpret_cast<const ::std::atomic<u32>*>(guard_lock(g));
}
static void guard_unlock(u64* g) noexcept {
  if (__atomic_exchange_n(guard_lock(g), 0, __ATOMIC_RELEASE) == 2) sysu::futex::futex_wake_all(guard_word(g));
}

extern "C" {

VESK_API int __cxa_guard_acquire(u64* g) {
  u8* done = reinterpret_cast<u8*>(g);
  if (__atomic_load_n(done, __ATOMIC_ACQUIRE)) return 0;
  u32* lock = guard_lock(g);
  u32 expected = 0;
  if (!__atomic_compare_exchange_n(lock, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
    while (__atomic_exchange_n(lock, 2, __ATOMIC_ACQUIRE) != 0) sysu::futex::futex_wait(guard_word(g), 2);
  }
  if (__atomic_load_n(done, __ATOMIC_ACQUIRE)) {
    guard_unlock(g);
    return 0;
  }
  return 1;
}

VESK_API void __cxa_guard_release(u64* g) {
  __atomic_store_n(reinterpret_cast<u8*>(g), 1, __ATOMIC_RELEASE);
  guard_unlock(g);
}

VESK_API void __cxa_guard_abort(u64* g) { guard_unlock(g); }

VESK_API void __cxa_pure_virtual() { sysu::rtabort("pure virtual method called"); }
VESK_API void __cxa_deleted_virtual() { sysu::rtabort("deleted virtual method called"); }
VESK_API void __cxa_throw_bad_array_new_length() { ::vesk::alloc::raw_vec::capacity_overflow(); }

// A thread_local with a destructor: destroyed when its thread ends, after
// every thread_local constructed later on that thread.
VESK_API int __cxa_thread_atexit(void (*dtor)(void*), void* obj, void* dso_handle) {
  vesk::std::sys::unix::thread_local_dtor::register_object_dtor(obj, dtor);
  return 0;
}

}  // extern "C"
