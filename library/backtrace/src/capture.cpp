// Captured backtraces: the walk that records raw frames, the enable rule of
// the environment, the lazy resolution, and the text forms.
#include "vesk/std/backtrace.hpp"

#include "entry.hpp"
#include "vesk/backtrace/symbolize.hpp"
#include "vesk/panic_unwind/unwind.hpp"
#include "vesk/std/env.hpp"
#include "vesk/std/sys_common/backtrace.hpp"

// Marks for helgrind, which cannot see the one-time cell's futex inside the
// shared object (as sys/unix/hg_annotate.hpp does for the system layer).
#if __has_include("/usr/include/valgrind/helgrind.h")
#include "/usr/include/valgrind/helgrind.h"
#define VESK_HG_HAPPENS_BEFORE(a) ANNOTATE_HAPPENS_BEFORE(a)
#define VESK_HG_HAPPENS_AFTER(a) ANNOTATE_HAPPENS_AFTER(a)
#else
#define VESK_HG_HAPPENS_BEFORE(a) ((void)0)
#define VESK_HG_HAPPENS_AFTER(a) ((void)0)
#endif

namespace vesk::std::backtrace {

using ::vesk::alloc::Vec;
using core::str;
using core::fmt::Formatter;
using core::fmt::Result;
namespace sbt = sys_common::backtrace;

struct Backtrace::Capture {
  usize actual_start = 0;  // the first frame above the capturing call
  mutable Vec<BacktraceFrame> frames;
  mutable bool resolved = false;
  mutable sync::Once once;

