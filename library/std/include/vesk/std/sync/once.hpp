// One-time initialisation on one 32-bit futex word:
//   0 incomplete, 1 poisoned (an initialiser panicked), 2 running,
//   3 running with waiters, 4 complete.
// The completed check is one acquire load, inline.
#pragma once

#include <atomic>

#include "vesk/core/fmt/mod.hpp"

namespace vesk::std::sync {

// What an initialiser is told: whether an earlier initialiser panicked.
class OnceState {
 public:
  constexpr OnceState(bool poisoned, u32 set_state_to) noexcept : poisoned_(poisoned), set_state_to_(set_state_to) {}
  bool is_poisoned() const noexcept { return poisoned_; }
  // The state that the Once takes when this run ends normally.
  u32 set_state_to() const noexcept { return set_state_to_; }
  // Makes a normal end of this run leave the Once poisoned (one-time cells
  // whose initialiser gave up use it).
  void poison() noexcept { set_state_to_ = 1; }
  // OnceState { poisoned: .. }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  bool poisoned_;
  u32 set_state_to_;
};

namespace detail {
// A borrowed initialiser: a function and its data.
struct InitFn {
  void* data;
  void (*call)(void*, OnceState&);
};
}  // namespace detail

}  // namespace vesk::std::sync

namespace vesk::std::sys_common::once::futex {

inline constexpr u32 INCOMPLETE = 0;
inline constexpr u32 POISONED = 1;
inline constexpr u32 RUNNING = 2;
inline constexpr u32 QUEUED = 3;
inline constexpr u32 COMPLETE = 4;

class Once {
 public:
  constexpr Once() noexcept : state_(INCOMPLETE) {}
  Once(const Once&) = delete;
  Once& operator=(const Once&) = delete;

  bool is_completed() const noexcept { return state_.load(::std::memory_order_acquire) == COMPLETE; }
  // Runs init unless the Once is complete; a poisoned Once panics unless
  // ignore_poisoning. Waits while another thread runs its initialiser.
  VESK_API void call(bool ignore_poisoning, sync::detail::InitFn init);

  ::std::atomic<u32> state_;
};

}  // namespace vesk::std::sys_common::once::futex

namespace vesk::std::sync {

class Once {
 public:
  constexpr Once() noexcept = default;
  Once(const Once&) = delete;
  Once& operator=(const Once&) = delete;

  // Runs f() once in the life of this Once. Panics with "Once instance has
  // previously been poisoned" if an earlier f panicked.
  template <class F>
  requires ::std::is_invocable_v<F&>
  void call_once(F&& f) const {
    if (VESK_LIKELY(inner_.is_completed())) return;
    auto run = [](void* p, OnceState&) { (*static_cast<::std::remove_reference_t<F>*>(p))(); };
    inner_.call(false, detail::InitFn{const_cast<void*>(static_cast<const void*>(&f)), run});
  }
  // Like call_once, but also runs after a panicked initialiser; f(state)
  // learns that through state.is_poisoned().
  template <class F>
  requires ::std::is_invocable_v<F&, OnceState&>
  void call_once_force(F&& f) const {
    if (VESK_LIKELY(inner_.is_completed())) return;
    auto run = [](void* p, OnceState& s) { (*static_cast<::std::remove_reference_t<F>*>(p))(s); };
    inner_.call(true, detail::InitFn{const_cast<void*>(static_cast<const void*>(&f)), run});
  }

  bool is_completed() const noexcept { return inner_.is_completed(); }
  // "Once { .. }"
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  // Mutable: running the initialiser once is what a shared Once is for.
  mutable sys_common::once::futex::Once inner_;
};

}  // namespace vesk::std::sync
