// Starting children (posix_spawnp, or fork / clone3 and exec with a report
// pipe), the sequence a child runs before exec, waiting and killing.
//
// A child made by the raw clone3 system call is a copy of the parent's
// memory like a forked one, but the C library in it still takes itself for the
// parent's calling thread and keeps the parent's thread list: anything that
// signals "the current thread" (abort, raise) or every thread (setuid,
// setgid, setgroups, which musl makes on all threads it knows) would reach
// the parent. Between the fork and the exec the child therefore only makes
// calls that are one system call each or touch memory only (close, dup2,
// chdir, setpgid, signal, getuid, execvp, write, _exit), the set-id calls as
// raw system calls, and it aborts with a raw kill of its own pid. Nothing
// there allocates: every string and array is built before the fork.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sys/unix/abort.hpp"
#include "sys/unix/cvt.hpp"
#include "sys/unix/env.hpp"
#include "sys/unix/process/child.hpp"
#include "vesk/core/macros.hpp"
#include "vesk/std/panicking.hpp"
#include "vesk/std/sys/unix/process.hpp"

extern "C" char** environ;
// Present in musl from 1.1.24; looked up weakly so an older C library sends
// commands with a working directory down the fork route instead.
extern "C" int posix_spawn_file_actions_addchdir_np(posix_spawn_file_actions_t*, const char*) __attribute__((weak));

namespace vesk::std::sys::unix::process {

namespace {

// Turns false, for good, when clone3 answers ENOSYS.
bool CLONE3_AVAILABLE = true;

io::Error nul_error() noexcept { return io::Error::from_static_message(&io::error::messages::NUL_IN_PROCESS_DATA); }

template <class T>
io::Result<T> err_of(io::Result<Unit>& r) {
  return core::Err(::std::move(r.unwrap_err_unchecked()));
}

// ---- the standard streams -----------------------------------------------------

// A child-side descriptor that is one of 0-2 moves above 2, so that no dup2
// onto 0-2 in the child can overwrite it before it is used.
io::Result<FileDesc> above_stdio(FileDesc fd) {
  if (fd.as_raw_fd() > 2) return core::Ok(::std::move(fd));
  return fd.duplicate();
}

io::Result<FileDesc> open_dev_null(bool readable) {
  int flags = (readable ? O_RDONLY : O_WRONLY) | O_CLOEXEC;
  int r = VESK_TRY(cvt_r([&] { return ::open("/dev/null", flags, 0666); }));
  return core::Ok(FileDesc::from_raw_fd(r));
}

io::Result<Unit> prepare_one(const Stdio& s, bool readable, child::ChildStdio& child, core::Option<AnonPipe>& ours) {
  switch (s.kind()) {
    case Stdio::Kind::Inherit: return core::Ok();
    case Stdio::Kind::Fd: {
      const FileDesc& fd = *s.desc();
      if (fd.as_raw_fd() > 2) {
        child.fd = fd.as_raw_fd();  // borrowed from the command
        return core::Ok();
      }
      FileDesc dup = VESK_TRY(fd.duplicate());
      child.set_owned(::std::move(dup));
      return core::Ok();
    }
    case Stdio::Kind::MakePipe: {
      pipe::Pipes p = VESK_TRY(pipe::anon_pipe());
      pipe::Pipes& pp = p;
      AnonPipe theirs = readable ? ::std::move(pp.read) : ::std::move(pp.write);
      ours = core::Some(readable ? ::std::move(pp.write) : ::std::move(pp.read));
      FileDesc c = VESK_TRY(above_stdio(theirs.into_inner()));
      child.set_owned(::std::move(c));
      return core::Ok();
    }
    case Stdio::Kind::Null: {
      io::Result<FileDesc> n = open_dev_null(readable);
      if (n.is_ok()) n = above_stdio(::std::move(n.unwrap_unchecked()));
      if (n.is_err()) return core::Err(::std::move(n.unwrap_err_unchecked()));
      child.set_owned(::std::move(n.unwrap_unchecked()));
      return core::Ok();
    }
  }
  return core::Ok();
}

// ---- waiting ----------------------------------------------------------------------

io::Result<i32> waitpid_blocking(i32 pid) {
  int status = 0;
  VESK_TRY(cvt_r([&] { return ::waitpid(pid, &status, 0); }));
  return core::Ok(i32(status));
}

}  // namespace

// ---- what the spawn code needs of the command ---------------------------------------

struct Command::Detail {
  static core::Option<child::EnvArray> capture_env(const Command& c, bool& saw_nul) {
    const CommandEnv& e = c.env_;
    if (e.is_unchanged()) return core::None;
    ::vesk::alloc::BTreeMap<OsString, OsString> result;
    if (!e.does_clear()) {
      ::vesk::alloc::Vec<env::EnvPair> snap = env::env_snapshot();
      for (env::EnvPair& p : snap) result.insert(::std::move(p.key), ::std::move(p.value));
    }
    for (auto kv : e.vars()) {
      const OsString& k = kv.first;
      const core::Option<OsString>& v = kv.second;
      if (v.is_some())
        result.insert(k.clone(), v.unwrap_unchecked().clone());
      else
        result.remove(k);
    }
    child::EnvArray out;
    out.ptrs = ::vesk::alloc::Vec<const char*>::with_capacity(result.len() + 1);
    for (auto kv : result) {
      ::std::span<const u8> k = kv.first.as_bytes(), v = kv.second.as_bytes();
      ::vesk::alloc::Vec<u8> bytes = ::vesk::alloc::Vec<u8>::with_capacity(k.size() + v.size() + 2);
      bytes.extend_from_slice(k);
      bytes.push('=');
      bytes.extend_from_slice(v);
      if (__builtin_memchr(bytes.as_ptr(), 0, bytes.len()) != nullptr) {
        saw_nul = true;
        continue;
      }
      out.strings.push(CString::from_vec_unchecked(::std::move(bytes)));
      out.ptrs.push(out.strings[out.strings.len() - 1].as_c_str().as_ptr());
    }
    out.ptrs.push(nullptr);
    return core::Some(::std::move(out));
  }

