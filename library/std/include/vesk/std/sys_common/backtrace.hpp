// The marker frames that bound short backtraces: thread start and program
// start run user code through the begin marker, the panic handler runs the
// rest of the panic path through the end marker, and the short backtrace
// printer shows only the frames between the two. Also the process-wide
// backtrace lock and the panic-time printer.
#pragma once

#include <new>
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

// Runs f() through the marker frame and returns its result.
template <class F>
auto begin_short_backtrace(F&& f) -> ::std::invoke_result_t<F&&> {
  using R = ::std::invoke_result_t<F&&>;
  using Fn = ::std::remove_reference_t<F>;
  if constexpr (::std::is_void_v<R>) {
    __vesk_begin_short_backtrace([](void* p) { ::std::forward<F> (*static_cast<Fn*>(p))(); },
                                 const_cast<void*>(static_cast<const void*>(&f)));
  } else {
    struct Frame {
      Fn* f;
      alignas(R) unsigned char slot[sizeof(R)];
    } frame{&f, {}};
    __vesk_begin_short_backtrace(
        [](void* p) {
          Frame* fr = static_cast<Frame*>(p);
          ::new (fr->slot) R(::std::forward<F>(*fr->f)());
        },
        &frame);
    R* value = ::std::launder(reinterpret_cast<R*>(frame.slot));
    R out(::std::move(*value));
    value->~R();
    return out;
  }
}

}  // namespace vesk::std::sys_common::backtrace
