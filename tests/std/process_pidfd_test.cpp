// Child processes, run for real (see process_support.hpp for the routes):
// pidfds and the child started by clone3.
#include "std/process_support.hpp"

// ---- pidfds and the cloned child ------------------------------------------------------

VESK_TEST(pidfd_is_made_on_request) {
  Command c("/bin/true");
  process::Child ch = c.create_pidfd(true).spawn().unwrap();
  io::Result<const vesk::std::os::linux::process::PidFd*> p = ch.pidfd();
  if (p.is_ok()) {
    int fd = p.unwrap_unchecked()->as_raw_fd();
    CHECK(fd > 2);
    CHECK(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    CHECK(debug(*p.unwrap_unchecked()).as_str().starts_with("PidFd { inner: "));
    vesk::std::os::linux::process::PidFd taken = ch.take_pidfd().unwrap();
    CHECK_EQ(taken.as_raw_fd(), fd);
  } else {
    // Only a kernel (or emulator) without clone3 leaves it out.
    CHECK(p.unwrap_err_unchecked().kind() == io::ErrorKind::Uncategorized);
  }
  io::Result<vesk::std::os::linux::process::PidFd> again = ch.take_pidfd();
  CHECK(again.is_err());
  CHECK(again.unwrap_err_unchecked().kind() == io::ErrorKind::Uncategorized);
  CHECK_EQ(display(again.unwrap_err_unchecked()).as_str(), str("No pidfd was created."));
  CHECK(ch.wait().unwrap().success());
  process::Child plain = Command("/bin/true").spawn().unwrap();
  CHECK_EQ(display(err(plain.pidfd())).as_str(), str("No pidfd was created."));
  CHECK(plain.wait().unwrap().success());
}

namespace {
struct Spinner {
  volatile bool stop = false;
  pthread_t t[3];
  static void* spin(void* p) {
    while (!static_cast<Spinner*>(p)->stop) sched_yield();
    return nullptr;
  }
  void start() {
    for (pthread_t& x : t) pthread_create(&x, nullptr, spin, this);
  }
  void join() {
    stop = true;
    for (pthread_t x : t) pthread_join(x, nullptr);
  }
};
}  // namespace

// A cloned child of a process with other threads: the set-id calls and an
// abort there touch only the child. (The C library's own forms would
// signal the parent's threads from the child.)
VESK_TEST(cloned_child_leaves_the_parent_alone) {
  const vesk_test::Outcome& o = vesk_test::forked([] {
    Spinner s;
    s.start();
    for (int i = 0; i < 5; ++i) {
      Command c("/bin/true");
      c.uid(getuid()).gid(getgid()).create_pidfd(true);
      if (getuid() == 0) c.groups(::std::span<const u32>());
      if (!c.status().unwrap().success()) _exit(3);
    }
    // A panic in pre_exec aborts the child only.
    Command p("/bin/true");
    p.create_pidfd(true).pre_exec([]() -> io::Result<Unit> { VESK_PANIC("boom in the child"); });
    process::ExitStatus st = p.status().unwrap();
    if (st.signal() != core::Some(SIGABRT)) _exit(4);
    s.join();
  });
  CHECK(o.exited_with(0));
  CHECK(o.stderr_text().contains("boom in the child"));
}

// clone3 refused by the kernel (a seccomp filter stands in for an old
// kernel or a container's policy): ENOSYS falls back to fork for good,
// EPERM for this start only, and any other error, of clone3 or of fork, is
// the start's error, with the report pipe closed and the environment lock
// released.
namespace {
int open_fd_count() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  for (struct dirent* e; d != nullptr && (e = readdir(d)) != nullptr;) n += e->d_name[0] != '.';
  if (d != nullptr) closedir(d);
  return n;
}
// Starts /bin/true asking for a pidfd: 0 when it ran without one, the
// error number when the start failed, -1 for anything else.
int start_without_pidfd() {
  Command c("/bin/true");
  io::Result<process::Child> ch = c.create_pidfd(true).spawn();
  if (ch.is_err()) return ch.unwrap_err_unchecked().raw_os_error().unwrap_or(-1);
  process::Child& k = ch.unwrap_unchecked();
  bool none = k.pidfd().is_err();
  return k.wait().unwrap().success() && none ? 0 : -1;
}
}  // namespace

