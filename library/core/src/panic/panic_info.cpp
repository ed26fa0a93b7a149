/*
 * Builds the record of one panic and writes its display text as "panicked at", a quoted text and
 * the location. The text is the message if present, else a str payload; with neither, the quotes
 * are left out too.
 */
#include "vesk/core/panicking.hpp"

namespace vesk::core::panic {

PanicInfo::PanicInfo(const fmt::Arguments* message, const Location* location, bool can_unwind) noexcept
    : payload_(any::DynAny::of(const_cast<Unit&>(unit))),
      message_(message),
      location_(location),
      can_unwind_(can_unwind) {}

fmt::Result PanicInfo::fmt_display(fmt::Formatter& f) const {
  if (f.write_str("panicked at ").is_err()) return fmt::error();
  if (message_ != nullptr) {
    if (f.write_str("'").is_err() || f.write_fmt(*message_).is_err() || f.write_str("', ").is_err())
      return fmt::error();
  } else if (const str* text = payload_.downcast_ref<str>()) {
    if (f.write_str("'").is_err() || f.write_str(*text).is_err() || f.write_str("', ").is_err()) return fmt::error();
  }
  // Reads location_ without a check, so it must never be null.
  return fmt::Display<Location>::fmt(*location_, f);
}

}  // namespace vesk::core::panic
