// Program start-up and shutdown, and the process-ending operations.
//
// A program hands its main function to lang_start (most simply through
// VESK_MAIN in vesk/std/main.hpp). Start-up makes the process safe for the
// library first: descriptors 0-2 open (closed ones reopened on /dev/null),
// SIGPIPE as asked (ignored by default), the stack-overflow guard armed, the
// arguments recorded, the main thread named "main". Then main runs behind a
// catch boundary: a panic becomes exit code 101. Then the shutdown runs,
// once per process: standard output flushed and unbuffered, the main
// thread's alternate signal stack removed.
//
// A program that never calls lang_start can still use the library: its
// arguments are empty, its descriptors are not inspected and SIGPIPE keeps
// whatever disposition it had.
#pragma once

#include <type_traits>

#include "vesk/core/base.hpp"
#include "vesk/std/sys_common/backtrace.hpp"

namespace vesk::std::rt {

// What to do with SIGPIPE, as the program chose it.
inline constexpr u8 SIGPIPE_DEFAULT = 0;  // ignored; children get the default action back
inline constexpr u8 SIGPIPE_INHERIT = 1;  // left as inherited
inline constexpr u8 SIGPIPE_IGNORE = 2;   // ignored, in children too
inline constexpr u8 SIGPIPE_DFL = 3;      // the default action (end the process)

// Runs main(data) as described above and returns the exit code: main's, or
// 101 after a panic. Called once, on the process's first thread. A panic
// during start-up or shutdown ends the process with "fatal runtime error:
// initialization or cleanup bug"; a SIGPIPE byte outside the four values is
// such a panic.
VESK_API isize lang_start_internal(i32 (*main)(void*), void* data, isize argc, const u8* const* argv, u8 sigpipe);

// lang_start_internal for a callable returning an integer code or nothing
// (which is code 0); main runs through the short-backtrace marker frame, so
// that short backtraces stop at the program's own code.
template <class F>
isize lang_start(F&& main, isize argc, const u8* const* argv, u8 sigpipe = SIGPIPE_DEFAULT) {
  using Fn = ::std::decay_t<F>;
  Fn f(::std::forward<F>(main));
  return lang_start_internal(
      [](void* p) -> i32 {
        Fn& fn = *static_cast<Fn*>(p);
        if constexpr (::std::is_void_v<::std::invoke_result_t<Fn&>>) {
          sys_common::backtrace::begin_short_backtrace(fn);
          return 0;
        } else {
          return i32(sys_common::backtrace::begin_short_backtrace(fn));
        }
      },
      &f, argc, argv, sigpipe);
}

// The shutdown: at most once per process (a racing second caller waits for
// the first to finish); nothing when it has already run.
VESK_API void cleanup();

}  // namespace vesk::std::rt

namespace vesk::std::process {

// Runs the shutdown (unless it already ran), then the C library's exit with
// the code, which runs the C library's exit handlers. Destructors of live
// objects on any thread's stack do not run.
[[noreturn]] VESK_API void exit(i32 code);
// Ends the process with SIGABRT at once: no shutdown, no flush.
[[noreturn]] VESK_API void abort() noexcept;

}  // namespace vesk::std::process
