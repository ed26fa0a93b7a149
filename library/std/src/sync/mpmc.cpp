// The channels' waiting contexts and the text forms of their vocabulary.
#include "vesk/core/fmt/builders.hpp"
#include "vesk/std/sync/mpmc/mod.hpp"
#include "thread/arc_slot.hpp"
#include "vesk/std/thread/local.hpp"

namespace vesk::std::sync::mpmc {

using core::fmt::DynDebug;
using core::fmt::Formatter;
using core::fmt::Result;

namespace waker {
namespace {
// Its address is what counts, not its value: each running thread has its own copy, so addresses
// tell live threads apart without a counter. An address may come round again once its thread has
// ended.
constinit thread_local u8 DUMMY = 0;
}
usize current_thread_id() noexcept { return reinterpret_cast<usize>(&DUMMY); }
}  // namespace waker

namespace utils {
void Backoff::spin_heavy() noexcept {
  // The wait grows with each call: at step 3 it is 1 << 3 = 8 pauses. Once step_ is past
  // SPIN_LIMIT the thread yields the processor instead of burning it.
  if (step_ <= SPIN_LIMIT) {
    for (u32 i = 0; i < (u32(1) << step_); ++i) __builtin_ia32_pause();
  } else {
    thread::yield_now();
  }
  ++step_;
}
}  // namespace utils

namespace array {
Result ArrayToken::fmt_debug(Formatter& f) const {
  return f.debug_struct_field2_finish("ArrayToken", "slot", DynDebug::of(slot), "stamp", DynDebug::of(stamp));
}
}  // namespace array

namespace list {
Result ListToken::fmt_debug(Formatter& f) const {
  return f.debug_struct_field2_finish("ListToken", "block", DynDebug::of(block), "offset", DynDebug::of(offset));
}
}  // namespace list

namespace zero {
Result ZeroToken::fmt_debug(Formatter& f) const {
  return core::fmt::Debug<usize>::fmt(reinterpret_cast<usize>(packet), f);
}
}  // namespace zero

namespace select {
Result Operation::fmt_debug(Formatter& f) const { return f.debug_tuple_field1_finish("Operation", DynDebug::of(v_)); }

Result Selected::fmt_debug(Formatter& f) const {
  switch (v_) {
    case 0:
      return f.write_str("Waiting");
    case 1:
      return f.write_str("Aborted");
    case 2:
      return f.write_str("Disconnected");
    // Other words belong to operations, so an Operation holding 0, 1 or 2 would read as a state.
    // The name prints twice: the word 4096 gives Operation(Operation(4096)).
    default: {
      Operation o(v_);
      return f.debug_tuple_field1_finish("Operation", DynDebug::of(o));
    }
  }
}

Result Token::fmt_debug(Formatter& f) const {
  return f.debug_struct_field3_finish("Token", "array", DynDebug::of(array), "list", DynDebug::of(list), "zero",
                                      DynDebug::of(zero));
}
}  // namespace select

namespace context {

namespace {
// The thread's cached context: taken out while in use, so a nested wait
// makes its own. One word of the thread's static storage.
constinit thread_local thread::local::ArcSlot<Inner> CACHED;
}  // namespace

Context Context::new_(const core::Location& loc) {
  thread::Thread t = thread::current(loc);
  return Context(::vesk::alloc::Arc<Inner>::make(::std::move(t), waker::current_thread_id()));
}

// An error from the slot and an empty slot both end as None. On success the reference moves out,
// leaving the slot empty until put_back.
core::Option<Context> Context::take_cached() noexcept {
  auto taken = CACHED.take();
  if (taken.is_err() || taken.unwrap_unchecked().is_none()) return core::None;
  return core::Some(Context(::std::move(taken.unwrap_unchecked().unwrap_unchecked())));
}

// cx is taken by value, so the early return drops its reference.
void Context::put_back(Context cx) noexcept {
  if (!CACHED.is_vacant()) return;  // gone, or a nested one already went back
  (void)CACHED.replace(core::Some(::std::move(cx.inner_)));
}

select::Selected Context::wait_until(core::Option<time::Instant> deadline) const {
  for (;;) {
    // Read again after each wake, since park may return with no selection made.
    select::Selected s = selected();
    if (!s.is_waiting()) return s;
    if (deadline.is_some()) {
      time::Instant now = time::Instant::now();
      const time::Instant& d = deadline.unwrap_unchecked();
      if (now < d) {
        thread::park_timeout(d - now);
      } else {
        // Another thread may have selected since the read above. try_select then fails and hands
        // back the selection that won, which is returned so that a completed operation is not
        // reported as aborted.
        auto r = try_select(select::Selected::aborted());
        return r.is_ok() ? select::Selected::aborted() : r.unwrap_err_unchecked();
      }
    } else {
      thread::park();
    }
  }
}

Result Inner::fmt_debug(Formatter& f) const {
  // Separate relaxed loads will do for a printout, but the two values may come from different
  // moments.
  usize sel = select.load(::std::memory_order_relaxed);
  void* pk = packet.load(::std::memory_order_relaxed);
  return f.debug_struct_field4_finish("Inner", "select", DynDebug::of(sel), "packet", DynDebug::of(pk), "thread",
                                      DynDebug::of(thread), "thread_id", DynDebug::of(thread_id));
}

Result Context::fmt_debug(Formatter& f) const {
  return f.debug_struct_field1_finish("Context", "inner", DynDebug::of(*inner_));
}

}  // namespace context

}  // namespace vesk::std::sync::mpmc
