// Catch boundaries and panic payloads for programs.
#pragma once

#include "vesk/alloc/boxed.hpp"
#include "vesk/alloc/string.hpp"
#include "vesk/std/panicking.hpp"
#include "vesk/std/sync/rwlock.hpp"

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

// ---- the panic hook ----------------------------------------------------------------------------

using core::panic::PanicInfo;

// The operation table of a hook: destructor, size and alignment, then the
// call. Hooks of several threads may run at once, so the call is const.
struct HookVTable {
  void (*drop_in_place)(void*);
  usize size;
  usize align;
  void (*call)(const void* self, const PanicInfo& info);
};

template <class F>
struct HookVTableFor {
  static void drop(void* p) noexcept { static_cast<F*>(p)->~F(); }
  static void call(const void* p, const PanicInfo& info) { (*static_cast<const F*>(p))(info); }
  // Empty callables occupy no storage (as in alloc::boxed::Box).
  static constexpr HookVTable table{&drop, ::std::is_empty_v<F> ? 0 : sizeof(F), alignof(F), &call};
};

// An owned panic hook: a callable over the PanicInfo of each panic, shared by
// every thread. A moved-from hook owns nothing.
class Hook {
 public:
  template <class F>
    requires ::std::is_invocable_v<const F&, const PanicInfo&>
  static Hook new_(F f) {
    return Hook(::vesk::alloc::boxed::detail::make_raw<F>(::std::move(f)), &HookVTableFor<F>::table);
  }
  // Takes ownership of a heap callable (data pointer, table pointer).
  static Hook from_raw(void* data, const HookVTable* vtable) noexcept { return Hook(data, vtable); }

  Hook(Hook&& o) noexcept : data_(o.data_), vtable_(o.vtable_) { o.vtable_ = nullptr; }
  Hook& operator=(Hook&& o) noexcept {
    if (this != &o) {
      reset();
      data_ = o.data_;
      vtable_ = o.vtable_;
      o.vtable_ = nullptr;
    }
    return *this;
  }
  Hook(const Hook&) = delete;
  Hook& operator=(const Hook&) = delete;
  ~Hook() { reset(); }

  void operator()(const PanicInfo& info) const { vtable_->call(data_, info); }
  void* data() const noexcept { return data_; }
  const HookVTable* vtable() const noexcept { return vtable_; }
  // Gives up ownership; the caller destroys the callable.
  void release() noexcept { vtable_ = nullptr; }

 private:
  Hook(void* data, const HookVTable* vtable) noexcept : data_(data), vtable_(vtable) {}
  void reset() noexcept {
    if (vtable_ == nullptr) return;
    const HookVTable* t = vtable_;
    vtable_ = nullptr;
    t->drop_in_place(data_);
    if (t->size != 0) __vesk_dealloc(data_, t->size, t->align);
  }
  void* data_ = nullptr;
  const HookVTable* vtable_ = nullptr;
};

// Installs hook as the panic hook of the process; the one it replaces is
// destroyed after the hook lock is released. Panics with "cannot modify the
// panic hook from a panicking thread" when called during a panic.
VESK_API void set_hook(Hook hook);
// Removes the installed hook and returns it; with none installed, a hook
// that calls default_hook. Same panicking rule as set_hook.
VESK_API Hook take_hook();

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

namespace vesk::std::panicking {
// The built-in panic hook: the report line ("thread '<name>' panicked at
// '<message>', <location>"), then the backtrace the style asks for, or once
// per process the note that says how to get one. Into the thread's output
// capture when one is installed, else straight to standard error.
VESK_API void default_hook(const core::panic::PanicInfo& info);

// The installed hook, empty for the default one. Read-locked while a hook
// runs; set_hook and take_hook write-lock it. Its poison flag is ignored.
// The slot holds the hook's raw parts: it is never destroyed at exit, since
// another thread may still be panicking then.
struct HookSlot {
  void* data = nullptr;
  const panic::HookVTable* vtable = nullptr;
};
VESK_API extern sync::RwLock<HookSlot> HOOK;
}  // namespace vesk::std::panicking

// "Short", "Full", "Off".
template <>
struct vesk::core::fmt::Debug<vesk::std::panic::BacktraceStyle> {
  VESK_API static Result fmt(const vesk::std::panic::BacktraceStyle& style, Formatter& f);
};

namespace vesk::std::thread {
// Whether the current thread is unwinding because of a panic.
inline bool panicking() noexcept { return std::panicking::panicking(); }
}  // namespace vesk::std::thread
