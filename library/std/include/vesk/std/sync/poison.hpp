// Lock poisoning: a lock whose guard was dropped while its thread panicked
// remembers it, and every later acquisition hands its guard out wrapped in a
// PoisonError, so the caller decides whether the data can still be trusted.
#pragma once

#include <atomic>

#include "vesk/core/fmt/mod.hpp"
#include "vesk/std/panicking.hpp"

namespace vesk::std::sync {

namespace poison {

// Whether the acquiring thread was already panicking when it took the lock.
struct Guard {
  bool panicking;
};

class Flag {
 public:
  constexpr Flag() noexcept : failed_(false) {}

  Guard guard() const noexcept { return Guard{std::panicking::panicking()}; }
  // On releasing a mutex or write guard: a thread that started panicking
  // while it held the lock poisons it.
  void done(const Guard& g) noexcept {
    if (!g.panicking && std::panicking::panicking()) failed_.store(true, ::std::memory_order_relaxed);
  }
  bool get() const noexcept { return failed_.load(::std::memory_order_relaxed); }
  void clear() noexcept { failed_.store(false, ::std::memory_order_relaxed); }

 private:
  ::std::atomic<bool> failed_;
};

VESK_API core::fmt::Result fmt_poison_display(core::fmt::Formatter& f);
VESK_API core::fmt::Result fmt_poison_debug(core::fmt::Formatter& f);
VESK_API core::fmt::Result fmt_would_block_display(core::fmt::Formatter& f);

}  // namespace poison

// The guard (or value) that the operation would have produced, from a lock
// that is poisoned. The data stays reachable through it.
template <class G>
class PoisonError {
 public:
  explicit PoisonError(G guard) : guard_(::std::move(guard)) {}

  G into_inner() && { return ::std::move(guard_); }
  G& get_mut() noexcept { return guard_; }
  const G& get_ref() const noexcept { return guard_; }

  // "poisoned lock: another task failed inside"
  core::fmt::Result fmt_display(core::fmt::Formatter& f) const { return poison::fmt_poison_display(f); }
  // A structure with no fields in the non-exhaustive form: the guard is
  // never shown.
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const { return poison::fmt_poison_debug(f); }

 private:
  G guard_;
};

// Why a try-lock failed: the lock is poisoned (with the guard), or it is held.
template <class G>
class TryLockError {
 public:
  static TryLockError would_block() { return TryLockError(); }
  TryLockError(PoisonError<G> p) : poisoned_(core::Some(::std::move(p))) {}

  bool is_would_block() const noexcept { return poisoned_.is_none(); }
  bool is_poisoned() const noexcept { return poisoned_.is_some(); }
  // The poisoned case; the caller has checked is_poisoned().
  PoisonError<G> into_poisoned() && { return ::std::move(poisoned_.unwrap_unchecked()); }

  core::fmt::Result fmt_display(core::fmt::Formatter& f) const {
    return is_poisoned() ? poison::fmt_poison_display(f) : poison::fmt_would_block_display(f);
  }
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const {
    return f.write_str(is_poisoned() ? core::str("Poisoned(..)") : core::str("WouldBlock"));
  }

 private:
  TryLockError() = default;
  core::Option<PoisonError<G>> poisoned_;
};

template <class G>
using LockResult = core::Result<G, PoisonError<G>>;
template <class G>
using TryLockResult = core::Result<G, TryLockError<G>>;

namespace poison {
template <class G>
LockResult<G> map_result(bool poisoned, G guard) {
  if (VESK_UNLIKELY(poisoned)) return core::Err(PoisonError<G>(::std::move(guard)));
  return core::Ok(::std::move(guard));
}
// The same for a try-lock that took the lock.
template <class G>
TryLockResult<G> map_try_result(bool poisoned, G guard) {
  if (VESK_UNLIKELY(poisoned)) return core::Err(TryLockError<G>(PoisonError<G>(::std::move(guard))));
  return core::Ok(::std::move(guard));
}

// What the guards with exclusive access (Mutex's, RwLock's for writing)
// share: the lock they hold and whether their thread was already panicking
// when it took it. Releasing poisons the lock when the thread has started
// panicking since, then unlocks it through the lock's unlock_exclusive();
// moving leaves the source empty. L names this class a friend.
template <class L>
class ExclusiveGuard {
 public:
  ExclusiveGuard(ExclusiveGuard&& o) noexcept : lock_(o.lock_), poison_(o.poison_) { o.lock_ = nullptr; }
  ExclusiveGuard& operator=(ExclusiveGuard&& o) noexcept {
    if (this != &o) {
      release();
      lock_ = o.lock_;
      poison_ = o.poison_;
      o.lock_ = nullptr;
    }
    return *this;
  }
  ExclusiveGuard(const ExclusiveGuard&) = delete;
  ~ExclusiveGuard() { release(); }

 protected:
  explicit ExclusiveGuard(const L* l) noexcept : lock_(l), poison_(l->poison_.guard()) {}
  void release() noexcept {
    if (lock_ != nullptr) {
      lock_->poison_.done(poison_);
      lock_->unlock_exclusive();
      lock_ = nullptr;
    }
  }
  const L* lock_;
  Guard poison_;
};
}  // namespace poison

}  // namespace vesk::std::sync
