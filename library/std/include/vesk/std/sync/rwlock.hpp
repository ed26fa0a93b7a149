// The reader-writer lock over a value, with poisoning. Any number of readers
// or one writer; a waiting writer keeps new readers out. Only a write guard
// dropped during a panic poisons the lock.
#pragma once

#include "vesk/std/sync/mutex.hpp"
#include "vesk/std/sys/unix/locks/futex_rwlock.hpp"

namespace vesk::std::sync {

// Takes the inner lock first, then builds a guard and reads the poison flag, so poisoning decides
// only how the guard is wrapped, not whether the lock is taken. Guards hold a raw pointer to the
// lock and give it back from their destructors, so the lock must outlive them and stay at its
// address. A write guard also carries the panic state recorded at acquisition, which it hands to
// the flag on release.
template <class T>
class RwLockReadGuard;
template <class T>
class RwLockWriteGuard;

template <class T>
class RwLock {
 public:
  constexpr RwLock() requires ::std::is_default_constructible_v<T> : data_() {}
  constexpr explicit RwLock(T value) : data_(::std::move(value)) {}
  RwLock(const RwLock&) = delete;  // a lock is shared, never copied: take it by reference or through an Arc
  RwLock& operator=(const RwLock&) = delete;

  LockResult<RwLockReadGuard<T>> read() const {
    inner_.read();
    return poison::map_result(poison_.get(), RwLockReadGuard<T>(this));
  }
  TryLockResult<RwLockReadGuard<T>> try_read() const {
    if (!inner_.try_read()) return core::Err(TryLockError<RwLockReadGuard<T>>::would_block());
    return poison::map_try_result(poison_.get(), RwLockReadGuard<T>(this));
  }
  LockResult<RwLockWriteGuard<T>> write() const {
    inner_.write();
    return poison::map_result(poison_.get(), RwLockWriteGuard<T>(this));
  }
  TryLockResult<RwLockWriteGuard<T>> try_write() const {
    if (!inner_.try_write()) return core::Err(TryLockError<RwLockWriteGuard<T>>::would_block());
    return poison::map_try_result(poison_.get(), RwLockWriteGuard<T>(this));
  }

  bool is_poisoned() const noexcept { return poison_.get(); }
  void clear_poison() const noexcept { poison_.clear(); }
  LockResult<T*> get_mut() { return poison::map_result(poison_.get(), &data_); }
  LockResult<T> into_inner() && { return poison::map_result(poison_.get(), ::std::move(data_)); }

  // RwLock { data: .., poisoned: .., .. }, "<locked>" while a writer holds it.
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const requires core::fmt::HasDebug<T> {
    if (inner_.try_read()) {
      core::fmt::DynDebug d = core::fmt::DynDebug::of(data_);
      struct Unlock {
        const RwLock* l;
        ~Unlock() { l->inner_.read_unlock(); }
      } unlock{this};
      return detail::fmt_lock_debug(f, "RwLock", &d, poison_.get());
    }
    return detail::fmt_lock_debug(f, "RwLock", nullptr, poison_.get());
  }

 private:
  friend class RwLockReadGuard<T>;
  friend class RwLockWriteGuard<T>;
  friend class poison::ExclusiveGuard<RwLock>;
  void unlock_exclusive() const noexcept { inner_.write_unlock(); }
  // Mutable, as in Mutex: the guards are the way to the value.
  mutable sys::unix::locks::futex_rwlock::RwLock inner_;
  mutable poison::Flag poison_;
  mutable T data_;
};

// Shared access; never poisons.
template <class T>
class [[nodiscard]] RwLockReadGuard {
 public:
  RwLockReadGuard(RwLockReadGuard&& o) noexcept : lock_(o.lock_) { o.lock_ = nullptr; }
  RwLockReadGuard& operator=(RwLockReadGuard&& o) noexcept {
    if (this != &o) {
      // Gives up the lock held so far before its pointer is overwritten; otherwise it would stay
      // read-locked.
      release();
      lock_ = o.lock_;
      o.lock_ = nullptr;
    }
    return *this;
  }
  ~RwLockReadGuard() { release(); }
  const T& operator*() const noexcept { return lock_->data_; }
  const T* operator->() const noexcept { return &lock_->data_; }
  const T* get() const noexcept { return &lock_->data_; }

 private:
  friend class RwLock<T>;
  explicit RwLockReadGuard(const RwLock<T>* l) noexcept : lock_(l) {}
  void release() noexcept {
    if (lock_ != nullptr) {
      lock_->inner_.read_unlock();
      lock_ = nullptr;
    }
  }
  const RwLock<T>* lock_;
};

// Exclusive access; poisons the lock when dropped by a thread that started
// panicking while it held it.
template <class T>
class [[nodiscard]] RwLockWriteGuard : public poison::ExclusiveGuard<RwLock<T>> {
 public:
  RwLockWriteGuard(RwLockWriteGuard&&) noexcept = default;
  RwLockWriteGuard& operator=(RwLockWriteGuard&&) noexcept = default;
  T& operator*() const noexcept { return this->lock_->data_; }
  T* operator->() const noexcept { return &this->lock_->data_; }
  T* get() const noexcept { return &this->lock_->data_; }

 private:
  friend class RwLock<T>;
  explicit RwLockWriteGuard(const RwLock<T>* l) noexcept : poison::ExclusiveGuard<RwLock<T>>(l) {}
};

}  // namespace vesk::std::sync
