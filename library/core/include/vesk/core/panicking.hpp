// The entry points that every failed check ends in, and the record they hand
// to the panic handler.
#pragma once

#include "vesk/core/any.hpp"
#include "vesk/core/fmt/mod.hpp"

namespace vesk::core::panic {

// What the panic handler receives. The payload is a placeholder unit value
// until the system layer fills it in, just before the hook runs.
struct PanicInfo {
  VESK_API PanicInfo(const fmt::Arguments* message, const Location* location, bool can_unwind) noexcept;

  any::DynAny payload() const noexcept { return payload_; }
  const fmt::Arguments* message() const noexcept { return message_; }
  const Location* location() const noexcept { return location_; }
  bool can_unwind() const noexcept { return can_unwind_; }
  void set_payload(any::DynAny p) noexcept { payload_ = p; }

  VESK_API fmt::Result fmt_display(fmt::Formatter& f) const;
  VESK_API fmt::Result fmt_debug(fmt::Formatter& f) const;

  // Fields in this order; the handler receives the record by address.
  any::DynAny payload_;
  const fmt::Arguments* message_;  // null when there is none
  const Location* location_;
  bool can_unwind_;
};

// A payload under construction, as the unwinding runtime and the hook see it.
// Operation table: destructor, size, alignment, then take_box and get.
struct BoxMeUpVTable {
  void (*drop_in_place)(void*);
  usize size;
  usize align;
  any::DynAny (*take_box)(void*);  // an owned heap "any" object
  any::DynAny (*get)(void*);       // a borrowed "any" object
};
struct DynBoxMeUp {
  void* data;
  const BoxMeUpVTable* vtable;
};

}  // namespace vesk::core::panic

namespace vesk::core {
using panic::PanicInfo;
}

// The panic handler, defined by the system layer (or by the host shim).
extern "C" [[noreturn]] void vesk_begin_unwind(const vesk::core::panic::PanicInfo* info);

namespace vesk::core::panicking {

enum class AssertKind : u8 { Eq, Ne, Match };

[[noreturn]] VESK_API void panic(str msg, const Location& loc = VESK_CALLER);
[[noreturn]] VESK_API void panic_fmt(const fmt::Arguments& args, const Location& loc = VESK_CALLER);
[[noreturn]] VESK_API void panic_bounds_check(usize index, usize len, const Location& loc = VESK_CALLER);
[[noreturn]] VESK_API void panic_str_nounwind(str msg);
[[noreturn]] VESK_API void panic_no_unwind();
[[noreturn]] VESK_API void const_panic_fmt(const fmt::Arguments& args);
[[noreturn]] VESK_API void assert_failed_inner(AssertKind kind, fmt::DynDebug left, fmt::DynDebug right,
                                               const fmt::Arguments* args, const Location& loc);

template <class L, class R>
[[noreturn]] void assert_failed(AssertKind kind, const L& left, const R& right, const fmt::Arguments* args,
                                const Location& loc = VESK_CALLER) {
  assert_failed_inner(kind, fmt::DynDebug::of(left), fmt::DynDebug::of(right), args, loc);
}

}  // namespace vesk::core::panicking

namespace vesk::core::fmt {
template <>
struct Debug<panicking::AssertKind> {
  VESK_API static Result fmt(const panicking::AssertKind&, Formatter&);
};
}  // namespace vesk::core::fmt
