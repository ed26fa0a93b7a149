// The sequence a child runs between fork (or clone3) and exec, also used to
// turn the current process into the program. Only calls that are one system
// call each or touch memory only: see process_unix.cpp.
#include "sys/unix/process/child.hpp"

#include <grp.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "sys/unix/errno.hpp"
#include "sys/unix/hg_annotate.hpp"
#include "vesk/core/fmt/builders.hpp"

extern "C" char** environ;

namespace vesk::std::sys::unix::process::child {

namespace {

io::Error last_error() noexcept { return io::Error::from_raw_os_error(libc::errno_value()); }

// The set-id calls. The C library's forms run the call on every thread it
// knows of, which in a cloned child are the parent's threads.
int set_groups(usize n, const u32* groups, bool raw) noexcept {
  if (raw) return int(::syscall(SYS_setgroups, n, groups));
  return ::setgroups(n, reinterpret_cast<const gid_t*>(groups));
}
int set_gid(u32 id, bool raw) noexcept { return raw ? int(::syscall(SYS_setgid, id)) : ::setgid(id); }
int set_uid(u32 id, bool raw) noexcept { return raw ? int(::syscall(SYS_setuid, id)) : ::setuid(id); }

}  // namespace

io::Error run(const Plan& plan, bool in_child) noexcept {
  for (int i = 0; i < 3; ++i) {
    RawFd fd = plan.fds[i];
    if (fd < 0) continue;
    while (::dup2(fd, i) == -1) {
      if (libc::errno_value() != EINTR) return last_error();
    }
  }
  if (plan.has_groups && set_groups(plan.ngroups, plan.groups, in_child) == -1) return last_error();
  if (plan.gid.is_some() && set_gid(plan.gid.unwrap_unchecked(), in_child) == -1) return last_error();
  if (plan.uid.is_some()) {
    // A root process keeps its supplementary groups across setuid unless
    // they are dropped first.
    if (::getuid() == 0 && !plan.has_groups && set_groups(0, nullptr, in_child) == -1) return last_error();
    if (set_uid(plan.uid.unwrap_unchecked(), in_child) == -1) return last_error();
  }
  if (plan.cwd != nullptr && ::chdir(plan.cwd) == -1) return last_error();
  if (plan.pgroup.is_some() && ::setpgid(0, plan.pgroup.unwrap_unchecked()) == -1) return last_error();
  if (plan.reset_sigpipe && ::signal(SIGPIPE, SIG_DFL) == SIG_ERR) return last_error();
  for (usize i = 0; i < plan.nclosures; ++i) {
    io::Result<Unit> r = plan.closures[i]();
    if (r.is_err()) return ::std::move(r.unwrap_err_unchecked());
  }
  // A forked child changes environ in its own copy of memory; a thread
  // checker that carried the parent's history over must not take that for
  // a race with the parent's readers.
  if (in_child) VESK_HG_FORGET(&environ, sizeof environ);
  char** saved = environ;
  if (plan.envp != nullptr) environ = const_cast<char**>(plan.envp);
  ::execvp(plan.program, plan.argv);
  io::Error e = last_error();
  environ = saved;
  return e;
}

core::fmt::Result ByteList::fmt_debug(core::fmt::Formatter& f) const {
  core::fmt::DebugList l = f.debug_list();
  for (const u8& b : bytes) l.entry(b);
  return l.finish();
}

}  // namespace vesk::std::sys::unix::process::child
