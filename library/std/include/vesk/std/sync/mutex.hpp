// The mutual-exclusion lock over a value, with poisoning. Zero-initialised
// apart from the value, so a Mutex with a constant value is a constinit global.
#pragma once

#include "vesk/std/sync/poison.hpp"
#include "vesk/std/sys/unix/locks/futex_mutex.hpp"

namespace vesk::std::sync {

template <class T>
class MutexGuard;
class Condvar;

namespace detail {
VESK_API core::fmt::Result fmt_locked_placeholder(core::fmt::Formatter& f);
VESK_API core::fmt::Result fmt_lock_debug(core::fmt::Formatter& f, core::str name, const core::fmt::DynDebug* data,
                                          bool poisoned);
}  // namespace detail

template <class T>
class Mutex {
 public:
  constexpr Mutex() requires ::std::is_default_constructible_v<T> : data_() {}
  constexpr explicit Mutex(T value) : data_(::std::move(value)) {}
  Mutex(const Mutex&) = delete;  // a lock is shared, never copied: take it by reference or through an Arc
  Mutex& operator=(const Mutex&) = delete;

  // Blocks until the lock is free. A poisoned lock still locks; the guard
  // then comes inside a PoisonError. Callable through a const reference (an
  // Arc's, a global's): the lock is what makes shared access to the value
  // safe, so the guard gives non-const access.
  LockResult<MutexGuard<T>> lock() const {
    inner_.lock();
    return poison::map_result(poison_.get(), MutexGuard<T>(this));
  }
  // Never blocks: the guard, or why not (poisoned, with the guard; would block).
  TryLockResult<MutexGuard<T>> try_lock() const {
    if (!inner_.try_lock()) return core::Err(TryLockError<MutexGuard<T>>::would_block());
    return poison::map_try_result(poison_.get(), MutexGuard<T>(this));
  }

  bool is_poisoned() const noexcept { return poison_.get(); }
  void clear_poison() const noexcept { poison_.clear(); }

  // The value, with no locking: exclusive access to the mutex proves that
  // nobody holds it.
  LockResult<T*> get_mut() { return poison::map_result(poison_.get(), &data_); }
  LockResult<T> into_inner() && { return poison::map_result(poison_.get(), ::std::move(data_)); }

  // Mutex { data: .., poisoned: .., .. }, with "<locked>" for the data while
  // another guard holds it.
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const requires core::fmt::HasDebug<T> {
    if (inner_.try_lock()) {
      core::fmt::DynDebug d = core::fmt::DynDebug::of(data_);
      struct Unlock {
        const Mutex* m;
        ~Unlock() { m->inner_.unlock(); }
      } unlock{this};
      return detail::fmt_lock_debug(f, "Mutex", &d, poison_.get());
    }
    return detail::fmt_lock_debug(f, "Mutex", nullptr, poison_.get());
  }

 private:
  friend class MutexGuard<T>;
  friend class poison::ExclusiveGuard<Mutex>;
  friend class Condvar;
  void unlock_exclusive() const noexcept { inner_.unlock(); }
  // Mutable: locking is a const operation, and a locked value is the
  // guard's to change.
  mutable sys::unix::locks::futex_mutex::Mutex inner_;
  mutable poison::Flag poison_;
  mutable T data_;
};

// Exclusive access to the value while it lives; unlocks when destroyed.
template <class T>
class [[nodiscard]] MutexGuard : public poison::ExclusiveGuard<Mutex<T>> {
 public:
  MutexGuard(MutexGuard&&) noexcept = default;
  MutexGuard& operator=(MutexGuard&&) noexcept = default;

  T& operator*() const noexcept { return this->lock_->data_; }
  T* operator->() const noexcept { return &this->lock_->data_; }
  T* get() const noexcept { return &this->lock_->data_; }

 private:
  friend class Mutex<T>;
  friend class Condvar;
  explicit MutexGuard(const Mutex<T>* m) noexcept : poison::ExclusiveGuard<Mutex<T>>(m) {}
};

}  // namespace vesk::std::sync
