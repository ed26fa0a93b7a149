// Bookkeeping of scoped threads: how many are still running, whether one of
// them panicked unobserved, and the wake-up of the scope's own thread.
#include <limits>

#include "thread/inner.hpp"
#include "vesk/core/fmt/builders.hpp"
#include "vesk/core/panicking.hpp"
#include "vesk/std/thread/mod.hpp"

namespace vesk::std::thread::scoped {

void ScopeData::increment_num_running_threads(const core::Location& loc) const {
  usize old = num_running_threads.fetch_add(1, ::std::memory_order_relaxed);
  if (old > usize(::std::numeric_limits<isize>::max())) {
    num_running_threads.fetch_sub(1, ::std::memory_order_relaxed);
    core::panicking::panic("too many running threads in thread scope", loc);
  }
}

void ScopeData::decrement_num_running_threads(bool panicked) const noexcept {
  if (panicked) a_thread_panicked.store(true, ::std::memory_order_relaxed);
  if (num_running_threads.fetch_sub(1, ::std::memory_order_release) == 1) main_thread.unpark();
}

::vesk::alloc::Arc<ScopeData> new_scope_data() { return ::vesk::alloc::Arc<ScopeData>::make(current()); }

void wait_for_scope(const ScopeData& data) {
  // The scope's thread is the one waiting here, and the scope already holds
  // its handle: its parker is parked directly, without looking the thread up
  // again on every round (thread::park would, and take and give back a
  // reference each time). Every wake-up is re-checked: the token may be left
  // from an earlier unpark, and parking may return spuriously. Parking
  // cannot panic, so nothing here can unwind half-way.
  sys::unix::thread_parking::Parker& parker = data.main_thread.inner()->parker;
  while (data.num_running_threads.load(::std::memory_order_acquire) != 0) parker.park();
}

void scoped_thread_panicked(const core::Location& loc) { core::panicking::panic("a scoped thread panicked", loc); }

core::fmt::Result Scope::fmt_debug(core::fmt::Formatter& f) const {
  usize running = data_->num_running_threads.load(::std::memory_order_relaxed);
  bool panicked = data_->a_thread_panicked.load(::std::memory_order_relaxed);
  return f.debug_struct("Scope")
      .field("num_running_threads", running)
      .field("a_thread_panicked", panicked)
      .field("main_thread", data_->main_thread)
      .finish_non_exhaustive();
}

}  // namespace vesk::std::thread::scoped
