// The panic handler, the panic counts, the payload kinds, and the catch
// boundary with its landing code and the C++ runtime's catch hooks.
#include "vesk/std/panicking.hpp"

#include <exception>

#include "sys/unix/abort.hpp"
#include "sys/unix/hg_annotate.hpp"
#include "vesk/alloc/boxed.hpp"
#include "vesk/alloc/string.hpp"
#include "io/capture.hpp"
#include "vesk/std/env.hpp"
#include "vesk/std/panic.hpp"
#include "vesk/std/sys_common/backtrace.hpp"
#include "vesk/std/thread/mod.hpp"

using namespace vesk;
using core::str;
using core::any::DynAny;
using core::fmt::Arguments;
using core::fmt::ArgumentV1;
using core::panic::DynBoxMeUp;
using core::panic::PanicInfo;
namespace sysu = vesk::std::sys::unix;
namespace stdio = vesk::std::io::stdio;
using vesk::std::panic::BacktraceStyle;

extern "C" {
usize GLOBAL_PANIC_COUNT = 0;
}

namespace vesk::std::panicking {

// Needs no destructor, so reading it never registers one.
static thread_local usize LOCAL_PANIC_COUNT = 0;

namespace panic_count {

Increase increase() noexcept {
  usize old = __atomic_fetch_add(&GLOBAL_PANIC_COUNT, 1, __ATOMIC_RELAXED);
  if (old & ALWAYS_ABORT_FLAG) return {true, old & ~ALWAYS_ABORT_FLAG};
  return {false, ++LOCAL_PANIC_COUNT};
}
void decrease() noexcept {
  __atomic_fetch_sub(&GLOBAL_PANIC_COUNT, 1, __ATOMIC_RELAXED);
  --LOCAL_PANIC_COUNT;
}
void set_always_abort() noexcept { __atomic_fetch_or(&GLOBAL_PANIC_COUNT, ALWAYS_ABORT_FLAG, __ATOMIC_RELAXED); }
usize get_count() noexcept { return LOCAL_PANIC_COUNT; }
bool is_zero_slow_path() noexcept { return LOCAL_PANIC_COUNT == 0; }

}  // namespace panic_count

namespace {

using ::vesk::alloc::Any;
using ::vesk::alloc::Box;
using ::vesk::alloc::String;

// The payload kinds behind the BoxMeUp interface.
template <class P>
struct BoxMeUpFor {
  static void drop(void* p) noexcept { static_cast<P*>(p)->~P(); }
  static DynAny take_box(void* p) { return static_cast<P*>(p)->take_box(); }
  static DynAny get(void* p) { return static_cast<P*>(p)->get(); }
  static constexpr core::panic::BoxMeUpVTable table{&drop, sizeof(P), alignof(P), &take_box, &get};
};
template <class P>
DynBoxMeUp dyn_box_me_up(P& p) noexcept {
  return DynBoxMeUp{&p, &BoxMeUpFor<P>::table};
}

// A static text: the "any" object is the text view itself.
struct StrPanicPayload {
  str text;
  DynAny take_box() { return Box<Any>::make(text).into_raw(); }
  DynAny get() { return DynAny::of(text); }
};

// Formatting arguments, formatted into an owned string on first use.
struct PanicPayload {
  const Arguments* inner;
  core::Option<String> string;

  String& fill() {
    if (string.is_none()) {
      String s;
      (void)core::fmt::write(core::fmt::dyn_write(s), *inner);  // keeps what was written
      string.emplace(::std::move(s));
    }
    return string.unwrap_unchecked();
  }
  DynAny take_box() {
    String s = ::std::move(fill());
    return Box<Any>::make(::std::move(s)).into_raw();
  }
  DynAny get() { return DynAny::of(fill()); }
};

// A payload caught earlier, being raised again.
struct RewrapBox {
  DynAny boxed;
  DynAny take_box() {
    DynAny out = boxed;
    boxed = Box<Any>::make(unit).into_raw();  // empty: no allocation
    return out;
  }
  DynAny get() { return boxed; }
  ~RewrapBox() { Box<Any>::from_raw(boxed); }
};

void print(str text) noexcept { sysu::panic_output(text); }

// Where the default hook's report goes: the thread's capture buffer when it
// has one, else standard error through a stack buffer, so that a report is
// one write when it fits (several only when it does not). Write errors are
// ignored.
struct ReportWriter {
  ::vesk::alloc::Vec<u8>* capture = nullptr;
  usize len = 0;
  char buf[2048];

