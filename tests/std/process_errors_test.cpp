// Child processes, run for real (see process_support.hpp for the routes):
// Errors of starting a child, on every start route.
#include "std/process_support.hpp"

// ---- errors ------------------------------------------------------------------------------

VESK_TEST(start_errors_on_every_route) {
  char dir[] = "/tmp/vesk-proc-XXXXXX";
  CHECK(mkdtemp(dir) != nullptr);
  alloc::String plain = VESK_FORMAT("{}/plain", cs(dir));
  Z plainz(plain.as_str());
  int fd = open(plainz.c(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  CHECK(fd >= 0);
  CHECK(write(fd, "#!/bin/sh\n", 10) == 10);
  close(fd);
  struct Case {
    const char* what;
    alloc::String program;
    const char* cwd;
    io::ErrorKind kind;
    int code;
  } cases[] = {
      {"missing", alloc::String::from(str("/nonexistent/vesk-prog")), nullptr, io::ErrorKind::NotFound, ENOENT},
      {"missing in PATH", alloc::String::from(str("vesk-no-such-program")), nullptr, io::ErrorKind::NotFound, ENOENT},
      {"not executable", ::std::move(plain), nullptr, io::ErrorKind::PermissionDenied, EACCES},
      {"directory", alloc::String::from(str("/tmp")), nullptr, io::ErrorKind::PermissionDenied, EACCES},
      {"bad cwd", alloc::String::from(str("/bin/true")), "/nonexistent/dir", io::ErrorKind::NotFound, ENOENT},
  };
  for (Route r : ROUTES) {
    for (Case& c : cases) {
      Command cmd(c.program.as_str());
      if (c.cwd != nullptr) cmd.current_dir(cs(c.cwd));
      io::Result<process::Child> got = on(cmd, r).spawn();
      if (got.is_ok()) {
        vesk_test::fail(__FILE__, __LINE__, c.what, route_name(r));
        (void)got.unwrap_unchecked().wait();
        continue;
      }
      const io::Error& e = got.unwrap_err_unchecked();
      if (!(e.raw_os_error() == core::Some(c.code))) vesk_test::fail(__FILE__, __LINE__, c.what, z(e).c());
      CHECK(e.kind() == c.kind);
      CHECK(no_children());
    }
  }
  unlink(plainz.c());
  rmdir(dir);
}

// A failing step of the child's set-up is the start's error on every
// route: joining a process group that does not exist.
VESK_TEST(failed_child_setup_is_the_start_error) {
  for (Route r : ROUTES) {
    Command c("/bin/true");
    c.process_group(0x7FFFFFF0);
    io::Result<process::Child> got = on(c, r).spawn();
    CHECK(got.is_err());
    if (got.is_err()) CHECK(got.unwrap_err_unchecked().raw_os_error() == core::Some(EPERM));
    CHECK(no_children());
  }
}

// One command, many starts: each start takes the environment afresh.
VESK_TEST(a_command_starts_again_and_again) {
  for (Route r : ROUTES) {
    Command c = sh("printf %s \"$VESK_AGAIN-$MINE\"");
    c.env("MINE", "m");
    on(c, r);
    const char* values[] = {"one", "two", "three"};
    for (const char* v : values) {
      env::set_var("VESK_AGAIN", cs(v));
      CHECK_EQ(text(run(c).stdout_), VESK_FORMAT("{}-m", cs(v)).as_str());
    }
  }
  env::remove_var("VESK_AGAIN");
}

VESK_TEST(nul_bytes_fail_at_start) {
  const u8 bad[] = {'a', 0, 'b'};
  env::OsStr nul = env::OsStr::from_bytes(bad);
  Command (*makers[])(env::OsStr) = {
      [](env::OsStr s) { return Command(s); },
      [](env::OsStr s) {
        Command c("/bin/true");
        c.arg(s);
        return c;
      },
      [](env::OsStr s) {
        Command c("/bin/true");
        c.arg0(s);
        return c;
      },
      [](env::OsStr s) {
        Command c("/bin/true");
        c.current_dir(s);
        return c;
      },
      [](env::OsStr s) {
        Command c("/bin/true");
        c.env(s, "v");
        return c;
      },
      [](env::OsStr s) {
        Command c("/bin/true");
        c.env("K", s);
        return c;
      },
      [](env::OsStr s) {
        Command c("/bin/true");
        c.env_clear().env("K", s);
        return c;
      },
  };
  for (auto make : makers) {
    for (Route r : ROUTES) {
      Command c = make(nul);
      io::Result<process::Child> got = on(c, r).spawn();
      CHECK(got.is_err());
      if (got.is_err()) {
        CHECK(got.unwrap_err_unchecked().kind() == io::ErrorKind::InvalidInput);
        CHECK_EQ(display(got.unwrap_err_unchecked()).as_str(), str("nul byte found in provided data"));
      }
    }
  }
  // Recorded in place of the string, visibly.
  CHECK_EQ(debug(Command("/bin/true").arg(nul)).as_str(), str("\"/bin/true\" \"<string-with-nul>\""));
  CHECK(no_children());
}

VESK_TEST(pre_exec_errors) {
  struct Case {
    io::Error (*make)();
    int code;
  } cases[] = {
      {[] { return io::Error::from_raw_os_error(EPERM); }, EPERM},
      {[] { return io::Error::from_raw_os_error(ENOTDIR); }, ENOTDIR},
      // No OS number: the child reports EINVAL.
      {[] { return io::Error::new_(io::ErrorKind::Other, str("no number")); }, EINVAL},
      {[] { return io::Error::from_static_message(&io::error::messages::INVALID_ARGUMENT); }, EINVAL},
  };
  for (const Case& c : cases) {
    for (Route r : {Route::Fork, Route::Clone}) {
      Command cmd("/bin/true");
      auto make = c.make;
      cmd.pre_exec([make] { return io::Result<Unit>(core::Err(make())); });
      io::Result<process::Child> got = on(cmd, r).spawn();
      CHECK(got.is_err());
      if (got.is_err()) CHECK(got.unwrap_err_unchecked().raw_os_error() == core::Some(c.code));
      CHECK(no_children());
    }
  }
  // Closures run in order and the first error wins.
  Command cmd("/bin/true");
  cmd.pre_exec([] { return io::Result<Unit>(core::Err(io::Error::from_raw_os_error(E2BIG))); });
  cmd.pre_exec([] { return io::Result<Unit>(core::Err(io::Error::from_raw_os_error(EPERM))); });
  CHECK(err(cmd.spawn()).raw_os_error() == core::Some(E2BIG));
}

// A child that cannot write its report (the callback closed every
// descriptor above 2, the report pipe among them) prints the fatal text and
// aborts; the parent sees a started child, which ended by SIGABRT. On the
// clone3 route the abort must not reach the parent.
VESK_TEST(failed_report_write_aborts_the_child) {
  for (Route r : {Route::Fork, Route::Clone}) {
    Command c("/bin/true");
    c.stderr_(Stdio::piped());
    c.pre_exec([]() -> io::Result<Unit> {
      for (int fd = 3; fd < 4096; ++fd) close(fd);
      return core::Err(io::Error::from_raw_os_error(EPERM));
    });
    process::Output o = run(on(c, r));
    CHECK(o.status.signal() == core::Some(SIGABRT));
    CHECK_EQ(text(o.stderr_), str("fatal runtime error: assertion failed: output.write(&bytes).is_ok()\n"));
  }
}

// A malformed report: the callback finds the report pipe (the one
// close-on-exec write-only pipe above 2) and writes into it what the child
// sequence never would, then lets the exec go on. The parent panics with
// the fixed texts.
namespace {
// (The newest such pipe, and not the one standard error writes into.)
int report_fd() {
  struct stat err;
  if (fstat(2, &err) != 0) err.st_ino = 0;
  for (int fd = 1023; fd > 2; --fd) {
    struct stat st;
    int fl = fcntl(fd, F_GETFD);
    if (fl == -1 || !(fl & FD_CLOEXEC) || fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode) || st.st_ino == err.st_ino)
      continue;
    if ((fcntl(fd, F_GETFL) & O_ACCMODE) == O_WRONLY) return fd;
  }
  return -1;
}
}  // namespace

VESK_TEST(malformed_reports_panic) {
  struct Case {
    io::Result<Unit> (*write_report)();
    const char* text;
  } cases[] = {
      {[] {
         (void)!write(report_fd(), "\0\0\0\1ABCD", 8);
         return io::Result<Unit>(core::Ok());
       },
       "Validation on the CLOEXEC pipe failed: [0, 0, 0, 1, 65, 66, 67, 68]"},
      {[] {
         (void)!write(report_fd(), "NOE", 3);
         return io::Result<Unit>(core::Ok());
       },
       "short read on the CLOEXEC pipe"},
  };
  for (const Case& c : cases) {
    for (Route r : {Route::Fork, Route::Clone}) {
      const vesk_test::Outcome& o = vesk_test::forked([&] {
        Command cmd("/bin/true");
        cmd.pre_exec(c.write_report);
        (void)on(cmd, r).spawn();
        _exit(0);  // not reached: the start panics
      });
      CHECK(!o.exited_with(0));
      if (!o.stderr_text().contains(cs(c.text))) vesk_test::fail(__FILE__, __LINE__, c.text, Z(o.stderr_text()).c());
    }
  }
}
