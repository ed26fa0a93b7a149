// A cell written once: the first get_or_init runs its initialiser, everybody
// else gets the stored value. A panicking initialiser leaves the cell empty
// and the next access tries again.
#pragma once

#include "vesk/std/sync/once.hpp"

namespace vesk::std::sync {

template <class T>
class OnceLock {
 public:
  constexpr OnceLock() noexcept {}
  OnceLock(const OnceLock&) = delete;
  OnceLock& operator=(const OnceLock&) = delete;
  ~OnceLock() {
    if (once_.is_completed()) value()->~T();
  }

  // The value, or null while not initialised.
  T* get() noexcept { return once_.is_completed() ? value() : nullptr; }
  const T* get() const noexcept { return once_.is_completed() ? value() : nullptr; }

  // The value, made by f() first if the cell is empty. Callable through a
  // const reference (an Arc's, a global's); the value is then shared, so
  // const.
  template <class F>
  requires ::std::is_invocable_r_v<T, F&>
  T& get_or_init(F&& f) {
    if (VESK_LIKELY(once_.is_completed())) return *value();
    initialize(f);
    return *value();
  }
  template <class F>
  requires ::std::is_invocable_r_v<T, F&>
  const T& get_or_init(F&& f) const {
    if (VESK_LIKELY(once_.is_completed())) return *value();
    initialize(f);
    return *value();
  }

  // Stores v if the cell is empty; otherwise gives v back as the error.
  core::Result<Unit, T> set(T v) const {
    bool stored = false;
    get_or_init([&]() -> T {
      stored = true;
      return ::std::move(v);
    });
    if (stored) return core::Ok();
    return core::Err(::std::move(v));
  }

  // Empties the cell, giving the value out.
  core::Option<T> take() {
    if (!once_.is_completed()) return core::None;
    core::Option<T> out = core::Some(::std::move(*value()));
    value()->~T();
    ::new (&once_) Once();
    return out;
  }

 private:
  template <class F>
  VESK_COLD void initialize(F& f) const {
    once_.call_once_force([&](OnceState&) { ::new (static_cast<void*>(slot_)) T(f()); });
  }
  T* value() const noexcept { return ::std::launder(reinterpret_cast<T*>(slot_)); }

  Once once_;
  // Mutable: the first get_or_init through a const reference writes it.
  alignas(T) mutable unsigned char slot_[sizeof(T)] = {};
};

}  // namespace vesk::std::sync
