// Catch boundaries and panic payloads for programs.
#pragma once

#include "vesk/alloc/boxed.hpp"
#include "vesk/alloc/string.hpp"
#include "vesk/std/panicking.hpp"

namespace vesk::std::panic {

using ::vesk::alloc::Any;
using ::vesk::alloc::Box;

// Runs f; a panic that unwinds out of f stops here and becomes the Err value,
// the panic's owned payload. Destructors of the abandoned frames have run.
template <class F>
auto catch_unwind(F&& f) {
  using R0 = ::std::invoke_result_t<F&>;
  using R = ::std::conditional_t<::std::is_void_v<R0>, Unit, R0>;
  struct Frame {
    ::std::remove_reference_t<F>* f;
    alignas(R) unsigned char slot[sizeof(R)];
  } frame;
  frame.f = &f;
  auto call = [](void* p) {
    Frame* fr = static_cast<Frame*>(p);
    if constexpr (::std::is_void_v<R0>) {
      (*fr->f)();
      ::new (fr->slot) Unit{};
    } else {
      ::new (fr->slot) R((*fr->f)());
    }
  };
  core::any::DynAny payload;
  using Out = core::Result<R, Box<Any>>;
  if (panicking::catch_call(call, &frame, &payload)) return Out(core::Err(Box<Any>::from_raw(payload)));
  R* value = ::std::launder(reinterpret_cast<R*>(frame.slot));
  Out out(core::Ok(::std::move(*value)));
  value->~R();
  return out;
}

// Starts unwinding again with a payload caught earlier, without running the
// panic hook.
[[noreturn]] VESK_API void resume_unwind(Box<Any> payload);

// From now on every panic of any thread prints its message and aborts.
VESK_API void always_abort() noexcept;

// Which backtrace the default panic hook prints.
enum class BacktraceStyle : u8 { Short = 0, Full = 1, Off = 2 };

// Fixes the style for every later panic of the process.
VESK_API void set_backtrace_style(BacktraceStyle style) noexcept;
// The style in force: decided from VESK_BACKTRACE on first use (unset or
// "0": Off; "full": Full; anything else, empty included: Short), then cached.
// Absent only where backtraces are unsupported, never here.
VESK_API core::Option<BacktraceStyle> get_backtrace_style();

// The text of a payload: a static text or an owned string, else null.
inline const core::str* payload_str(const Box<Any>& p, core::str* scratch) {
  if (const core::str* s = p.downcast_ref<core::str>()) return s;
  if (const ::vesk::alloc::String* s = p.downcast_ref<::vesk::alloc::String>()) {
    *scratch = s->as_str();
    return scratch;
  }
  return nullptr;
}

}  // namespace vesk::std::panic

// "Short", "Full", "Off".
template <>
struct vesk::core::fmt::Debug<vesk::std::panic::BacktraceStyle> {
  VESK_API static Result fmt(const vesk::std::panic::BacktraceStyle& style, Formatter& f);
};

namespace vesk::std::thread {
// Whether the current thread is unwinding because of a panic.
inline bool panicking() noexcept { return std::panicking::panicking(); }
}  // namespace vesk::std::thread