  core::fmt::Result write_str(str s) {
    if (capture != nullptr) {
      capture->extend_from_slice(s.as_bytes());
      return core::Ok(unit);
    }
    const char* p = s.data();
    usize n = s.len();
    while (n > 0) {
      if (len == sizeof(buf)) flush();
      usize k = n < sizeof(buf) - len ? n : sizeof(buf) - len;
      __builtin_memcpy(buf + len, p, k);
      len += k;
      p += k;
      n -= k;
    }
    return core::Ok(unit);
  }
  void write(const Arguments& args) { (void)core::fmt::write(core::fmt::dyn_write(*this), args); }
  void flush() noexcept {
    if (len > 0) sysu::panic_output(str::from_utf8_unchecked(buf, len));
    len = 0;
  }
};

// Set until the first panic that shows no backtrace has printed the note.
bool FIRST_PANIC = true;

void write_report(ReportWriter& out, const PanicInfo& info, core::Option<BacktraceStyle> style) {
  str text = "Box<dyn Any>";
  DynAny payload = info.payload();
  if (const str* s = payload.downcast_ref<str>())
    text = *s;
  else if (const String* s = payload.downcast_ref<String>())
    text = s->as_str();
  // Looked up without allocating or panicking: the hook may run while
  // memory is short or the thread's storage is going away.
  str name = vesk::std::thread::current_name().unwrap_or("<unnamed>");
  const str pieces[] = {"thread '", "' panicked at '", "', ", "\n"};
  const ArgumentV1 args[] = {core::fmt::argument<core::fmt::Display>(name),
                             core::fmt::argument<core::fmt::Display>(text),
                             core::fmt::argument<core::fmt::Display>(*info.location())};
  out.write(Arguments::new_v1(pieces, args));
  if (style.is_none()) return out.flush();
  namespace bt = ::vesk::std::sys_common::backtrace;
  switch (style.unwrap_unchecked()) {
    case BacktraceStyle::Short:
    case BacktraceStyle::Full: {
      // The report line goes out before the lock: only whole backtraces
      // are kept from interleaving.
      out.flush();
      bt::LockGuard guard;
      bt::DisplayBacktrace shown{style.unwrap_unchecked() == BacktraceStyle::Full
                                     ? bt::PrintFmt::Full
                                     : bt::PrintFmt::Short};
      const str bt_pieces[] = {""};
      const ArgumentV1 bt_args[] = {core::fmt::argument<core::fmt::Display>(shown)};
      out.write(Arguments::new_v1(bt_pieces, bt_args));
      out.flush();
      return;
    }
    case BacktraceStyle::Off:
      if (__atomic_exchange_n(&FIRST_PANIC, false, __ATOMIC_RELAXED))
        (void)out.write_str("note: run with `VESK_BACKTRACE=1` environment variable to display a backtrace\n");
      break;
  }
  out.flush();
}

}  // namespace

void default_hook(const PanicInfo& info) {
  // A nested panic (one raised while unwinding) always shows where it came from.
  core::Option<BacktraceStyle> style =
      LOCAL_PANIC_COUNT >= 2 ? core::Some(BacktraceStyle::Full)
                             : ::vesk::std::panic::get_backtrace_style();
  ReportWriter out;
  core::Option<stdio::LocalStream> sink = stdio::take_output_capture();
  if (sink.is_none()) return write_report(out, info, style);
  {
    stdio::LocalStream& stream = sink.unwrap_unchecked();
    auto r = const_cast<::vesk::std::sync::Mutex<::vesk::alloc::Vec<u8>>&>(*stream).lock();
    auto g = r.is_ok() ? ::std::move(r.unwrap_unchecked()) : ::std::move(r.unwrap_err_unchecked()).into_inner();
    out.capture = &*g;
    write_report(out, info, style);
  }
  stdio::restore_output_capture(::std::move(sink.unwrap_unchecked()));
}

constinit sync::RwLock<HookSlot> HOOK;

// A guard of HOOK, poison ignored, with the marks that let helgrind see the
// lock (a futex inside the shared object).
template <class G>
struct HookAccess {
  G guard;
  explicit HookAccess(sync::LockResult<G> r)
      : guard(r.is_ok() ? ::std::move(r.unwrap_unchecked()) : ::std::move(r.unwrap_err_unchecked()).into_inner()) {
    VESK_HG_HAPPENS_AFTER(&HOOK);
  }
  ~HookAccess() { VESK_HG_HAPPENS_BEFORE(&HOOK); }
  auto& operator*() const noexcept { return *guard; }
  auto* operator->() const noexcept { return &*guard; }
};

namespace {

// Counts the panic, runs the hook, and ends the process where the panic must
// not unwind; returns when it may. Out of line: its frame (the hook's
// records) is gone by the time the panic is raised.
[[gnu::noinline]] void report_panic(DynBoxMeUp payload, const Arguments* message, const core::Location* location,
                                    bool can_unwind) {
  panic_count::Increase inc = panic_count::increase();
  if (inc.must_abort) {
    if (inc.count > 2) {
      print("thread panicked while processing panic. aborting.\n");
    } else {
      PanicInfo info(message, location, can_unwind);
      const str pieces[] = {"", "\npanicked after panic::always_abort(), aborting.\n"};
      const ArgumentV1 args[] = {core::fmt::argument<core::fmt::Display>(info)};
      sysu::panic_output(Arguments::new_v1(pieces, args));
    }
    sysu::abort_internal();
  }
  if (inc.count > 2) {
    // A panic inside the hook of a nested panic.
    print("thread panicked while processing panic. aborting.\n");
    sysu::abort_internal();
  }
  {
    HookAccess<sync::RwLockReadGuard<HookSlot>> hook(HOOK.read());
    PanicInfo info(message, location, can_unwind);
    info.set_payload(payload.vtable->get(payload.data));
    if (hook->vtable != nullptr)
      hook->vtable->call(hook->data, info);
    else
      default_hook(info);
  }
  if (inc.count > 1 || !can_unwind) {
    print("thread panicked while panicking. aborting.\n");
    sysu::abort_internal();
  }
}

}  // namespace

}  // namespace vesk::std::panicking

