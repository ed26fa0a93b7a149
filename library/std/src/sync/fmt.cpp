// The text forms of the synchronization types.
#include "vesk/core/fmt/builders.hpp"
#include "vesk/std/sync/barrier.hpp"
#include "vesk/std/sync/condvar.hpp"
#include "vesk/std/sync/once.hpp"
#include "vesk/std/sync/poison.hpp"

namespace vesk::std::sync {

using core::fmt::DynDebug;
using core::fmt::Formatter;
using core::fmt::Result;

namespace {
// "<locked>", written as it is, without padding.
struct LockedPlaceholder {
  Result fmt_debug(Formatter& f) const { return f.write_str("<locked>"); }
};
}  // namespace

namespace poison {
// The display texts go through pad, so a width asked for by the caller applies to them, unlike the
// placeholder above.
Result fmt_poison_display(Formatter& f) { return f.pad("poisoned lock: another task failed inside"); }
// Only the formatter comes in, so whatever the error carries can't be printed; the non-exhaustive
// ending marks the omission.
Result fmt_poison_debug(Formatter& f) { return f.debug_struct("PoisonError").finish_non_exhaustive(); }
Result fmt_would_block_display(Formatter& f) { return f.pad("try_lock failed because the operation would block"); }
}  // namespace poison

namespace detail {
Result fmt_locked_placeholder(Formatter& f) { return LockedPlaceholder{}.fmt_debug(f); }

// A null data means the value can't be shown, and the placeholder takes its place. With name
// "Mutex" and poisoned false, that gives Mutex { data: <locked>, poisoned: false, .. }. The ending
// stays non-exhaustive in both cases.
Result fmt_lock_debug(Formatter& f, core::str name, const DynDebug* data, bool poisoned) {
  LockedPlaceholder placeholder;
  auto d = f.debug_struct(name);
  if (data != nullptr)
    d.field("data", *data);
  else
    d.field("data", placeholder);
  d.field("poisoned", poisoned);
  return d.finish_non_exhaustive();
}
}  // namespace detail

Result WaitTimeoutResult::fmt_debug(Formatter& f) const {
  return f.debug_tuple_field1_finish("WaitTimeoutResult", DynDebug::of(timed_out_));
}
// Prints the name and the omission mark without reading any state, so formatting takes no lock and
// can't disturb waiters.
Result Condvar::fmt_debug(Formatter& f) const { return f.debug_struct("Condvar").finish_non_exhaustive(); }
Result Once::fmt_debug(Formatter& f) const { return f.debug_struct("Once").finish_non_exhaustive(); }
// The flag is the whole state shown, so the ending is exhaustive: OnceState { poisoned: false }.
Result OnceState::fmt_debug(Formatter& f) const {
  return f.debug_struct_field1_finish("OnceState", "poisoned", DynDebug::of(poisoned_));
}
Result Barrier::fmt_debug(Formatter& f) const { return f.debug_struct("Barrier").finish_non_exhaustive(); }
Result BarrierWaitResult::fmt_debug(Formatter& f) const {
  return f.debug_struct_field1_finish("BarrierWaitResult", "is_leader", DynDebug::of(is_leader_));
}

}  // namespace vesk::std::sync
