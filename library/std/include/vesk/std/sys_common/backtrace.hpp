// The marker frames that bound short backtraces: thread start and program
// start run user code through the begin marker, the panic handler runs the
// rest of the panic path through the end marker, and the short backtrace
// printer shows only the frames between the two. Also the process-wide
// backtrace lock and the panic-time printer.
#pragma once

#include <type_traits>
#include <utility>

#include "vesk/core/base.hpp"
#include "vesk/core/fmt/mod.hpp"

extern "C" {
// Calls fn(data) as a real frame of its own (never inlined, never a tail
// call), whose symbol the backtrace printer recognises.
VESK_API void __vesk_begin_short_backtrace(void (*fn)(void*), void* data);
// The same for the inner side: everything fn calls is panic machinery that a
// short backtrace leaves out.
VESK_API void __vesk_end_short_backtrace(void (*fn)(void*), void* data);
}

namespace vesk::std::sys_common::backtrace {

// How the panic-time printer shows frames: Short trims to the frames between
// the markers and drops hashes; Full shows every frame with its address.
enum class PrintFmt : u8 { Short = 0, Full = 1 };

// The process-wide backtrace lock: serialises whole printed backtraces, and
// every use of the resolver (which is not thread-safe). Not reentrant.
void lock() noexcept;
void unlock() noexcept;
struct [[nodiscard]] LockGuard {
  LockGuard() noexcept { lock(); }
  ~LockGuard() { unlock(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;
};

// Writes the calling thread's backtrace ("stack backtrace:", the entries,
// and in Short style the closing note). The caller holds the lock. Defined by
// the backtrace layer, which has the resolver.
core::fmt::Result _print_fmt(core::fmt::Formatter& f, PrintFmt style);

// The backtrace as the Display form of one formatting argument; the caller
// holds the lock.
struct DisplayBacktrace {
  PrintFmt style;
  core::fmt::Result fmt_display(core::fmt::Formatter& f) const { return _print_fmt(f, style); }
};

// Takes the lock and writes the backtrace through w as one formatted write.
core::fmt::Result print(core::fmt::DynWrite w, PrintFmt style);

// The begin marker that the library's own start-up and thread start use: it
// calls the program's function itself, so that in a short backtrace the
// program's function is the last frame shown, with no glue of the library
// between it and the marker (a function inlined into the marker is still
// reported before it). Its symbol contains "__vesk_begin_short_backtrace" as
// the printer expects. A real frame: never inlined, never cloned or
// specialised for the caller (GCC), and never a tail call, because of the
// empty statement after the call.
template <class F>
#if defined(__clang__)
[[gnu::noinline]]
#else
[[gnu::noinline, gnu::noipa]]
#endif
auto __vesk_begin_short_backtrace(F&& f) -> ::std::invoke_result_t<F&&> {
  using R = ::std::invoke_result_t<F&&>;
  if constexpr (::std::is_void_v<R>) {
    ::std::forward<F>(f)();
    __asm__ volatile("" ::: "memory");
  } else {
    R r = ::std::forward<F>(f)();
    __asm__ volatile("" ::: "memory");
    return r;
  }
}

// Runs f() through the marker frame and returns its result.
template <class F>
auto begin_short_backtrace(F&& f) -> ::std::invoke_result_t<F&&> {
  return backtrace::__vesk_begin_short_backtrace(::std::forward<F>(f));
}

}  // namespace vesk::std::sys_common::backtrace