namespace vesk::std::panic {

void resume_unwind(Box<Any> payload) {
  usize old = __atomic_fetch_add(&GLOBAL_PANIC_COUNT, 1, __ATOMIC_RELAXED);
  if (!(old & panicking::panic_count::ALWAYS_ABORT_FLAG)) ++panicking::LOCAL_PANIC_COUNT;
  panicking::RewrapBox rewrap{payload.into_raw()};
  vesk_panic(panicking::dyn_box_me_up(rewrap));
}

void always_abort() noexcept { panicking::panic_count::set_always_abort(); }

namespace {
// Swaps the slot's hook for `next` under the write lock and returns the old
// one, to be destroyed or handed out by the caller after the release.
panicking::HookSlot swap_hook(panicking::HookSlot next) {
  if (thread::panicking()) core::panicking::panic("cannot modify the panic hook from a panicking thread");
  panicking::HookAccess<sync::RwLockWriteGuard<panicking::HookSlot>> g(panicking::HOOK.write());
  panicking::HookSlot old = *g;
  *g = next;
  return old;
}
}  // namespace

void set_hook(Hook hook) {
  panicking::HookSlot old = swap_hook({hook.data(), hook.vtable()});
  hook.release();  // the slot owns it now
  if (old.vtable != nullptr) (void)Hook::from_raw(old.data, old.vtable);
}

Hook take_hook() {
  panicking::HookSlot old = swap_hook({});
  if (old.vtable != nullptr) return Hook::from_raw(old.data, old.vtable);
  return Hook::new_([](const PanicInfo& info) { panicking::default_hook(info); });
}

namespace {
// 0 undecided, else the style + 1.
usize SHOULD_CAPTURE = 0;
}  // namespace

void set_backtrace_style(BacktraceStyle style) noexcept {
  __atomic_store_n(&SHOULD_CAPTURE, usize(style) + 1, __ATOMIC_RELEASE);
}

core::Option<BacktraceStyle> get_backtrace_style() {
  switch (__atomic_load_n(&SHOULD_CAPTURE, __ATOMIC_ACQUIRE)) {
    case 0: break;
    case 1: return core::Some(BacktraceStyle::Short);
    case 2: return core::Some(BacktraceStyle::Full);
    case 3: return core::Some(BacktraceStyle::Off);
    default: core::panicking::panic("internal error: entered unreachable code");
  }
  // Raw bytes: the value need not be text. Two threads deciding at once
  // read the same variable, so either store is right.
  BacktraceStyle style = BacktraceStyle::Short;
  core::Option<ffi::OsString> value = env::var_os("VESK_BACKTRACE");
  if (value.is_none()) {
    style = BacktraceStyle::Off;
  } else {
    ::std::span<const u8> b = value.unwrap_unchecked().as_bytes();
    auto is = [&](str t) { return b.size() == t.len() && __builtin_memcmp(b.data(), t.data(), t.len()) == 0; };
    if (is("0"))
      style = BacktraceStyle::Off;
    else if (is("full"))
      style = BacktraceStyle::Full;
  }
  set_backtrace_style(style);
  return core::Some(style);
}

}  // namespace vesk::std::panic

using namespace vesk::std::panicking;

