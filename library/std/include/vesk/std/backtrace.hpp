// Captured backtraces: a cheap record of the calling thread's frames that can
// be kept, and is resolved into function names, files and lines only when it
// is first shown.
//
//   Backtrace::capture()        when VESK_LIB_BACKTRACE (else VESK_BACKTRACE) is
//                               set, valid UTF-8 and not "0"; else disabled
//   Backtrace::force_capture()  always
//   Backtrace::disabled()       never walks
//
// Display: the frames above the capturing call, each as "NNNN: name" with
// "at file:line:col" below it; the alternate form ("{:#}") every frame with
// its address and the full names. Debug: "Backtrace [{ fn: \"...\", file:
// \"...\", line: N }, ...]".
#pragma once

#include <span>

#include "vesk/alloc/boxed.hpp"
#include "vesk/alloc/vec.hpp"
#include "vesk/core/fmt/mod.hpp"
#include "vesk/core/option.hpp"
#include "vesk/std/sync/once.hpp"

namespace vesk::std::backtrace {

// "Unsupported", "Disabled", "Captured".
enum class BacktraceStatus : u8 { Unsupported = 0, Disabled = 1, Captured = 2 };

// One frame of a stack walk: its instruction pointer (a return address, but
// for the innermost frames), its canonical frame address and the start of
// the function it lies in.
struct Frame {
  void* ip = nullptr;
  void* cfa = nullptr;
  void* symbol_address = nullptr;
  // "Frame { ip: 0x..., symbol_address: 0x... }"
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;
};

// A function reported for a frame, with copies of what the resolver found.
struct BacktraceSymbol {
  core::Option<::vesk::alloc::Vec<u8>> name;      // raw (mangled) bytes
  core::Option<::vesk::alloc::Vec<u8>> filename;  // path bytes
  core::Option<u32> lineno;
  core::Option<u32> colno;
  // "{ fn: \"name\", file: \"./src/x.rs\", line: 3 }", the name demangled
  // without its hash ("fn: <unknown>" without one), the file relative to the
  // current directory; file and line only when known.
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;
};

// A captured frame and, once the backtrace is resolved, its symbols (several
// when functions are inlined at its address, innermost first).
struct BacktraceFrame {
  Frame frame;
  ::vesk::alloc::Vec<BacktraceSymbol> symbols;
  ::std::span<const BacktraceSymbol> symbols_view() const noexcept { return symbols.as_slice(); }
  // The list of its symbols.
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;
};

class Backtrace {
 public:
  struct Capture;  // the frames, the first one to show, the resolution cell

  // A captured backtrace when enabled by the environment (decided once per
  // process), else a disabled one.
  [[gnu::noinline]] VESK_API static Backtrace capture();
  // A captured backtrace whatever the environment says.
  [[gnu::noinline]] VESK_API static Backtrace force_capture();
  // A disabled backtrace; walks nothing.
  static Backtrace disabled() noexcept { return Backtrace(BacktraceStatus::Disabled, nullptr); }

  Backtrace(Backtrace&& o) noexcept : status_(o.status_), capture_(o.capture_) { o.capture_ = nullptr; }
  Backtrace& operator=(Backtrace&& o) noexcept;
  Backtrace(const Backtrace&) = delete;
  Backtrace& operator=(const Backtrace&) = delete;
  VESK_API ~Backtrace();

  BacktraceStatus status() const noexcept { return status_; }
  // Every captured frame from the innermost (the capture's own machinery
  // included), resolved on first use; empty when not captured.
  VESK_API ::std::span<const BacktraceFrame> frames() const;

  VESK_API core::fmt::Result fmt_display(core::fmt::Formatter& f) const;
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  Backtrace(BacktraceStatus s, Capture* c) noexcept : status_(s), capture_(c) {}
  static Backtrace create(void* entry);
  BacktraceStatus status_;
  Capture* capture_;
};

inline Backtrace& Backtrace::operator=(Backtrace&& o) noexcept {
  if (this != &o) {
    this->~Backtrace();
    ::new (this) Backtrace(::std::move(o));
  }
  return *this;
}

}  // namespace vesk::std::backtrace

template <>
struct vesk::core::fmt::Debug<vesk::std::backtrace::BacktraceStatus> {
  VESK_API static Result fmt(const vesk::std::backtrace::BacktraceStatus& s, Formatter& f);
};
