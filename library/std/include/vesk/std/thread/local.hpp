// Thread-local values with destructors. A key's value is created on the
// thread's first access and destroyed when the thread ends, after which the
// key reports AccessError. Values of types without a destructor need no
// registration and stay usable to the end.
//
//   VESK_THREAD_LOCAL(Counter, COUNTER, Counter{0});
//   COUNTER.with([](Counter& c) { ++c.n; });
#pragma once

#include "vesk/core/fmt/mod.hpp"
#include "vesk/core/panicking.hpp"
#include "vesk/std/panicking.hpp"
#include "vesk/std/sys/unix/thread_local_dtor.hpp"

namespace vesk::std::thread::local {

// The thread-local value is being or has been destroyed.
struct AccessError {
  friend constexpr bool operator==(AccessError, AccessError) noexcept { return true; }
  // "already destroyed", padded like any string argument.
  VESK_API core::fmt::Result fmt_display(core::fmt::Formatter& f) const;
  // "AccessError"
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;
};

[[noreturn]] VESK_API void panic_access_error(const core::Location& loc);
// Panics with "thread-local value accessed during its own initialisation".
[[noreturn]] VESK_API void reentrant_initialisation();

namespace fast {

// The per-thread storage behind one key: all-zero at thread start, so it is
// a constinit thread_local with no destructor of its own.
//   dtor_state: 0 destructor not registered, 1 registered (value usable),
//               2 destructor running or run (value gone).
template <class T>
class Key {
  static constexpr bool NEEDS_DTOR = !::std::is_trivially_destructible_v<T>;

 public:
  constexpr Key() noexcept {}

  // The value, created by init() on first use; null once destroyed.
  template <class F>
  VESK_INLINE T* get(F&& init) {
    if (VESK_LIKELY(value_state_ == PRESENT)) return value();  // cleared before the value is destroyed
    return try_initialize(init);
  }
  // The value when it exists and is alive: no creation, no registration.
  T* peek() noexcept { return value_state_ == PRESENT ? value() : nullptr; }

 private:
  static constexpr u8 EMPTY = 0, INITIALISING = 1, PRESENT = 2;

  template <class F>
  VESK_COLD T* try_initialize(F& init) {
    if constexpr (NEEDS_DTOR) {
      if (dtor_state_ == 2) return nullptr;
      if (dtor_state_ == 0) {
        sys::unix::thread_local_dtor::register_dtor(this, &destroy_value);
        dtor_state_ = 1;
      }
    }
    // The value is built in place, so it need not be movable. An
    // initialiser that reaches its own key would build a second value on
    // top of the first: that is refused.
    if (value_state_ == INITIALISING) reentrant_initialisation();
    value_state_ = INITIALISING;
    struct Reset {  // an initialiser that panics leaves the key empty
      u8* state;
      ~Reset() {
        if (*state == INITIALISING) *state = EMPTY;
      }
    } reset{&value_state_};
    ::new (static_cast<void*>(slot_)) T(init());
    value_state_ = PRESENT;
    return value();
  }
  // Run by the C library at thread exit, whose frames cannot be unwound: a
  // panic escaping the value's destructor is caught here and ends the process
  // through the no-unwind abort.
  static void destroy_value(void* p) noexcept {
    core::any::DynAny payload;
    if (panicking::catch_call(&destroy_value_unguarded, p, &payload)) core::panicking::panic_no_unwind();
  }
  static void destroy_value_unguarded(void* p) {
    Key* k = static_cast<Key*>(p);
    // Code run by the destructor sees the key as gone.
    k->dtor_state_ = 2;
    if (k->value_state_ == PRESENT) {
      k->value_state_ = EMPTY;
      k->value()->~T();
    }
  }
  T* value() noexcept { return ::std::launder(reinterpret_cast<T*>(slot_)); }

  alignas(T) unsigned char slot_[sizeof(T)] = {};
  u8 value_state_ = EMPTY;
  u8 dtor_state_ = 0;
};

}  // namespace fast

// A thread-local key: runs functions on the calling thread's value.
template <class T>
class LocalKey {
 public:
  using Getter = T* (*)();  // the value (created on first use), or null once gone
  constexpr explicit LocalKey(Getter g) noexcept : inner_(g) {}

  // f(value), or AccessError while or after the value is destroyed.
  template <class F>
  auto try_with(F&& f) const -> core::Result<::std::invoke_result_t<F&, T&>, AccessError> {
    using R = ::std::invoke_result_t<F&, T&>;
    T* v = inner_();
    if (v == nullptr) return core::Err(AccessError{});
    if constexpr (::std::is_void_v<R>) {
      f(*v);
      return core::Ok();
    } else {
      return core::Ok(f(*v));
    }
  }
  // f(value); panics with "cannot access a Thread Local Storage value during
  // or after destruction" when the value is gone.
  template <class F>
  decltype(auto) with(F&& f, const core::Location& loc = VESK_CALLER) const {
    T* v = inner_();
    if (VESK_UNLIKELY(v == nullptr)) panic_access_error(loc);
    return f(*v);
  }

 private:
  Getter inner_;
};

}  // namespace vesk::std::thread::local

namespace vesk::std::thread {
using local::AccessError;
using local::LocalKey;
}  // namespace vesk::std::thread

// Declares, at namespace scope of one source file, the thread-local key NAME
// of type T whose value on each thread starts as the expression given.
#define VESK_THREAD_LOCAL(T, NAME, ...)                                                  \
  static T* vesk_tls_get_##NAME() {                                                      \
    static constinit thread_local ::vesk::std::thread::local::fast::Key<T> vesk_tls_key; \
    return vesk_tls_key.get([]() -> T { return __VA_ARGS__; });                          \
  }                                                                                      \
  static constexpr ::vesk::std::thread::local::LocalKey<T> NAME { &vesk_tls_get_##NAME }
