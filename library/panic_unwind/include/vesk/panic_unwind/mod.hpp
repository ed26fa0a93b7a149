// The unwinding runtime's interface: the entry points through which the system
// layer raises a panic's payload and takes it back at a catch boundary, and the
// two it supplies in return (declared here, defined by the system layer).
#pragma once

#include "vesk/core/panicking.hpp"
#include "vesk/panic_unwind/unwind.hpp"

extern "C" {
// Starts unwinding with the payload. Returns only when the unwinder could not
// start, with its reason code.
VESK_API vesk::u32 __vesk_start_panic(vesk::core::panic::DynBoxMeUp* payload);
// Turns a caught exception back into the owned payload, or aborts.
VESK_API vesk::core::any::DynAny __vesk_panic_cleanup(_Unwind_Exception* exception);

// Supplied by the system layer: a panic exception was deleted instead of
// caught; a foreign exception reached a catch boundary. Both abort.
[[noreturn]] VESK_API void __vesk_drop_panic();
[[noreturn]] VESK_API void __vesk_foreign_exception();
}