  static io::Result<Unit> setup_io(const Command& c, Stdio::Kind default_io, bool needs_stdin, child::Prepared& p) {
    const Stdio dflt = Stdio::of_kind(default_io);
    const Stdio null = Stdio::null();
    const Stdio& in = c.stdin_choice_.is_some() ? c.stdin_choice_.unwrap_unchecked() : (needs_stdin ? dflt : null);
    const Stdio& out = c.stdout_choice_.is_some() ? c.stdout_choice_.unwrap_unchecked() : dflt;
    const Stdio& err = c.stderr_choice_.is_some() ? c.stderr_choice_.unwrap_unchecked() : dflt;
    // On an error the streams made so far are closed when p goes.
    io::Result<Unit> r = prepare_one(in, true, p.fds[0], p.ours.stdin_);
    if (r.is_ok()) r = prepare_one(out, false, p.fds[1], p.ours.stdout_);
    if (r.is_ok()) r = prepare_one(err, false, p.fds[2], p.ours.stderr_);
    return r;
  }

  static child::Plan plan(const Command& c, const child::Prepared& p, const child::EnvArray* envp) {
    child::Plan plan;
    plan.program = c.program_.as_c_str().as_ptr();
    plan.argv = const_cast<char* const*>(c.argv_.as_ptr());
    plan.envp = envp != nullptr ? const_cast<char* const*>(envp->ptrs.as_ptr()) : nullptr;
    for (int i = 0; i < 3; ++i) plan.fds[i] = p.fds[i].fd;
    plan.groups = c.groups_.is_some() ? c.groups_.unwrap_unchecked().as_ptr() : nullptr;
    plan.ngroups = c.groups_.is_some() ? c.groups_.unwrap_unchecked().len() : 0;
    plan.has_groups = c.groups_.is_some();
    plan.gid = c.gid_;
    plan.uid = c.uid_;
    plan.cwd = c.cwd_.is_some() ? c.cwd_.unwrap_unchecked().as_c_str().as_ptr() : nullptr;
    plan.pgroup = c.pgroup_;
    plan.reset_sigpipe = !sigpipe_choice_recorded();
    plan.closures = c.closures_.as_ptr();
    plan.nclosures = c.closures_.len();
    return plan;
  }