vesk::core::fmt::Result vesk::core::fmt::Debug<vesk::std::panic::BacktraceStyle>::fmt(
    const vesk::std::panic::BacktraceStyle& style, Formatter& f) {
  switch (style) {
    case vesk::std::panic::BacktraceStyle::Short: return f.write_str("Short");
    case vesk::std::panic::BacktraceStyle::Full: return f.write_str("Full");
    case vesk::std::panic::BacktraceStyle::Off: break;
  }
  return f.write_str("Off");
}

namespace {

// A panic on its way from vesk_begin_unwind through the marker frame: its
// description, and its payload, which lives in vesk_begin_unwind's frame.
struct BeginPanic {
  const PanicInfo* info;
  DynBoxMeUp boxed;
  union Payload {
    StrPanicPayload literal;
    PanicPayload formatted;
    Payload() {}
    ~Payload() {}  // the raise takes what the payload holds
  } payload;
};

// Runs in the marker frame: builds the payload and reports.
void report_in_marker(void* p) {
  BeginPanic& b = *static_cast<BeginPanic*>(p);
  const Arguments* message = b.info->message();
  core::Option<str> literal = message->as_str();
  b.boxed = literal.is_some()
                ? dyn_box_me_up(*new (&b.payload.literal) StrPanicPayload{literal.unwrap_unchecked()})
                : dyn_box_me_up(*new (&b.payload.formatted) PanicPayload{message, core::None});
  report_panic(b.boxed, message, b.info->location(), b.info->can_unwind());
}

}  // namespace

extern "C" void vesk_begin_unwind(const PanicInfo* info) {
  const Arguments* message = info->message();
  const core::Location* location = info->location();
  if (message == nullptr || location == nullptr) core::panicking::panic("called `Option::unwrap()` on a `None` value");
  // Everything the marker calls is panic machinery that short backtraces hide.
  BeginPanic begin{info, {}, {}};
  __vesk_end_short_backtrace(&report_in_marker, &begin);
  // Raised from here, once the marker's frame is gone: the unwinder steps
  // vesk_panic and this frame on its way out, and nothing of the report.
  vesk_panic(begin.boxed);
}

extern "C" void vesk_panic(DynBoxMeUp payload) {
  u32 code = __vesk_start_panic(&payload);
  const str pieces[] = {"failed to initiate panic, error "};
  const ArgumentV1 args[] = {core::fmt::argument<core::fmt::Display>(code)};
  sysu::rtabort(Arguments::new_v1(pieces, args));
}

extern "C" void __vesk_drop_panic() { sysu::rtabort("Vesk panics must be rethrown"); }
extern "C" void __vesk_foreign_exception() { sysu::rtabort("Vesk cannot catch foreign exceptions"); }

// ---- catch boundaries -------------------------------------------------------
// A catch (...) handler's landing pad hands the exception header to
// __cxa_begin_catch. The boundary takes it from the top of this per-thread
// stack; a handler that leaves it there (a plain catch (...) in a program)
// swallows the panic: __cxa_end_catch finishes it as a boundary would.

