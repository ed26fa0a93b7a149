#include "sys/unix/rt.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>

#include "sys/unix/abort.hpp"
#include "sys/unix/errno.hpp"
#include "sys/unix/stack_overflow.hpp"
#include "sys/unix/thread_guard.hpp"
#include "vesk/core/macros.hpp"
#include "vesk/std/env.hpp"
#include "vesk/std/sys/unix/process.hpp"

namespace vesk::std::sys::unix {

namespace {

// open("/dev/null", O_RDWR), deliberately without close-on-exec: it stands
// in for a standard descriptor, which children inherit. Any failure leaves
// the process without a safe standard descriptor: abort at once, with no
// message (there may be nowhere to write it).
void open_devnull() noexcept {
  int fd;
  do fd = ::open("/dev/null", O_RDWR);
  while (fd == -1 && libc::errno_value() == EINTR);
  if (fd == -1) abort_internal();
}

// Descriptors 0, 1 and 2 open, so that a file the program opens later never
// becomes its standard output by accident. open gives the lowest free
// number, so each open fills the closed slot, in ascending order.
void sanitize_standard_fds() noexcept {
  ::pollfd pfds[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  for (;;) {
    if (::poll(pfds, 3, 0) != -1) break;
    int e = libc::errno_value();
    if (e == EINTR) continue;
    if (e == EINVAL || e == EAGAIN || e == ENOMEM) {
      // poll itself is unusable (the open-file limit, for one): ask each
      // descriptor directly.
      for (int fd = 0; fd <= 2; ++fd)
        if (::fcntl(fd, F_GETFD) == -1 && libc::errno_value() == EBADF) open_devnull();
      return;
    }
    abort_internal();
  }
  for (const ::pollfd& p : pfds)
    if ((p.revents & POLLNVAL) != 0) open_devnull();
}

void set_sigpipe(u8 sigpipe) {
  // 0 the default: ignored, and children get the default back; 1 inherit:
  // as it came; 2 ignored; 3 the default action. Tests rather than a
  // switch, which the compiler makes into tables of constants: start-up
  // would fault in their page for these three flags.
  if (sigpipe > 3) VESK_UNREACHABLE();
  bool set = sigpipe != 1;
  bool record = sigpipe != 0;
  // SIG_DFL is the null handler, so whether to call signal is its own flag.
  void (*handler)(int) = sigpipe == 3 ? SIG_DFL : SIG_IGN;
  if (set && ::signal(SIGPIPE, handler) == SIG_ERR)
    rtabort("assertion failed: signal(libc::SIGPIPE, handler) != libc::SIG_ERR");
  // With a choice recorded, children keep the program's disposition instead
  // of getting the default back.
  if (record) process::record_sigpipe_choice();
}

}  // namespace

void init(isize argc, const u8* const* argv, u8 sigpipe) {
  sanitize_standard_fds();
  set_sigpipe(sigpipe);
  stack_overflow::init();
  args::init(argc, reinterpret_cast<const char* const*>(argv));
  // The main thread's stack end cannot be had from this C library, so it
  // gets no guard range; the page size is for the guards of other threads.
  thread::record_page_size();
}

void cleanup() noexcept { stack_overflow::cleanup(); }

void exit(i32 code) noexcept { ::exit(code); }

}  // namespace vesk::std::sys::unix
