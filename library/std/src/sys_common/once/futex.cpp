#include "sys/unix/futex.hpp"
#include "vesk/core/panicking.hpp"
#include "vesk/std/sync/once.hpp"

namespace vesk::std::sys_common::once::futex {

namespace {
namespace fx = sys::unix::futex;

// Stores its state into the word when destroyed, on a normal return and on
// unwinding alike, and wakes the waiters if there are any. It starts out
// storing POISONED: only an initialiser that returns makes it COMPLETE.
struct CompletionGuard {
  ::std::atomic<u32>* state;
  u32 set_state_on_drop_to;
  ~CompletionGuard() {
    if (state->exchange(set_state_on_drop_to, ::std::memory_order_acq_rel) == QUEUED) fx::futex_wake_all(state);
  }
};
}  // namespace

// Tests in the order of their likelihood rather than a switch, which the
// compiler makes into a jump table: every program's first print would fault
// in that table's page of constants.
VESK_HOT void Once::call(bool ignore_poisoning, sync::detail::InitFn init) {
  u32 state = state_.load(::std::memory_order_acquire);
  for (;;) {
    if (state == COMPLETE) return;
    if (state == INCOMPLETE || state == POISONED) {
      if (state == POISONED && !ignore_poisoning) core::panicking::panic("Once instance has previously been poisoned");
      if (!state_.compare_exchange_weak(state, RUNNING, ::std::memory_order_acquire, ::std::memory_order_acquire))
        continue;
      CompletionGuard guard{&state_, POISONED};
      sync::OnceState once_state(state == POISONED, COMPLETE);
      init.call(init.data, once_state);
      guard.set_state_on_drop_to = once_state.set_state_to();
      return;
    }
    if (state == RUNNING) {
      if (!state_.compare_exchange_weak(state, QUEUED, ::std::memory_order_relaxed, ::std::memory_order_acquire))
        continue;
      state = QUEUED;
    }
    if (state != QUEUED)
      core::panicking::panic("internal error: entered unreachable code: state is never set to invalid values");
    fx::futex_wait(&state_, QUEUED);
    state = state_.load(::std::memory_order_acquire);
  }
}

}  // namespace vesk::std::sys_common::once::futex
