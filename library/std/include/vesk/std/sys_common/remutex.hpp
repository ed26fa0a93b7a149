// The re-entrant mutex: a thread that owns it may lock it again. It hands out
// shared access only (the standard output and error streams use it).
// Platform layout, not API: public types of the system layer hold these values
// by value, so their layout is visible here. Programs must not use them; the
// implementations live under library/std/src/sys_common/.
#pragma once

#include <atomic>

#include "vesk/core/panicking.hpp"
#include "vesk/std/sys/unix/locks/futex_mutex.hpp"

namespace vesk::std::sys_common::remutex {

// The calling thread's identity: the address of a thread-local variable
// without a destructor. Non-zero, unique among running threads, and valid
// while the thread's other thread-local values are being destroyed.
VESK_API usize current_thread_unique_ptr() noexcept;

template <class T>
class ReentrantMutexGuard;

template <class T>
class ReentrantMutex {
 public:
  constexpr ReentrantMutex() requires ::std::is_default_constructible_v<T> : owner_(0), lock_count_(0), data_() {}
  constexpr explicit ReentrantMutex(T value) : owner_(0), lock_count_(0), data_(::std::move(value)) {}
  ReentrantMutex(const ReentrantMutex&) = delete;
  ReentrantMutex& operator=(const ReentrantMutex&) = delete;

  // Blocks unless the calling thread already owns the mutex. Panics with
  // "lock count overflow in reentrant mutex" past 2^32 - 1 nested guards.
  ReentrantMutexGuard<T> lock() const {
    usize this_thread = current_thread_unique_ptr();
    VESK_BENIGN_RACE(&owner_);  // only the owner can find itself there
    if (owner_.load(::std::memory_order_relaxed) == this_thread) {
      increment_lock_count();
    } else {
      mutex_.lock();
      owner_.store(this_thread, ::std::memory_order_relaxed);
      lock_count_ = 1;
    }
    return ReentrantMutexGuard<T>(this);
  }
  // As lock, but None instead of blocking when another thread owns it.
  core::Option<ReentrantMutexGuard<T>> try_lock() const {
    usize this_thread = current_thread_unique_ptr();
    VESK_BENIGN_RACE(&owner_);  // only the owner can find itself there
    if (owner_.load(::std::memory_order_relaxed) == this_thread) {
      increment_lock_count();
    } else if (mutex_.try_lock()) {
      owner_.store(this_thread, ::std::memory_order_relaxed);
      lock_count_ = 1;
    } else {
      return core::None;
    }
    return core::Some(ReentrantMutexGuard<T>(this));
  }

  // The owner's number of live guards (only the owner may ask). Setting it
  // is for tests of the overflow check, which would otherwise need four
  // billion guards.
  u32 lock_count() const noexcept { return lock_count_; }
  void set_lock_count_for_tests(u32 n) noexcept { lock_count_ = n; }

 private:
  friend class ReentrantMutexGuard<T>;
  void increment_lock_count() const {
    if (VESK_UNLIKELY(lock_count_ == ~u32(0))) core::panicking::panic("lock count overflow in reentrant mutex");
    ++lock_count_;
  }
  void unlock() const noexcept {
    if (--lock_count_ == 0) {
      owner_.store(0, ::std::memory_order_relaxed);
      mutex_.unlock();
    }
  }

  // Mutable: locking a shared (const) mutex is what it is for; the value
  // itself is only ever handed out const.
  mutable ::std::atomic<usize> owner_;
  mutable sys::unix::locks::futex_mutex::Mutex mutex_;
  mutable u32 lock_count_;
  T data_;
};

template <class T>
class [[nodiscard]] ReentrantMutexGuard {
 public:
  ReentrantMutexGuard(ReentrantMutexGuard&& o) noexcept : lock_(o.lock_) { o.lock_ = nullptr; }
  ReentrantMutexGuard& operator=(ReentrantMutexGuard&&) = delete;
  ~ReentrantMutexGuard() {
    if (lock_ != nullptr) lock_->unlock();
  }
  const T& operator*() const noexcept { return lock_->data_; }
  const T* operator->() const noexcept { return &lock_->data_; }

 private:
  friend class ReentrantMutex<T>;
  explicit ReentrantMutexGuard(const ReentrantMutex<T>* l) noexcept : lock_(l) {}
  const ReentrantMutex<T>* lock_;
};

}  // namespace vesk::std::sys_common::remutex

namespace vesk::std::sys_common {
using remutex::ReentrantMutex;
using remutex::ReentrantMutexGuard;
}  // namespace vesk::std::sys_common
