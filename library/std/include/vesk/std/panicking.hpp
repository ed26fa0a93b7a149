// The panic machinery of the system layer: counts, the unwinding runtime's
// entry points and the landing code of catch boundaries.
#pragma once

#include "vesk/core/panicking.hpp"
#include "vesk/panic_unwind/mod.hpp"

extern "C" {
// The panic handler: counts the panic, reports it and unwinds. Never returns.
[[noreturn]] VESK_API void vesk_begin_unwind(const vesk::core::panic::PanicInfo* info);
// Starts unwinding with the payload; never returns.
[[noreturn]] VESK_API void vesk_panic(vesk::core::panic::DynBoxMeUp payload);

VESK_API _Unwind_Reason_Code vesk_eh_personality(int version, _Unwind_Action actions, vesk::u64 exception_class,
                                                 _Unwind_Exception* exception, _Unwind_Context* context);

// Bits 0 to 62: panics in flight in all threads; bit 63: always abort.
VESK_API extern vesk::usize GLOBAL_PANIC_COUNT;
}

namespace vesk::std::panicking {

namespace panic_count {
inline constexpr usize ALWAYS_ABORT_FLAG = usize(1) << 63;

struct Increase {
  bool must_abort;
  usize count;
};
VESK_API Increase increase() noexcept;
VESK_API void decrease() noexcept;
VESK_API void set_always_abort() noexcept;
VESK_API usize get_count() noexcept;
VESK_API bool is_zero_slow_path() noexcept;

// Whether no panic is in flight on this thread: one relaxed load of the
// global word while no thread panics anywhere.
inline bool count_is_zero() noexcept {
  if ((__atomic_load_n(&GLOBAL_PANIC_COUNT, __ATOMIC_RELAXED) & ~ALWAYS_ABORT_FLAG) == 0) return true;
  return is_zero_slow_path();
}
}  // namespace panic_count

inline bool panicking() noexcept { return !panic_count::count_is_zero(); }

namespace try_ {
// The landing code of a catch boundary: the owned payload of the exception
// that reached it, with the panic counts brought back down.
VESK_API core::any::DynAny cleanup(_Unwind_Exception* exception) noexcept;
}  // namespace try_

// Runs fn(data) behind a catch boundary. Returns false when fn returned;
// true when a panic reached the boundary, with its owned payload in *payload.
VESK_API bool catch_call(void (*fn)(void*), void* data, core::any::DynAny* payload);

}  // namespace vesk::std::panicking
