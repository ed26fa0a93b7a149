// The text forms of the synchronization types.
#include "vesk/std/sync/barrier.hpp"
#include "vesk/std/sync/condvar.hpp"
#include "vesk/std/sync/once.hpp"
#include "vesk/std/sync/poison.hpp"

namespace vesk::std::sync {

using core::fmt::Formatter;
using core::fmt::Result;

namespace {
// A structure shown with no fields, in the non-exhaustive form.
Result opaque(Formatter& f, core::str name) {
  if (f.write_str(name).is_err()) return core::fmt::error();
  return f.write_str(" { .. }");
}
Result bool_field(Formatter& f, core::str name, core::str field, bool v) {
  if (f.write_str(name).is_err() || f.write_str(" { ").is_err() || f.write_str(field).is_err() ||
      f.write_str(": ").is_err() || core::fmt::Debug<bool>::fmt(v, f).is_err())
    return core::fmt::error();
  return f.write_str(" }");
}
}  // namespace

namespace poison {
Result fmt_poison_display(Formatter& f) { return f.pad("poisoned lock: another task failed inside"); }
Result fmt_poison_debug(Formatter& f) { return opaque(f, "PoisonError"); }
Result fmt_would_block_display(Formatter& f) { return f.pad("try_lock failed because the operation would block"); }
}  // namespace poison

namespace detail {
// The stand-in for data that another guard holds: written as it is.
Result fmt_locked_placeholder(Formatter& f) { return f.write_str("<locked>"); }

Result fmt_lock_debug(Formatter& f, core::str name, const core::fmt::DynDebug* data, bool poisoned) {
  if (f.write_str(name).is_err() || f.write_str(" { data: ").is_err()) return core::fmt::error();
  Result r = data != nullptr ? data->format(f) : fmt_locked_placeholder(f);
  if (r.is_err() || f.write_str(", poisoned: ").is_err() || core::fmt::Debug<bool>::fmt(poisoned, f).is_err())
    return core::fmt::error();
  return f.write_str(", .. }");
}
}  // namespace detail

Result WaitTimeoutResult::fmt_debug(Formatter& f) const {
  if (f.write_str("WaitTimeoutResult(").is_err() || core::fmt::Debug<bool>::fmt(timed_out_, f).is_err())
    return core::fmt::error();
  return f.write_str(")");
}
Result Condvar::fmt_debug(Formatter& f) const { return opaque(f, "Condvar"); }
Result Once::fmt_debug(Formatter& f) const { return opaque(f, "Once"); }
Result OnceState::fmt_debug(Formatter& f) const { return bool_field(f, "OnceState", "poisoned", poisoned_); }
Result Barrier::fmt_debug(Formatter& f) const { return opaque(f, "Barrier"); }
Result BarrierWaitResult::fmt_debug(Formatter& f) const {
  return bool_field(f, "BarrierWaitResult", "is_leader", is_leader_);
}

}  // namespace vesk::std::sync