  static io::Result<Spawned> posix_spawn(const Command& c, child::Prepared& p, const child::EnvArray* envp);
  static io::Result<Spawned> fork_exec(const Command& c, child::Prepared& p, const child::EnvArray* envp);
};

bool Command::uses_posix_spawn() const noexcept {
  if (uid_.is_some() || gid_.is_some()) return false;
  if (env_.have_changed_path() && kind_ == ProgramKind::PathLookup) return false;
  if (!closures_.is_empty() || groups_.is_some() || create_pidfd_) return false;
  if (cwd_.is_some() && posix_spawn_file_actions_addchdir_np == nullptr) return false;
  return true;
}

io::Result<Spawned> Command::spawn(Stdio::Kind default_io, bool needs_stdin) {
  bool env_nul = false;
  core::Option<child::EnvArray> envp = Detail::capture_env(*this, env_nul);
  if (saw_nul_ || env_nul) return core::Err(nul_error());
  child::Prepared p;
  VESK_TRY(Detail::setup_io(*this, default_io, needs_stdin, p));
  const child::EnvArray* e = envp.is_some() ? &envp.unwrap_unchecked() : nullptr;
  // The child-side descriptors this side owns close when p goes.
  if (uses_posix_spawn()) return Detail::posix_spawn(*this, p, e);
  return Detail::fork_exec(*this, p, e);
}

// ---- the posix_spawnp route ------------------------------------------------------------

namespace {
struct SpawnAttr {
  posix_spawnattr_t a;
  bool live = false;
  ~SpawnAttr() {
    if (live) posix_spawnattr_destroy(&a);
  }
};
struct SpawnActions {
  posix_spawn_file_actions_t a;
  bool live = false;
  ~SpawnActions() {
    if (live) posix_spawn_file_actions_destroy(&a);
  }
};
}  // namespace

io::Result<Spawned> Command::Detail::posix_spawn(const Command& c, child::Prepared& p, const child::EnvArray* envp) {
  SpawnAttr attr;
  SpawnActions acts;
  io::Result<Unit> r = cvt_nz(posix_spawnattr_init(&attr.a));
  if (r.is_err()) return err_of<Spawned>(r);
  attr.live = true;
  r = cvt_nz(posix_spawn_file_actions_init(&acts.a));
  if (r.is_err()) return err_of<Spawned>(r);
  acts.live = true;
  for (int i = 0; i < 3; ++i) {
    if (p.fds[i].fd < 0) continue;
    r = cvt_nz(posix_spawn_file_actions_adddup2(&acts.a, p.fds[i].fd, i));
    if (r.is_err()) return err_of<Spawned>(r);
  }
  if (c.cwd_.is_some()) {
    r = cvt_nz(posix_spawn_file_actions_addchdir_np(&acts.a, c.cwd_.unwrap_unchecked().as_c_str().as_ptr()));
    if (r.is_err()) return err_of<Spawned>(r);
  }
  short flags = 0;
  if (c.pgroup_.is_some()) {
    r = cvt_nz(posix_spawnattr_setpgroup(&attr.a, c.pgroup_.unwrap_unchecked()));
    if (r.is_err()) return err_of<Spawned>(r);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  if (!sigpipe_choice_recorded()) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    r = cvt_nz(posix_spawnattr_setsigdefault(&attr.a, &set));
    if (r.is_err()) return err_of<Spawned>(r);
    flags |= POSIX_SPAWN_SETSIGDEF;
  }
  r = cvt_nz(posix_spawnattr_setflags(&attr.a, flags));
  if (r.is_err()) return err_of<Spawned>(r);

  pid_t pid = 0;
  int rc;
  {
    env::EnvReadGuard g;
    char* const* e = envp != nullptr ? const_cast<char* const*>(envp->ptrs.as_ptr()) : environ;
    rc = ::posix_spawnp(&pid, c.program_.as_c_str().as_ptr(), &acts.a, &attr.a,
                        const_cast<char* const*>(c.argv_.as_ptr()), e);
  }
  if (rc != 0) return core::Err(io::Error::from_raw_os_error(rc));
  return core::Ok(Spawned{Process(pid, core::None), ::std::move(p.ours)});
}

// ---- the fork route -----------------------------------------------------------------------

namespace {

// The clone3 argument block of the kernel's ABI (88 bytes).
struct CloneArgs {
  u64 flags, pidfd, child_tid, parent_tid, exit_signal, stack, stack_size, tls, set_tid, set_tid_size, cgroup;
};
static_assert(sizeof(CloneArgs) == 88);

// The child's end after a failed step: the error number, big-endian, and
// "NOEX" in one write, then _exit. Never returns.
[[noreturn]] void report_and_exit(int report_fd, int code) noexcept {
  u8 bytes[8] = {u8(u32(code) >> 24), u8(u32(code) >> 16), u8(u32(code) >> 8), u8(u32(code)), 'N', 'O', 'E', 'X'};
  if (::write(report_fd, bytes, 8) != 8) {
    (void)libc::write_all(2, "fatal runtime error: assertion failed: output.write(&bytes).is_ok()\n");
    raw_abort();
  }
  ::_exit(1);
}

[[noreturn]] void run_child(const child::Plan& plan, int report_fd) noexcept {
  panicking::panic_count::set_always_abort();
  mark_raw_child();
  // The error stays in this frame and is never destroyed: dropping a boxed
  // error would call free, which this child must not.
  alignas(io::Error) unsigned char slot[sizeof(io::Error)];
  io::Error* e = ::new (static_cast<void*>(slot)) io::Error(child::run(plan, true));
  report_and_exit(report_fd, e->raw_os_error().unwrap_or(EINVAL));
}

struct ReadGuardOpt {
  bool held = true;
  ReadGuardOpt() { env::env_read_lock(); }
  void release() noexcept {
    if (held) env::env_read_unlock();
    held = false;
  }
  ~ReadGuardOpt() { release(); }
};

}  // namespace

io::Result<Spawned> Command::Detail::fork_exec(const Command& c, child::Prepared& p, const child::EnvArray* envp) {
  pipe::Pipes rp = VESK_TRY(pipe::anon_pipe());
  AnonPipe report_read = ::std::move(rp.read);
  core::Option<AnonPipe> report_write = core::Some(::std::move(rp.write));
  const child::Plan plan = Detail::plan(c, p, envp);

  int pidfd = -1;
  long pid = -1;
  ReadGuardOpt guard;
  bool forked = false;
  if (c.create_pidfd_ && __atomic_load_n(&CLONE3_AVAILABLE, __ATOMIC_RELAXED)) {
    CloneArgs args{};
    args.flags = CLONE_PIDFD;
    args.pidfd = u64(reinterpret_cast<usize>(&pidfd));
    args.exit_signal = SIGCHLD;
    pid = ::syscall(SYS_clone3, &args, sizeof args);
    if (pid == -1) {
      int e = libc::errno_value();
      if (e == ENOSYS) {
        __atomic_store_n(&CLONE3_AVAILABLE, false, __ATOMIC_RELAXED);
      } else if (e != EPERM) {
        return core::Err(io::Error::from_raw_os_error(e));
      }
      pidfd = -1;
    } else {
      forked = true;
    }
  }
  if (!forked) {
    pid = ::fork();
    if (pid == -1) return core::Err(io::Error::last_os_error());
  }
  if (pid == 0) {
    // The child: the lock stays taken in its copy; it is never released there.
    int wfd = report_write.unwrap_unchecked().as_raw_fd();
    libc::close(report_read.as_raw_fd());
    run_child(plan, wfd);
  }

  guard.release();
  report_write = core::None;  // closes the write end
  Process proc(i32(pid), pidfd >= 0 ? core::Option<OwnedFd>(core::Some(OwnedFd::from_raw_fd(pidfd)))
                                    : core::Option<OwnedFd>(core::None));

  u8 bytes[8];
  for (;;) {
    io::Result<usize> n = report_read.read(::std::span<u8>(bytes, 8));
    if (n.is_ok()) {
      usize got = n.unwrap_unchecked();
      if (got == 0) return core::Ok(Spawned{::std::move(proc), ::std::move(p.ours)});
      if (got == 8) {
        const u8 tag[4] = {'N', 'O', 'E', 'X'};
        ::std::span<const u8> all(bytes, 8), tail(bytes + 4, 4), want(tag, 4);
        child::ByteList got_tail{tail}, want_tail{want}, got_all{all};
        VESK_ASSERT_EQ(got_tail, want_tail, "Validation on the CLOEXEC pipe failed: {:?}", got_all);
        i32 code = i32(u32(bytes[0]) << 24 | u32(bytes[1]) << 16 | u32(bytes[2]) << 8 | u32(bytes[3]));
        io::Result<ExitStatus> w = proc.wait();
        if (w.is_err()) VESK_PANIC("wait() should either return Ok or panic");
        return core::Err(io::Error::from_raw_os_error(code));
      }
      (void)proc.wait();
      VESK_PANIC("short read on the CLOEXEC pipe");
    }
    io::Error e = ::std::move(n.unwrap_err_unchecked());
    if (e.kind() == io::ErrorKind::Interrupted) continue;
    (void)proc.wait();
    VESK_PANIC("the CLOEXEC pipe failed: {:?}", e);
  }
}

// ---- exec in this process ------------------------------------------------------------------

io::Error Command::exec(Stdio::Kind default_io) {
  bool env_nul = false;
  core::Option<child::EnvArray> envp = Detail::capture_env(*this, env_nul);
  if (saw_nul_ || env_nul) return nul_error();
  child::Prepared p;
  io::Result<Unit> io = Detail::setup_io(*this, default_io, true, p);
  if (io.is_err()) return ::std::move(io.unwrap_err_unchecked());
  const child::Plan plan = Detail::plan(*this, p, envp.is_some() ? &envp.unwrap_unchecked() : nullptr);
  // Exclusive: the sequence swaps environ in this very process, and a
  // reader on another thread must not walk the array while it is installed
  // and then freed after a failed exec.
  env::env_write_lock();
  io::Error e = child::run(plan, false);
  env::env_write_unlock();
  return e;
}

// ---- waiting and signalling ------------------------------------------------------------------

io::Result<Unit> Process::kill() {
  if (status_.is_some()) return core::Err(io::Error::from_static_message(&io::error::messages::KILL_EXITED_PROCESS));
  if (::kill(pid_, SIGKILL) == -1) return core::Err(io::Error::last_os_error());
  return core::Ok();
}

io::Result<ExitStatus> Process::wait() {
  if (status_.is_some()) return core::Ok(ExitStatus(status_.unwrap_unchecked()));
  i32 s = VESK_TRY(waitpid_blocking(pid_));
  status_ = core::Some(s);
  return core::Ok(ExitStatus(s));
}

io::Result<core::Option<ExitStatus>> Process::try_wait() {
  if (status_.is_some()) return core::Ok(core::Option<ExitStatus>(core::Some(ExitStatus(status_.unwrap_unchecked()))));
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == -1) return core::Err(io::Error::last_os_error());
  if (r == 0) return core::Ok(core::Option<ExitStatus>(core::None));
  status_ = core::Some(i32(status));
  return core::Ok(core::Option<ExitStatus>(core::Some(ExitStatus(status))));
}

}  // namespace vesk::std::sys::unix::process