namespace {
// The stack lives in one word per thread, so that the thread's static
// storage stays within musl's built-in thread area:
//   0               no handler is active
//   address | 1     one is, with that exception (0 | 1 once the boundary
//                   has taken it)
//   address of a    two or more are: handlers nested inside handlers, which
//   Spill           only a program's own catch (...) around library code
//                   makes; the Spill holds all of them
struct Spill {
  usize depth;
  usize cap;
  _Unwind_Exception* entries[];
};
thread_local constinit usize CAUGHT = 0;

// The low bit that marks the word as holding a single entry.
constexpr usize SINGLE = 1;

::vesk::alloc::Layout spill_layout(usize cap) noexcept {
  return ::vesk::alloc::Layout::from_size_align_unchecked(sizeof(Spill) + cap * sizeof(_Unwind_Exception*),
                                                          alignof(Spill));
}

Spill* new_spill(usize cap) noexcept {
  u8* block = ::vesk::alloc::alloc(spill_layout(cap));
  if (block == nullptr) sysu::rtabort("too many nested catch boundaries");
  Spill* s = reinterpret_cast<Spill*>(block);
  s->cap = cap;
  return s;
}

void push_caught(_Unwind_Exception* e) noexcept {
  usize w = CAUGHT;
  if (w == 0) {
    CAUGHT = reinterpret_cast<usize>(e) | SINGLE;
    return;
  }
  if ((w & SINGLE) != 0) {
    Spill* s = new_spill(4);
    s->depth = 2;
    s->entries[0] = reinterpret_cast<_Unwind_Exception*>(w & ~SINGLE);
    s->entries[1] = e;
    CAUGHT = reinterpret_cast<usize>(s);
    return;
  }
  Spill* s = reinterpret_cast<Spill*>(w);
  if (s->depth == s->cap) {
    Spill* grown = new_spill(s->cap * 2);
    grown->depth = s->depth;
    __builtin_memcpy(grown->entries, s->entries, s->depth * sizeof(_Unwind_Exception*));
    ::vesk::alloc::dealloc(s, spill_layout(s->cap));
    s = grown;
    CAUGHT = reinterpret_cast<usize>(s);
  }
  s->entries[s->depth++] = e;
}

// The innermost handler's exception, taken out of the stack (its entry
// stays, empty, until the handler ends).
_Unwind_Exception* take_innermost() noexcept {
  usize w = CAUGHT;
  if ((w & SINGLE) != 0) {
    CAUGHT = SINGLE;
    return reinterpret_cast<_Unwind_Exception*>(w & ~SINGLE);
  }
  Spill* s = reinterpret_cast<Spill*>(w);
  _Unwind_Exception* e = s->entries[s->depth - 1];
  s->entries[s->depth - 1] = nullptr;
  return e;
}

// How many of the active handlers still hold their exception.
usize held_by_handlers() noexcept {
  usize w = CAUGHT;
  if ((w & SINGLE) != 0) return (w & ~SINGLE) != 0 ? 1 : 0;
  if (w == 0) return 0;
  const Spill* s = reinterpret_cast<const Spill*>(w);
  usize n = 0;
  for (usize i = 0; i < s->depth; ++i) n += s->entries[i] != nullptr;
  return n;
}

// The innermost handler ends: its entry, null if a boundary took it.
_Unwind_Exception* pop_caught() noexcept {
  usize w = CAUGHT;
  if (w == 0) sysu::rtabort("__cxa_end_catch without a caught exception");
  if ((w & SINGLE) != 0) {
    CAUGHT = 0;
    return reinterpret_cast<_Unwind_Exception*>(w & ~SINGLE);
  }
  Spill* s = reinterpret_cast<Spill*>(w);
  _Unwind_Exception* e = s->entries[--s->depth];
  if (s->depth == 1) {
    CAUGHT = reinterpret_cast<usize>(s->entries[0]) | SINGLE;
    ::vesk::alloc::dealloc(s, spill_layout(s->cap));
  }
  return e;
}
}  // namespace

extern "C" {

VESK_API void* __cxa_begin_catch(void* exception) noexcept {
  push_caught(static_cast<_Unwind_Exception*>(exception));
  return exception;
}

VESK_API void __cxa_end_catch() {
  _Unwind_Exception* left = pop_caught();
  if (left != nullptr) ::vesk::alloc::Box<::vesk::alloc::Any>::from_raw(vesk::std::panicking::try_::cleanup(left));
}

// `throw;` inside a catch (...) handler (the C++ library's headers clean up
// that way: catch everything, undo, rethrow). The handler's panic goes on
// unwinding from here; the entry is cleared first, so that the handler's own
// __cxa_end_catch, which runs on the way out, leaves the panic alone.
VESK_API void __cxa_rethrow() {
  _Unwind_Exception* e = CAUGHT == 0 ? nullptr : take_innermost();
  if (e == nullptr) sysu::rtabort("__cxa_rethrow without an exception being handled");
  u32 code = u32(_Unwind_RaiseException(e));
  const str pieces[] = {"failed to initiate panic, error "};
  const ArgumentV1 args[] = {core::fmt::argument<core::fmt::Display>(code)};
  sysu::rtabort(Arguments::new_v1(pieces, args));
}

}  // extern "C"

// std::uncaught_exceptions(): the panics unwinding through this thread's
// frames, that is those counted and not inside a catch (...) handler.
int ::std::uncaught_exceptions() noexcept {
  usize in_handlers = held_by_handlers();
  usize count = ::vesk::std::panicking::panic_count::get_count();
  return count > in_handlers ? int(count - in_handlers) : 0;
}
bool ::std::uncaught_exception() noexcept { return ::std::uncaught_exceptions() > 0; }

namespace vesk::std::panicking {

namespace try_ {
DynAny cleanup(_Unwind_Exception* exception) noexcept {
  DynAny payload = __vesk_panic_cleanup(exception);
  panic_count::decrease();
  return payload;
}
}  // namespace try_

bool catch_call(void (*fn)(void*), void* data, core::any::DynAny* payload) {
  try {
    fn(data);
    return false;
  } catch (...) {
    *payload = try_::cleanup(take_innermost());
    return true;
  }
}

}  // namespace vesk::std::panicking
