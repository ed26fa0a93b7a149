// Instant and SystemTime: the shifting operators and the text forms.
#include "vesk/std/time.hpp"

#include "vesk/core/panicking.hpp"

namespace vesk::std::time {

namespace fmt = core::fmt;

// Shared by Instant and SystemTime, so the text says "instant" for both.
static constexpr core::str ADD_OVERFLOW = "overflow when adding duration to instant";
static constexpr core::str SUB_OVERFLOW = "overflow when subtracting duration from instant";

// The panicking form of checked_add(), which gives None when the sum cannot be represented.
// Reporting loc blames the caller's line. Code that must survive an overflow should call
// checked_add() itself.
Instant Instant::add(Duration d, const core::Location& loc) const {
  core::Option<Instant> r = checked_add(d);
  if (VESK_UNLIKELY(r.is_none())) core::panicking::panic(ADD_OVERFLOW, loc);
  return r.unwrap_unchecked();
}
Instant Instant::sub(Duration d, const core::Location& loc) const {
  core::Option<Instant> r = checked_sub(d);
  // This test is what makes the unchecked unwrap below valid: past it, r holds a value.
  if (VESK_UNLIKELY(r.is_none())) core::panicking::panic(SUB_OVERFLOW, loc);
  return r.unwrap_unchecked();
}
SystemTime SystemTime::add(Duration d, const core::Location& loc) const {
  core::Option<SystemTime> r = checked_add(d);
  if (VESK_UNLIKELY(r.is_none())) core::panicking::panic(ADD_OVERFLOW, loc);
  return r.unwrap_unchecked();
}
SystemTime SystemTime::sub(Duration d, const core::Location& loc) const {
  core::Option<SystemTime> r = checked_sub(d);
  if (VESK_UNLIKELY(r.is_none())) core::panicking::panic(SUB_OVERFLOW, loc);
  return r.unwrap_unchecked();
}

// Shows the stored fields as they are, without turning them into a date: 5.25 seconds appear as
// tv_sec 5 and tv_nsec 250000000.
static fmt::Result timespec_debug(core::str name, const Timespec& t, fmt::Formatter& f) {
  return f.debug_struct_field2_finish(name, "tv_sec", fmt::DynDebug::of(t.tv_sec), "tv_nsec",
                                      fmt::DynDebug::of(t.tv_nsec));
}
fmt::Result Instant::fmt_debug(fmt::Formatter& f) const { return timespec_debug("Instant", t_, f); }
fmt::Result SystemTime::fmt_debug(fmt::Formatter& f) const { return timespec_debug("SystemTime", t_, f); }

// The message is fixed and leaves out d_; only the Debug form below shows that duration.
fmt::Result SystemTimeError::fmt_display(fmt::Formatter& f) const {
  return f.write_str("second time provided was later than self");
}
fmt::Result SystemTimeError::fmt_debug(fmt::Formatter& f) const {
  return f.debug_tuple_field1_finish("SystemTimeError", fmt::DynDebug::of(d_));
}

}  // namespace vesk::std::time