  void resolve() const {
    once.call_once([this] {
      resolved = true;
      sbt::LockGuard guard;
      for (BacktraceFrame& fr : frames) {
        ::vesk::backtrace::resolve(fr.frame.ip, [&](const ::vesk::backtrace::Symbol& sym) {
          BacktraceSymbol out;
          auto copy = [](::std::span<const u8> b) {
            Vec<u8> v;
            v.extend_from_slice(b);
            return v;
          };
          auto name = sym.name_bytes();
          if (name.is_some()) out.name = core::Some(copy(name.unwrap_unchecked()));
          auto file = sym.filename_raw();
          if (file.is_some()) out.filename = core::Some(copy(file.unwrap_unchecked()));
          out.lineno = sym.lineno();
          out.colno = sym.colno();
          fr.symbols.push(::std::move(out));
        });
      }
      VESK_HG_HAPPENS_BEFORE(this);
    });
    // The one-time cell's completion, which helgrind cannot see inside the
    // shared object, publishes the symbols to every later reader.
    VESK_HG_HAPPENS_AFTER(this);
  }
};

namespace {

// 0 undecided, 1 disabled, 2 enabled.
usize ENABLED = 0;

// Set, valid UTF-8 and not "0"; None when unset or not UTF-8.
core::Option<bool> enabled_by(str key) {
  auto v = env::var(key);
  if (v.is_err()) return core::None;
  return core::Some(v.unwrap_unchecked().as_str() != str("0"));
}

bool enabled() {
  switch (__atomic_load_n(&ENABLED, __ATOMIC_RELAXED)) {
    case 1: return false;
    case 2: return true;
    default: break;
  }
  core::Option<bool> on = enabled_by("VESK_LIB_BACKTRACE");
  if (on.is_none()) on = enabled_by("VESK_BACKTRACE");
  bool yes = on.is_some() && on.unwrap_unchecked();
  __atomic_store_n(&ENABLED, yes ? 2 : 1, __ATOMIC_RELAXED);
  return yes;
}

struct Walk {
  Vec<BacktraceFrame>* frames;
  void* entry;
  usize actual_start = 0;
  bool seen = false;
};

// Records one frame. noexcept: a panic here must not unwind through the
// unwinder, it aborts.
_Unwind_Reason_Code record(_Unwind_Context* ctx, void* arg) noexcept {
  Walk& w = *static_cast<Walk*>(arg);
  if (w.frames->len() >= sbt::MAX_WALK_FRAMES) return _URC_FAILURE;
  BacktraceFrame fr;
  fr.frame.ip = reinterpret_cast<void*>(_Unwind_GetIP(ctx));
  fr.frame.cfa = reinterpret_cast<void*>(_Unwind_GetCFA(ctx));
  // The start of the function the unwinder found for this frame: the walk
  // has looked it up already, so this costs no second search.
  fr.frame.symbol_address = reinterpret_cast<void*>(_Unwind_GetRegionStart(ctx));
  w.frames->push(::std::move(fr));
  if (!w.seen && w.frames->as_slice().back().frame.symbol_address == w.entry) {
    w.seen = true;
    w.actual_start = w.frames->len();
  }
  return _URC_NO_REASON;
}

// A frame's symbols, or the frame alone, as numbered entries.
Result print_frame(Formatter& f, sbt::PrintFmt style, const core::Option<ffi::OsString>& cwd, usize& n,
                   const BacktraceFrame& fr) {
  usize ip = reinterpret_cast<usize>(fr.frame.ip);
  if (fr.symbols.is_empty()) return sbt::print_entry(f, style, cwd, n++, ip, sbt::EntryParts{});
  for (const BacktraceSymbol& s : fr.symbols) {
    sbt::EntryParts parts;
    if (s.name.is_some()) parts.name = core::Some(::vesk::backtrace::SymbolName(s.name.unwrap_unchecked().as_slice()));
    if (s.filename.is_some()) parts.file = core::Some(s.filename.unwrap_unchecked().as_slice());
    parts.line = s.lineno;
    parts.col = s.colno;
    if (sbt::print_entry(f, style, cwd, n++, ip, parts).is_err()) return core::fmt::error();
  }
  return core::Ok(unit);
}

}  // namespace

Backtrace Backtrace::create(void* entry) {
  auto* c = ::vesk::alloc::boxed::detail::make_raw<Capture>();
  // Room for a typical stack at once: growing by doubling from 4 would
  // copy the frames several times during the walk.
  c->frames.reserve(64);
  Walk w{&c->frames, entry};
  {
    sbt::LockGuard guard;
    _Unwind_Backtrace(&record, &w);
  }
  if (c->frames.is_empty()) {
    ::vesk::alloc::Box<Capture>::from_raw(c);
    return Backtrace(BacktraceStatus::Unsupported, nullptr);
  }
  c->actual_start = w.actual_start;
  return Backtrace(BacktraceStatus::Captured, c);
}

// Both are real frames whose entry addresses the walk looks for; the asm
// after the call keeps it from becoming a jump.
Backtrace Backtrace::capture() {
  if (!enabled()) return disabled();
  Backtrace b = create(reinterpret_cast<void*>(&Backtrace::capture));
  __asm__ volatile("" ::: "memory");
  return b;
}

Backtrace Backtrace::force_capture() {
  Backtrace b = create(reinterpret_cast<void*>(&Backtrace::force_capture));
  __asm__ volatile("" ::: "memory");
  return b;
}

Backtrace::~Backtrace() {
  if (capture_ != nullptr) ::vesk::alloc::Box<Capture>::from_raw(capture_);
}

::std::span<const BacktraceFrame> Backtrace::frames() const {
  if (capture_ == nullptr) return {};
  capture_->resolve();
  return capture_->frames.as_slice();
}

Result Backtrace::fmt_display(Formatter& f) const {
  switch (status_) {
    case BacktraceStatus::Unsupported: return f.write_str("unsupported backtrace");
    case BacktraceStatus::Disabled: return f.write_str("disabled backtrace");
    case BacktraceStatus::Captured: break;
  }
  capture_->resolve();
  bool full = f.alternate();
  sbt::PrintFmt style = full ? sbt::PrintFmt::Full : sbt::PrintFmt::Short;
  core::Option<ffi::OsString> cwd = env::current_dir().ok();
  ::std::span<const BacktraceFrame> all = capture_->frames.as_slice();
  usize n = 0;
  for (usize i = full ? 0 : capture_->actual_start; i < all.size(); ++i)
    if (print_frame(f, style, cwd, n, all[i]).is_err()) return core::fmt::error();
  return core::Ok(unit);
}

Result Backtrace::fmt_debug(Formatter& f) const {
  switch (status_) {
    case BacktraceStatus::Unsupported: return f.write_str("<unsupported>");
    case BacktraceStatus::Disabled: return f.write_str("<disabled>");
    case BacktraceStatus::Captured: break;
  }
  capture_->resolve();
  if (f.write_str("Backtrace ").is_err()) return core::fmt::error();
  core::fmt::DebugList list = f.debug_list();
  ::std::span<const BacktraceFrame> all = capture_->frames.as_slice();
  for (usize i = capture_->actual_start; i < all.size(); ++i) {
    if (all[i].frame.ip == nullptr) continue;
    for (const BacktraceSymbol& s : all[i].symbols) list.entry(s);
  }
  return list.finish();
}

Result Frame::fmt_debug(Formatter& f) const {
  return f.debug_struct("Frame").field("ip", ip).field("symbol_address", symbol_address).finish();
}

Result BacktraceFrame::fmt_debug(Formatter& f) const {
  core::fmt::DebugList list = f.debug_list();
  for (const BacktraceSymbol& s : symbols) list.entry(s);
  return list.finish();
}

Result BacktraceSymbol::fmt_debug(Formatter& f) const {
  if (f.write_str("{ ").is_err()) return core::fmt::error();
  if (name.is_some()) {
    ::vesk::backtrace::SymbolName sym(name.unwrap_unchecked().as_slice());
    if (f.write_str("fn: \"").is_err() || sbt::write_name(f, sym, true).is_err() || f.write_str("\"").is_err())
      return core::fmt::error();
  } else if (f.write_str("fn: <unknown>").is_err()) {
    return core::fmt::error();
  }
  if (filename.is_some()) {
    core::Option<ffi::OsString> cwd = env::current_dir().ok();
    if (f.write_str(", file: \"").is_err() ||
        sbt::write_filename(f, filename.unwrap_unchecked().as_slice(), sbt::PrintFmt::Short, cwd).is_err() ||
        f.write_str("\"").is_err())
      return core::fmt::error();
  }
  if (lineno.is_some()) {
    u32 line = lineno.unwrap_unchecked();
    const str pieces[] = {", line: "};
    const core::fmt::ArgumentV1 args[] = {core::fmt::argument<core::fmt::Display>(line)};
    if (f.write_fmt(core::fmt::Arguments::new_v1(pieces, args)).is_err()) return core::fmt::error();
  }
  return f.write_str(" }");
}

}  // namespace vesk::std::backtrace

vesk::core::fmt::Result vesk::core::fmt::Debug<vesk::std::backtrace::BacktraceStatus>::fmt(
    const vesk::std::backtrace::BacktraceStatus& s, Formatter& f) {
  switch (s) {
    case vesk::std::backtrace::BacktraceStatus::Unsupported: return f.write_str("Unsupported");
    case vesk::std::backtrace::BacktraceStatus::Disabled: return f.write_str("Disabled");
    case vesk::std::backtrace::BacktraceStatus::Captured: break;
  }
  return f.write_str("Captured");
}