VESK_TEST(refused_clone3_falls_back_or_fails) {
  struct Step {
    long call;   // refused from this step on ...
    int with;    // ... with this error number
    int result;  // what start_without_pidfd then gives
  };
  const Step enosys[] = {{SYS_clone3, ENOSYS, 0}, {SYS_clone3, EAGAIN, 0}, {SYS_fork, EAGAIN, EAGAIN}};
  const Step eperm[] = {{SYS_clone3, EPERM, 0}, {SYS_clone3, EAGAIN, EAGAIN}};
  struct Case {
    const Step* steps;
    usize n;
  } cases[] = {{enosys, 3}, {eperm, 2}};
  // Valgrind answers clone3 itself (ENOSYS), before any filter could.
  if (sync_test::under_valgrind()) return;
  for (const Case& c : cases) {
    const vesk_test::Outcome& o = vesk_test::forked([c] {
      for (usize i = 0; i < c.n; ++i) {
        if (!vesk_test::seccomp::refuse(c.steps[i].call, c.steps[i].with)) _exit(2);
        int fds = open_fd_count();
        if (start_without_pidfd() != c.steps[i].result) _exit(10 + int(i));
        if (open_fd_count() != fds || !no_children()) _exit(20 + int(i));
        env::set_var("VESK_AFTER_CLONE3", "1");  // the read lock was released
      }
      _exit(0);
    });
    if (!o.exited_with(0))
      vesk_test::fail(__FILE__, __LINE__, "clone3 refused with", Z(display(c.steps[0].with).as_str()).c());
  }
}

// The environment lock is held for reading from before the fork until the
// parent is back from it, so the child's copy of memory has it taken: a
// writer could not be halfway through a change there. exec holds it for
// writing.
VESK_TEST(environment_lock_is_held_across_the_start) {
  auto& lock = vesk::std::sys::unix::env::env_lock();
  for (Route r : {Route::Fork, Route::Clone}) {
    Command c("/bin/true");
    c.pre_exec([&lock] {
      if (lock.try_write()) return io::Result<Unit>(core::Err(io::Error::from_raw_os_error(ENOLCK)));
      return io::Result<Unit>(core::Ok());
    });
    CHECK(on(c, r).status().unwrap().success());
  }
  const vesk_test::Outcome& o = vesk_test::forked([&lock] {
    Command c("/bin/true");
    c.pre_exec([&lock] {
      if (lock.try_read()) return io::Result<Unit>(core::Err(io::Error::from_raw_os_error(ENOLCK)));
      return io::Result<Unit>(core::Ok());
    });
    (void)c.exec();
    _exit(1);
  });
  CHECK(o.exited_with(0));
}

// Starting commands while 8 threads change the environment and 8 read it
// and start children with environment changes of their own: no crash, and
// every child sees a consistent value.
VESK_TEST(environment_edits_race_with_spawns) {
  struct Shared {
    int stop = 0;
    int bad = 0;
  } sh_;
  struct Writer {
    static void* run(void* p) {
      Shared* s = static_cast<Shared*>(p);
      for (int i = 0; !__atomic_load_n(&s->stop, __ATOMIC_ACQUIRE); ++i) {
        alloc::String k = VESK_FORMAT("VESK_RACE_{}", i % 16);
        if (i % 3 == 0)
          env::remove_var(k.as_str());
        else
          env::set_var(k.as_str(), "value-of-some-length");
        env::set_var("VESK_RACE_STABLE", "stable");
      }
      return nullptr;
    }
  };
  struct Reader {
    static void* run(void* p) {
      Shared* s = static_cast<Shared*>(p);
      for (int i = 0; i < 4; ++i) {
        (void)env::var_os("VESK_RACE_3");
        Command c("/bin/sh");
        c.arg("-c").arg("printf %s \"$VESK_RACE_STABLE$MINE\"").env("MINE", "+mine");
        if (i % 2) c.pre_exec([] { return io::Result<Unit>(core::Ok()); });
        io::Result<process::Output> o = c.output();
        if (o.is_err() || !(text(o.unwrap_unchecked().stdout_) == str("stable+mine")))
          __atomic_add_fetch(&s->bad, 1, __ATOMIC_RELAXED);
      }
      return nullptr;
    }
  };
  env::set_var("VESK_RACE_STABLE", "stable");
  VESK_BENIGN_RACE(&sh_.stop);  // an atomic flag, which helgrind cannot see as one
  pthread_t w[8], r[8];
  for (pthread_t& t : w) pthread_create(&t, nullptr, Writer::run, &sh_);
  for (pthread_t& t : r) pthread_create(&t, nullptr, Reader::run, &sh_);
  for (pthread_t t : r) pthread_join(t, nullptr);
  __atomic_store_n(&sh_.stop, 1, __ATOMIC_RELEASE);
  for (pthread_t t : w) pthread_join(t, nullptr);
  CHECK_EQ(sh_.bad, 0);
}
