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
}  // namespace poison

}  // namespace vesk::std::sync
