/*
 * Writes last messages straight to descriptor 2 and ends the process. Both rtabort forms format
 * through panic_output, whose sink is PanicOutput, and then call abort_internal. That uses the C
 * library's abort unless mark_raw_child has set RAW_CHILD in this process, in which case raw
 * system calls do the work.
 */
#include "sys/unix/abort.hpp"

#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "sys/unix/libc.hpp"

namespace vesk::std::sys::unix {

// Reports success even after a failed write, so formatting carries on with the remaining pieces.
core::fmt::Result PanicOutput::write_str(core::str s) noexcept {
  (void)libc::write_all(2, s);  // a failed or refused write drops the rest
  return core::fmt::ok();
}

void panic_output(const core::fmt::Arguments& args) noexcept {
  PanicOutput out;
  (void)core::fmt::write(core::fmt::dyn_write(out), args);
}

void panic_output(core::str text) noexcept { (void)PanicOutput{}.write_str(text); }

namespace {
// Set only in a child's own copy of memory, between fork and exec.
bool RAW_CHILD = false;
}  // namespace

void mark_raw_child() noexcept { RAW_CHILD = true; }

// The order matters: the default disposition is set before unblocking, so a SIGABRT already
// pending can't run an old handler.
void raw_abort() noexcept {
  struct {
    unsigned long handler, flags, restorer, mask;
  } dfl = {0, 0, 0, 0};  // the kernel's sigaction: SIG_DFL
  // Signal numbers start at 1 and mask bits at 0, so SIGABRT, 6 on Linux, is bit 5: 0x20.
  unsigned long abrt = 1ul << (SIGABRT - 1);
  ::syscall(SYS_rt_sigaction, SIGABRT, &dfl, nullptr, sizeof(unsigned long));
  ::syscall(SYS_rt_sigprocmask, SIG_UNBLOCK, &abrt, nullptr, sizeof(unsigned long));
  ::syscall(SYS_kill, ::syscall(SYS_getpid), SIGABRT);
  ::_exit(127);
}

void abort_internal() noexcept {
  if (RAW_CHILD) raw_abort();
  ::abort();
}

void rtabort(core::str message) noexcept {
  const core::str pieces[] = {"fatal runtime error: ", "\n"};
  const core::fmt::ArgumentV1 args[] = {core::fmt::argument<core::fmt::Display>(message)};
  panic_output(core::fmt::Arguments::new_v1(pieces, args));
  abort_internal();
}

void rtabort(const core::fmt::Arguments& message) noexcept {
  const core::str pieces[] = {"fatal runtime error: ", "\n"};
  const core::fmt::ArgumentV1 args[] = {core::fmt::argument<core::fmt::Display>(message)};
  panic_output(core::fmt::Arguments::new_v1(pieces, args));
  abort_internal();
}

}  // namespace vesk::std::sys::unix
