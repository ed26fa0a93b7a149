// Child processes, run for real: /bin/sh, /bin/cat, /bin/true and the
// suite's helper program (process_helper.cpp). Each behaviour is checked on
// every start route that can carry it: posix_spawnp, fork (a no-op pre_exec
// forces it) and clone3 (create_pidfd). Wait statuses are decoded against
// Python's os.WIF* model, the routes taken against strace.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness.hpp"
#include "std/seccomp.hpp"
#include "std/sync_threads.hpp"
#include "sys/unix/env.hpp"
#include "vesk/alloc/fmt.hpp"
#include "vesk/std/env.hpp"
#include "vesk/std/fs.hpp"
#include "vesk/std/io/mod.hpp"
#include "vesk/std/process.hpp"

using namespace vesk;
namespace process = vesk::std::process;
namespace env = vesk::std::env;
namespace io = vesk::std::io;
using core::str;
using process::Command;
using process::Stdio;

#ifndef VESK_PROCESS_HELPER
#error "the build passes the helper program's path"
#endif
constexpr char HELPER[] = VESK_PROCESS_HELPER;

namespace {

template <class T>
alloc::String debug(const T& v) {
  return VESK_FORMAT("{:?}", v);
}
template <class T>
alloc::String display(const T& v) {
  return VESK_FORMAT("{}", v);
}
str text(const alloc::Vec<u8>& v) {
  return str::from_utf8_unchecked(reinterpret_cast<const char*>(v.as_ptr()), v.len());
}
str cs(const char* s) { return str::from_c_unchecked(s); }
// A NUL-terminated copy for C calls and failure messages; lives to the end
// of the full expression.
struct Z {
  alloc::String s;
  explicit Z(str t) : s(alloc::String::from(t)) { s.push_str(str::from_utf8_unchecked("\0", 1)); }
  const char* c() const { return s.as_str().data(); }
};
template <class T>
Z z(const T& v) {
  return Z(display(v).as_str());
}

enum class Route { Posix, Fork, Clone };
const Route ROUTES[] = {Route::Posix, Route::Fork, Route::Clone};
const char* route_name(Route r) { return r == Route::Posix ? "posix" : r == Route::Fork ? "fork" : "clone3"; }

Command& on(Command& c, Route r) {
  if (r == Route::Fork) c.pre_exec([] { return io::Result<Unit>(core::Ok()); });
  if (r == Route::Clone) c.create_pidfd(true);
  return c;
}

Command sh(const char* script) {
  Command c("/bin/sh");
  c.arg("-c").arg(cs(script));
  return c;
}

process::Output run(Command& c) {
  io::Result<process::Output> o = c.output();
  if (o.is_err()) {
    vesk_test::fail(__FILE__, __LINE__, "output() failed", z(o.unwrap_err_unchecked()).c());
    return process::Output{process::ExitStatus::from_raw(-1), {}, {}};
  }
  return ::std::move(o.unwrap_unchecked());
}

// The error of a result that must have failed.
template <class T>
io::Error err(io::Result<T> r) {
  if (r.is_ok()) {
    vesk_test::fail(__FILE__, __LINE__, "expected an error");
    return io::Error::from_raw_os_error(0);
  }
  return ::std::move(r.unwrap_err_unchecked());
}
template <class T, class E>
E err(core::Result<T, E> r) {
  return ::std::move(r.unwrap_err_unchecked());
}

// No child is left to reap: every start, failed or not, was waited for.
bool no_children() {
  int st;
  return waitpid(-1, &st, WNOHANG) == -1 && errno == ECHILD;
}

}  // namespace

// ---- wait statuses ------------------------------------------------------------

VESK_TEST(exit_status_texts) {
  struct Case {
    i32 raw;
    const char* display;
  } cases[] = {
      {0, "exit status: 0"},
      {0x100, "exit status: 1"},
      {0xFF00, "exit status: 255"},
      {9, "signal: 9 (SIGKILL)"},
      {0x86, "signal: 6 (SIGABRT) (core dumped)"},
      {15, "signal: 15 (SIGTERM)"},
      {31, "signal: 31 (SIGSYS)"},
      {16, "signal: 16 (SIGSTKFLT)"},
      {34, "signal: 34"},
      {0x7E, "signal: 126"},
      {0xFE, "signal: 126 (core dumped)"},
      {0x137F, "stopped (not terminated) by signal: 19 (SIGSTOP)"},
      {0x057F, "stopped (not terminated) by signal: 5 (SIGTRAP)"},
      {0x237F, "stopped (not terminated) by signal: 35"},
      {0xFFFF, "continued (WIFCONTINUED)"},
      {0x80, "exit status: 0"},
      {0xFF, "unrecognised wait status: 255 0xff"},
      {0x17F, "stopped (not terminated) by signal: 1 (SIGHUP)"},
      {-1, "unrecognised wait status: -1 0xffffffff"},
  };
  for (const Case& c : cases) {
    process::ExitStatus s = process::ExitStatus::from_raw(c.raw);
    CHECK_EQ(display(s).as_str(), cs(c.display));
    CHECK_EQ(debug(s).as_str(), VESK_FORMAT("ExitStatus(unix_wait_status({}))", c.raw).as_str());
    CHECK_EQ(s.into_raw(), c.raw);
    if (c.raw != 0) {
      process::ExitStatusError e = err(s.exit_ok());
      CHECK_EQ(display(e).as_str(), VESK_FORMAT("process exited unsuccessfully: {}", cs(c.display)).as_str());
      CHECK_EQ(debug(e).as_str(), VESK_FORMAT("ExitStatusError(unix_wait_status({}))", c.raw).as_str());
      CHECK(e.into_status() == s);
      CHECK(e.code() == (s.code() == core::Some(0) ? core::Option<i32>(core::None) : s.code()));
    } else {
      CHECK(s.success() && s.exit_ok().is_ok());
    }
  }
}

// Every status query against Python's os.WIF* / os.W* macros, over all low
// bytes with a few high bytes.
VESK_TEST(status_queries_match_python_model) {
  alloc::String list;
  alloc::Vec<i32> raws;
  for (i32 hi : {0, 1, 0x13, 0x7F, 0xFF})
    for (i32 lo = 0; lo < 256; ++lo) raws.push(hi << 8 | lo);
  raws.push(0xFFFF);
  for (i32 r : raws) list.push_str(VESK_FORMAT("{} ", r).as_str());
  const char* model =
      "import os,sys\n"
      "for s in map(int, sys.argv[1].split()):\n"
      "  print(int(os.WIFEXITED(s)), os.WEXITSTATUS(s), int(os.WIFSIGNALED(s)), os.WTERMSIG(s),"
      " int(os.WCOREDUMP(s)), int(os.WIFSTOPPED(s)), os.WSTOPSIG(s), int(os.WIFCONTINUED(s)))\n";
  Command py("python3");
  py.arg("-c").arg(cs(model)).arg(list.as_str());
  process::Output o = run(py);
  CHECK(o.status.success());
  str rest = text(o.stdout_);
  usize i = 0;
  for (i32 r : raws) {
    process::ExitStatus s = process::ExitStatus::from_raw(r);
    i32 code = s.code().unwrap_or(0), sig = s.signal().unwrap_or(0), stop = s.stopped_signal().unwrap_or(0);
    // Python leaves WEXITSTATUS/WTERMSIG/WSTOPSIG defined for every status;
    // compare them only where the matching predicate holds.
    alloc::String mine =
        VESK_FORMAT("{} {} {} {} {} {} {} {}", int(s.code().is_some()), code, int(s.signal().is_some()), sig,
                    int(s.core_dumped()), int(s.stopped_signal().is_some()), stop, int(s.continued()));
    core::Option<usize> nl = rest.find('\n');
    if (nl.is_none()) {
      vesk_test::fail(__FILE__, __LINE__, "python gave too few lines");
      return;
    }
    str line = rest.get(0, nl.unwrap_unchecked()).unwrap();
    rest = rest.get(nl.unwrap_unchecked() + 1, rest.len()).unwrap();
    // Zero the fields whose predicate is false in the model too.
    int f[8] = {0};
    sscanf(Z(line).c(), "%d %d %d %d %d %d %d %d", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6], &f[7]);
    if (!f[0]) f[1] = 0;
    if (!f[2]) f[3] = 0, f[4] = 0;
    if (!f[5]) f[6] = 0;
    alloc::String want = VESK_FORMAT("{} {} {} {} {} {} {} {}", f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]);
    if (!(mine.as_str() == want.as_str())) {
      vesk_test::fail(__FILE__, __LINE__, "status decoding differs from os.WIF*",
                      Z(VESK_FORMAT("raw {:#x}: mine {} model {}", r, mine, want).as_str()).c());
      return;
    }
    ++i;
  }
  CHECK_EQ(i, raws.len());
}

VESK_TEST(exit_status_error_from_raw) {
  process::ExitStatusError e = process::ExitStatusError::from_raw(0x300);
  CHECK(e.code() == core::Some(3));
  CHECK(e.code_nonzero().unwrap().get() == 3);
  CHECK(process::ExitStatusError::from_raw(9).code_nonzero().is_none());
  CHECK(process::ExitStatusError::from_raw(9).code().is_none());
  CHECK(process::ExitStatusError::from_raw(9).signal() == core::Some(9));
  // Not success, yet an exit code of 0 by the bits: no code.
  for (i32 raw : {0x80, 0x10000}) {
    CHECK(process::ExitStatus::from_raw(raw).code() == core::Some(0));
    CHECK(process::ExitStatusError::from_raw(raw).code().is_none());
    CHECK(process::ExitStatusError::from_raw(raw).code_nonzero().is_none());
  }
  const vesk_test::Outcome& o = vesk_test::forked([] { (void)process::ExitStatusError::from_raw(0); });
  CHECK(o.exited_with(101) || o.aborted() || !o.exited);
  CHECK(o.stderr_text().contains("<ExitStatusError as ExitStatusExt>::from_raw(0) but zero is not an error: ()"));
}

VESK_TEST(exit_code_forms) {
  CHECK_EQ(debug(process::ExitCode::SUCCESS).as_str(), str("ExitCode(unix_exit_status(0))"));
  CHECK_EQ(debug(process::ExitCode::FAILURE).as_str(), str("ExitCode(unix_exit_status(1))"));
  CHECK_EQ(debug(process::ExitCode::from(200)).as_str(), str("ExitCode(unix_exit_status(200))"));
  CHECK_EQ(process::ExitCode::from(7).to_i32(), 7);
  struct Case {
    process::ExitCode code;
    int status;
  } cases[] = {{process::ExitCode::SUCCESS, 0}, {process::ExitCode::FAILURE, 1}, {process::ExitCode::from(255), 255}};
  for (const Case& c : cases) {
    const vesk_test::Outcome& o = vesk_test::forked([&] { c.code.exit_process(); });
    CHECK(o.exited_with(c.status));
  }
}

// Real ends of real children, on every route.
VESK_TEST(exit_codes_and_signals_of_children) {
  struct Case {
    const char* script;
    i32 raw;
  } cases[] = {
      {"exit 0", 0},     {"exit 3", 0x300},     {"exit 255", 0xFF00},
      {"kill -9 $$", 9}, {"kill -TERM $$", 15}, {"kill -USR1 $$", 10},
  };
  for (Route r : ROUTES) {
    for (const Case& c : cases) {
      Command cmd = sh(c.script);
      io::Result<process::ExitStatus> s = on(cmd, r).status();
      CHECK(s.is_ok());
      if (s.is_ok()) CHECK_EQ(s.unwrap_unchecked().into_raw(), c.raw);
    }
  }
  CHECK(no_children());
}

// ---- the command record ----------------------------------------------------------

VESK_TEST(command_debug_and_queries) {
  Command c("echo");
  c.arg("a b").arg("q\"uote");
  CHECK_EQ(debug(c).as_str(), str("\"echo\" \"a b\" \"q\\\"uote\""));
  c.arg0("shown");
  CHECK_EQ(debug(c).as_str(), str("[\"echo\"] \"shown\" \"a b\" \"q\\\"uote\""));
  CHECK(c.get_program() == env::OsStr("echo"));
  process::CommandArgs a = c.get_args();
  CHECK_EQ(a.len(), usize(2));
  CHECK_EQ(debug(a).as_str(), str("[\"a b\", \"q\\\"uote\"]"));
  CHECK(a.next_back().unwrap() == env::OsStr("q\"uote"));
  CHECK(a.next().unwrap() == env::OsStr("a b"));
  CHECK(a.next().is_none());
  CHECK(c.get_current_dir().is_none());
  c.current_dir("/tmp");
  CHECK(c.get_current_dir().unwrap().as_os_str() == env::OsStr("/tmp"));
  CHECK_EQ(debug(Stdio::piped()).as_str(), str("Stdio { .. }"));
  // Only the pipe choice makes a pipe.
  CHECK(Stdio::piped().makes_pipe());
  CHECK(!Stdio::inherit().makes_pipe() && !Stdio::null().makes_pipe());
  CHECK(!Stdio::from(vesk::std::fs::File::open("/dev/null").unwrap()).makes_pipe());
}

VESK_TEST(program_kinds) {
  namespace sysp = vesk::std::sys::unix::process;
  struct Case {
    const char* p;
    sysp::ProgramKind k;
  } cases[] = {{"sh", sysp::ProgramKind::PathLookup},    {"", sysp::ProgramKind::PathLookup},
               {"./sh", sysp::ProgramKind::Relative},    {"bin/sh", sysp::ProgramKind::Relative},
               {"/bin/sh", sysp::ProgramKind::Absolute}, {"/", sysp::ProgramKind::Absolute}};
  for (const Case& c : cases) CHECK(Command(cs(c.p)).as_inner().get_program_kind() == c.k);
}

// set/remove/clear in the change map, in key order.
VESK_TEST(env_changes_in_key_order) {
  Command c("/bin/true");
  c.env("B", "2").env("A", "1").env_remove("C");
  CHECK_EQ(debug(c.get_envs()).as_str(), str("[(\"A\", Some(\"1\")), (\"B\", Some(\"2\")), (\"C\", None)]"));
  CHECK_EQ(
      debug(c.as_inner().get_env()).as_str(),
      str("CommandEnv { clear: false, saw_path: false, vars: {\"A\": Some(\"1\"), \"B\": Some(\"2\"), \"C\": None} }"));
  c.env_clear();
  CHECK_EQ(c.get_envs().len(), usize(0));
  c.env("X", "1").env_remove("X").env_remove("Y");
  // After a clear a removal just forgets the key.
  CHECK_EQ(debug(c.get_envs()).as_str(), str("[]"));
  CHECK(!c.as_inner().get_env().have_changed_path() == false);  // cleared
  Command p("ls");
  p.env("path", "x");
  CHECK(!p.as_inner().get_env().have_changed_path());
  p.env_remove("PATH");
  CHECK(p.as_inner().get_env().have_changed_path());
  Command k("x");
  process::CommandEnvs e = k.env("K", "v").get_envs();
  process::CommandEnvEntry kv = e.next().unwrap();
  CHECK(kv.key == env::OsStr("K") && kv.value.unwrap() == env::OsStr("v"));
}

// Which builders send a start down which route: posix_spawnp (musl's
// clone(CLONE_VM|CLONE_VFORK) under strace), fork (fork()) or clone3.
namespace {
struct RouteCase {
  const char* name;
  Command (*make)();
  Route route;
};
const RouteCase ROUTE_CASES[] = {
    {"plain", [] { return Command("/bin/true"); }, Route::Posix},
    {"path-lookup", [] { return Command("true"); }, Route::Posix},
    {"env-change",
     [] {
       Command c("true");
       c.env("A", "1");
       return c;
     },
     Route::Posix},
    {"path-and-lookup",
     [] {
       Command c("true");
       c.env("PATH", "/bin:/usr/bin");
       return c;
     },
     Route::Fork},
    {"path-removed",
     [] {
       Command c("true");
       c.env_remove("PATH");
       return c;
     },
     Route::Fork},
    {"path-and-absolute",
     [] {
       Command c("/bin/true");
       c.env("PATH", "/bin");
       return c;
     },
     Route::Posix},
    {"path-and-relative",
     [] {
       Command c("../bin/true");
       c.current_dir("/usr").env("PATH", "/x");
       return c;
     },
     Route::Posix},
    {"clear-and-lookup",
     [] {
       Command c("true");
       c.env_clear().env("PATH", "/bin");
       return c;
     },
     Route::Fork},
    {"clear-and-absolute",
     [] {
       Command c("/bin/true");
       c.env_clear();
       return c;
     },
     Route::Posix},
    {"uid",
     [] {
       Command c("/bin/true");
       c.uid(getuid());
       return c;
     },
     Route::Fork},
    {"gid",
     [] {
       Command c("/bin/true");
       c.gid(getgid());
       return c;
     },
     Route::Fork},
    {"groups",
     [] {
       Command c("/bin/true");
       static const u32 g[] = {0};
       c.groups(g);
       return c;
     },
     Route::Fork},
    {"pre_exec",
     [] {
       Command c("/bin/true");
       c.pre_exec([] { return io::Result<Unit>(core::Ok()); });
       return c;
     },
     Route::Fork},
    {"pidfd",
     [] {
       Command c("/bin/true");
       c.create_pidfd(true);
       return c;
     },
     Route::Clone},
    {"pidfd-and-uid",
     [] {
       Command c("/bin/true");
       c.create_pidfd(true).uid(getuid());
       return c;
     },
     Route::Clone},
    {"cwd",
     [] {
       Command c("/bin/true");
       c.current_dir("/");
       return c;
     },
     Route::Posix},
    {"pgroup",
     [] {
       Command c("/bin/true");
       c.process_group(0);
       return c;
     },
     Route::Posix},
    {"streams",
     [] {
       Command c("/bin/true");
       c.stdout_(Stdio::null()).stdin_(Stdio::piped()).stderr_(Stdio::piped());
       return c;
     },
     Route::Posix},
};
}  // namespace

VESK_TEST(route_conditions) {
  for (const RouteCase& c : ROUTE_CASES) {
    bool posix = c.make().as_inner().uses_posix_spawn();
    if (posix != (c.route == Route::Posix)) vesk_test::fail(__FILE__, __LINE__, "route condition", c.name);
  }
}

// Each case of the table run once under strace (in a copy of this test
// program): the one process start seen is the expected kind.
VESK_TEST(routes_seen_by_strace) {
  if (access("/usr/bin/strace", X_OK) != 0) {
    fprintf(stderr, "strace is not installed\n");
    return;
  }
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  CHECK(n > 0);
  self[n] = 0;
  for (const RouteCase& c : ROUTE_CASES) {
    const char* want = c.route == Route::Posix ? "CLONE_VFORK" : c.route == Route::Fork ? "fork()" : "clone3(";
    char log[] = "/tmp/vesk-strace-XXXXXX";
    close(mkstemp(log));
    Command st("/usr/bin/strace");
    st.args({"-f", "-qq", "-e", "trace=clone,clone3,fork,vfork", "-o"}).arg(cs(log)).arg(cs(self));
    st.args({"--run", "spawn_one_for_strace"}).env("VESK_SPAWN_COMBO", cs(c.name));
    process::Output o = run(st);
    CHECK(o.status.success());
    alloc::Vec<u8> got;
    FILE* f = fopen(log, "r");
    for (int ch; f != nullptr && (ch = fgetc(f)) != EOF;) got.push(u8(ch));
    if (f != nullptr) fclose(f);
    unlink(log);
    str t = text(got);
    if (!t.contains(cs(want))) vesk_test::fail(__FILE__, __LINE__, c.name, Z(t).c());
    // The one start each run makes is the only process creation.
    usize starts = 0;
    for (str needle : {str("clone("), str("clone3("), str("fork("), str("vfork(")})
      for (str rest = t; rest.find(needle).is_some();
           rest = rest.get(rest.find(needle).unwrap() + 1, rest.len()).unwrap())
        ++starts;
    if (starts != 1) vesk_test::fail(__FILE__, __LINE__, "not exactly one process start", c.name);
  }
}

// Run by routes_seen_by_strace under strace; nothing to do otherwise. The
// start may fail (groups as a user without the right): only its route counts.
VESK_TEST(spawn_one_for_strace) {
  const char* combo = getenv("VESK_SPAWN_COMBO");
  if (combo == nullptr) return;
  for (const RouteCase& c : ROUTE_CASES) {
    if (strcmp(c.name, combo) != 0) continue;
    Command cmd = c.make();
    io::Result<process::Child> ch = cmd.spawn();
    if (ch.is_ok()) (void)ch.unwrap_unchecked().wait();
    return;
  }
  vesk_test::fail(__FILE__, __LINE__, "no such route case", combo);
}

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

// ---- waiting and killing ------------------------------------------------------------------

VESK_TEST(wait_try_wait_kill) {
  for (Route r : ROUTES) {
    Command c("/bin/sleep");
    c.arg("30");
    process::Child ch = on(c, r).spawn().unwrap();
    CHECK(ch.id() > 0);
    CHECK(ch.try_wait().unwrap().is_none());
    CHECK(ch.kill().is_ok());
    process::ExitStatus s = ch.wait().unwrap();
    CHECK(s.signal() == core::Some(SIGKILL));
    CHECK(ch.wait().unwrap() == s);
    CHECK(ch.try_wait().unwrap().unwrap() == s);
    io::Result<Unit> k = ch.kill();
    CHECK(k.is_err());
    CHECK(err(::std::move(k)).kind() == io::ErrorKind::InvalidInput);
    CHECK_EQ(display(err(ch.kill())).as_str(), str("invalid argument: can't kill an exited process"));
  }
  // try_wait collects a status that wait then repeats.
  process::Child ch = Command("/bin/true").spawn().unwrap();
  core::Option<process::ExitStatus> got = core::None;
  while (got.is_none()) got = ch.try_wait().unwrap();
  CHECK(got.unwrap().success());
  CHECK(ch.wait().unwrap().success());
  CHECK(no_children());
}

// wait closes stdin first, so cat sees its end of input and exits.
VESK_TEST(wait_closes_stdin) {
  for (Route r : ROUTES) {
    Command c("/bin/cat");
    c.stdin_(Stdio::piped()).stdout_(Stdio::null());
    process::Child ch = on(c, r).spawn().unwrap();
    CHECK(ch.stdin_.is_some() && ch.stdout_.is_none() && ch.stderr_.is_none());
    CHECK(ch.stdin_.unwrap_unchecked().write_all(::std::span<const u8>(reinterpret_cast<const u8*>("x\n"), 2)).is_ok());
    CHECK(ch.wait().unwrap().success());
    CHECK(ch.stdin_.is_none());
  }
  // status() gives an unset stdin the parent's, and closes nothing of ours.
  CHECK(sh("exit 4").status().unwrap().code() == core::Some(4));
}

VESK_TEST(child_debug_forms) {
  Command c("/bin/cat");
  c.stdin_(Stdio::piped()).stdout_(Stdio::piped());
  process::Child ch = c.spawn().unwrap();
  CHECK_EQ(debug(ch).as_str(),
           str("Child { stdin: Some(ChildStdin { .. }), stdout: Some(ChildStdout { .. }), stderr: None, .. }"));
  process::Output o = ::std::move(ch).wait_with_output().unwrap();
  CHECK(o.status.success());
  CHECK_EQ(debug(o).as_str(), str("Output { status: ExitStatus(unix_wait_status(0)), stdout: \"\", stderr: \"\" }"));
  process::Output b{process::ExitStatus::from_raw(0x100), alloc::Vec<u8>::from({u8(0xFF), u8('a')}),
                    alloc::Vec<u8>::from({u8('o'), u8('k')})};
  CHECK_EQ(debug(b).as_str(),
           str("Output { status: ExitStatus(unix_wait_status(256)), stdout: [255, 97], stderr: \"ok\" }"));
}

// ---- streams ----------------------------------------------------------------------------

VESK_TEST(output_collects_both_streams) {
  for (Route r : ROUTES) {
    Command c = sh("printf out; printf err >&2; exit 2");
    process::Output o = run(on(c, r));
    CHECK_EQ(text(o.stdout_), str("out"));
    CHECK_EQ(text(o.stderr_), str("err"));
    CHECK(o.status.code() == core::Some(2));
  }
  // A stream the command routes elsewhere is not collected.
  Command c = sh("printf out; printf err >&2");
  c.stderr_(Stdio::null());
  process::Output o = run(c);
  CHECK_EQ(text(o.stdout_), str("out"));
  CHECK(o.stderr_.is_empty());
  // An unset stdin is the null device for output().
  Command cat("/bin/cat");
  process::Output in = run(cat);
  CHECK(in.stdout_.is_empty() && in.status.success());
}

// 1 MiB on each stream: both are drained at once, so neither blocks.
VESK_TEST(output_of_a_mebibyte_on_both_streams) {
  const usize n = 1 << 20;
  for (Route r : ROUTES) {
    Command c(HELPER);
    c.args({"spew", "1048576"});
    process::Output o = run(on(c, r));
    CHECK(o.status.success());
    CHECK_EQ(o.stdout_.len(), n);
    CHECK_EQ(o.stderr_.len(), n);
    bool pattern = o.stdout_.len() == n && o.stderr_.len() == n;
    for (usize i = 0; pattern && i < n; ++i)
      pattern = o.stdout_[i] == u8((i % 65536) * 7 + 3) && o.stderr_[i] == o.stdout_[i];
    CHECK(pattern);
  }
}

// Swapped standard streams: the child's stdout is our stderr and the other
// way round. Both sources are among 0-2, so they are moved above 2 before
// the dup2 calls, which would otherwise overwrite one with the other.
VESK_TEST(swapped_standard_streams) {
  for (Route r : ROUTES) {
    int p1[2], p2[2];
    CHECK(pipe(p1) == 0 && pipe(p2) == 0);
    pid_t pid = fork();
    if (pid == 0) {
      dup2(p1[1], 1);
      dup2(p2[1], 2);
      close(p1[0]), close(p1[1]), close(p2[0]), close(p2[1]);
      Command c = sh("printf to-out; printf to-err >&2");
      c.stdout_(Stdio::from(vesk::std::os::fd::OwnedFd::from_raw_fd(2)))
          .stderr_(Stdio::from(vesk::std::os::fd::OwnedFd::from_raw_fd(1)));
      io::Result<process::ExitStatus> s = on(c, r).status();
      _exit(s.is_ok() && s.unwrap_unchecked().success() ? 0 : 1);
    }
    close(p1[1]), close(p2[1]);
    char a[64] = {0}, b[64] = {0};
    ssize_t na = 0, nb = 0, k;
    while ((k = read(p1[0], a + na, sizeof a - 1 - na)) > 0) na += k;
    while ((k = read(p2[0], b + nb, sizeof b - 1 - nb)) > 0) nb += k;
    int st;
    CHECK(waitpid(pid, &st, 0) == pid && st == 0);
    CHECK_EQ(cs(a), str("to-err"));  // our stdout got the child's stderr
    CHECK_EQ(cs(b), str("to-out"));
    close(p1[0]), close(p2[0]);
  }
}

// The pipe ends are streams: formatted writes into stdin, generic reads
// from stdout; one child's stdout feeds another's stdin; a file is a stream
// choice.
VESK_TEST(pipes_are_streams) {
  static_assert(io::Write<process::ChildStdin> && io::Read<process::ChildStdout> && io::Read<process::ChildStderr>);
  for (Route r : ROUTES) {
    Command c("/bin/cat");
    c.stdin_(Stdio::piped()).stdout_(Stdio::piped());
    process::Child ch = on(c, r).spawn().unwrap();
    CHECK(VESK_WRITE(ch.stdin_.unwrap_unchecked(), "{} and {}\n", 1, str("two")).is_ok());
    ch.stdin_ = core::None;
    alloc::String got;
    CHECK(io::read_to_string(ch.stdout_.unwrap_unchecked(), got).unwrap() == 10);
    CHECK_EQ(got.as_str(), str("1 and two\n"));
    CHECK(ch.wait().unwrap().success());
  }
  // echo | tr, joined by a pipe that the first child's stdout hands over.
  Command first = sh("echo piped-through");
  first.stdout_(Stdio::piped());
  process::Child a = first.spawn().unwrap();
  Command second("/usr/bin/tr");
  second.args({"a-z", "A-Z"}).stdin_(Stdio::from(::std::move(a.stdout_.unwrap_unchecked())));
  a.stdout_ = core::None;
  process::Output o = run(second);
  CHECK_EQ(text(o.stdout_), str("PIPED-THROUGH\n"));
  CHECK(a.wait().unwrap().success());
  // Output into a file.
  char path[] = "/tmp/vesk-proc-out-XXXXXX";
  close(mkstemp(path));
  for (Route r : ROUTES) {
    Command w = sh("printf into-file");
    w.stdout_(Stdio::from(vesk::std::fs::File::create(cs(path)).unwrap()));
    CHECK(on(w, r).status().unwrap().success());
    alloc::Vec<u8> back;
    CHECK(vesk::std::fs::File::open(cs(path)).unwrap().read_to_end(back).is_ok());
    CHECK_EQ(text(back), str("into-file"));
  }
  unlink(path);
}

// A child gets only 0-2, whatever else this process holds open (all of the
// library's descriptors are close-on-exec), while another thread keeps
// making pipes and children.
VESK_TEST(child_sees_only_its_streams) {
  struct Churn {
    static void* run(void* p) {
      volatile bool* stop = static_cast<volatile bool*>(p);
      while (!*stop) {
        Command c("/bin/true");
        c.stdin_(Stdio::piped()).stdout_(Stdio::piped());
        process::Child ch = c.spawn().unwrap();
        (void)ch.wait();
      }
      return nullptr;
    }
  };
  volatile bool stop = false;
  pthread_t t;
  CHECK(pthread_create(&t, nullptr, Churn::run, const_cast<bool*>(&stop)) == 0);
  // Held open here for the whole test.
  vesk::std::sys::unix::pipe::Pipes held = vesk::std::sys::unix::pipe::anon_pipe().unwrap();
  // Descriptors this process inherited without close-on-exec pass on; the
  // child must show exactly those besides 0-2.
  alloc::String want = alloc::String::from(str("0 1 2"));
  for (int fd = 3; fd < 1024; ++fd) {
    int fl = fcntl(fd, F_GETFD);
    if (fl != -1 && !(fl & FD_CLOEXEC)) want.push_str(VESK_FORMAT(" {}", fd).as_str());
  }
  want.push_str(str("\n"));
  for (int round = 0; round < 5; ++round) {
    for (Route r : ROUTES) {
      Command c(HELPER);
      c.arg("fds");
      process::Output o = run(on(c, r));
      CHECK_EQ(text(o.stdout_), want.as_str());
    }
  }
  stop = true;
  pthread_join(t, nullptr);
  (void)held;
}

VESK_TEST(child_gets_sigpipe_at_default) {
  struct sigaction ign = {}, old = {};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, &old);
  for (Route r : ROUTES) {
    Command c(HELPER);
    c.arg("sigpipe");
    CHECK_EQ(text(run(on(c, r)).stdout_), str("default\n"));
  }
  // Once start-up records that the program chose, children inherit it.
  const vesk_test::Outcome& o = vesk_test::forked([] {
    vesk::std::sys::unix::process::record_sigpipe_choice();
    for (Route r : ROUTES) {
      Command c(HELPER);
      c.arg("sigpipe");
      if (!(text(run(on(c, r)).stdout_) == str("ignored\n"))) _exit(3);
    }
  });
  CHECK(o.exited_with(0));
  sigaction(SIGPIPE, &old, nullptr);
}

// ---- environment, arguments, directory, group --------------------------------------

VESK_TEST(cleared_environment_is_exactly_the_given_one) {
  for (Route r : ROUTES) {
    Command c("/bin/cat");
    c.arg("/proc/self/environ").env_clear().env("B", "2").env("A", "1").env("C", "x=y");
    process::Output o = run(on(c, r));
    CHECK_EQ(o.stdout_.len(), usize(14));
    CHECK(o.stdout_.len() == 14 && memcmp(o.stdout_.as_ptr(), "A=1\0B=2\0C=x=y\0", 14) == 0);
  }
  Command c("/bin/cat");
  c.arg("/proc/self/environ").env_clear();
  CHECK(run(c).stdout_.is_empty());
}

VESK_TEST(environment_changes_reach_the_child) {
  env::set_var("VESK_PROC_KEEP", "kept");
  env::set_var("VESK_PROC_DROP", "dropped");
  for (Route r : ROUTES) {
    Command c = sh("echo \"${VESK_PROC_KEEP-unset} ${VESK_PROC_DROP-unset} ${VESK_PROC_NEW-unset}\"");
    c.env_remove("VESK_PROC_DROP").env("VESK_PROC_NEW", "new");
    CHECK_EQ(text(run(on(c, r)).stdout_), str("kept unset new\n"));
    // Unchanged: inherited as it is.
    Command u = sh("echo \"${VESK_PROC_KEEP-unset} ${VESK_PROC_DROP-unset}\"");
    CHECK_EQ(text(run(on(u, r)).stdout_), str("kept dropped\n"));
  }
  // The parent's environment is untouched by a command's changes.
  CHECK(env::var_os("VESK_PROC_DROP").is_some());
  env::remove_var("VESK_PROC_KEEP");
  env::remove_var("VESK_PROC_DROP");
}

// Random sequences of set, remove and clear against a model: a plain list
// of pairs started from this process's environ, edited in order, sorted by
// key bytes at the end. The child's /proc/self/environ must equal it byte
// for byte.
VESK_TEST(environment_edits_match_a_model) {
  struct Pair {
    alloc::String k, v;
  };
  const char* keys[] = {"VESK_P0", "VESK_P1", "VESK_P2", "VESK_P10", "VESK_P", "HOME", "a", "_"};
  const char* values[] = {"", "x", "=", "x=y", "long value with spaces", "\xc3\xa9"};
  u64 seed = 0x9E3779B97F4A7C15ull;
  auto rnd = [&](u64 n) {
    seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
    return usize(seed % n);
  };
  for (int round = 0; round < 60; ++round) {
    alloc::Vec<Pair> model;
    for (char** e = environ; *e != nullptr; ++e) {
      const char* eq = *e[0] ? strchr(*e + 1, '=') : nullptr;
      if (eq == nullptr) continue;
      model.push(
          Pair{alloc::String::from(str::from_utf8_unchecked(*e, usize(eq - *e))), alloc::String::from(cs(eq + 1))});
    }
    auto find = [&](str k) -> usize {
      for (usize i = 0; i < model.len(); ++i)
        if (model[i].k.as_str() == k) return i;
      return model.len();
    };
    Command c("/bin/cat");
    c.arg("/proc/self/environ");
    // Valgrind edits the environment of the programs its client executes
    // (its own preload entries): start from nothing there.
    const char* pre = getenv("LD_PRELOAD");
    if (pre != nullptr && strstr(pre, "vgpreload") != nullptr) {
      c.env_clear();
      model.clear();
    }
    usize ops = 1 + rnd(8);
    for (usize i = 0; i < ops; ++i) {
      usize what = rnd(10);
      str k = cs(keys[rnd(8)]);
      if (what < 5) {
        str v = cs(values[rnd(6)]);
        c.env(k, v);
        usize at = find(k);
        if (at == model.len())
          model.push(Pair{alloc::String::from(k), alloc::String::from(v)});
        else
          model[at].v = alloc::String::from(v);
      } else if (what < 9) {
        c.env_remove(k);
        usize at = find(k);
        if (at != model.len()) (void)model.remove(at);
      } else {
        c.env_clear();
        model.clear();
      }
    }
    // Sorted by key bytes, as the child gets a changed environment.
    auto less = [](str a, str b) {
      int c = memcmp(a.data(), b.data(), a.len() < b.len() ? a.len() : b.len());
      return c < 0 || (c == 0 && a.len() < b.len());
    };
    for (usize i = 1; i < model.len(); ++i)
      for (usize j = i; j > 0 && less(model[j].k.as_str(), model[j - 1].k.as_str()); --j)
        ::std::swap(model[j - 1], model[j]);
    alloc::Vec<u8> want;
    for (const Pair& p : model) {
      want.extend_from_slice(::std::span<const u8>(p.k.as_ptr(), p.k.len()));
      want.push('=');
      want.extend_from_slice(::std::span<const u8>(p.v.as_ptr(), p.v.len()));
      want.push(0);
    }
    process::Output o = run(on(c, ROUTES[round % 3]));
    if (!(o.stdout_ == want)) {
      vesk_test::fail(__FILE__, __LINE__, "child environment differs from the model",
                      Z(debug(c.get_envs()).as_str()).c());
      return;
    }
  }
}

// PATH set in the command is the one searched for a program without '/'.
VESK_TEST(command_path_is_searched) {
  char dir[] = "/tmp/vesk-path-XXXXXX";
  CHECK(mkdtemp(dir) != nullptr);
  Z prog(VESK_FORMAT("{}/vesk-only-here", cs(dir)).as_str());
  int fd = open(prog.c(), O_CREAT | O_WRONLY | O_CLOEXEC, 0755);
  CHECK(fd >= 0);
  const char script[] = "#!/bin/sh\necho found-it\n";
  CHECK(write(fd, script, sizeof script - 1) == ssize_t(sizeof script - 1));
  close(fd);
  Command c("vesk-only-here");
  c.env("PATH", cs(dir));
  CHECK(!c.as_inner().uses_posix_spawn());
  CHECK_EQ(text(run(c).stdout_), str("found-it\n"));
  // Without it the parent's PATH is searched, and the program is not there.
  CHECK(err(Command("vesk-only-here").spawn()).kind() == io::ErrorKind::NotFound);
  unlink(prog.c());
  rmdir(dir);
}

// Arguments that are not UTF-8 reach the child byte for byte (read back
// there through env::args_os), and arg0 is what it sees as its name.
VESK_TEST(arguments_round_trip) {
  const u8 odd[] = {0xFF, 0xFE, 'a', 0x80};
  const u8 empty[] = {0};
  for (Route r : ROUTES) {
    Command c(HELPER);
    c.arg("args")
        .arg(env::OsStr::from_bytes(odd))
        .arg(env::OsStr::from_bytes(::std::span<const u8>(empty, 0)))
        .arg("é ");
    c.arg0("name0");
    process::Output o = run(on(c, r));
    CHECK_EQ(text(o.stdout_), str("6e616d6530\n61726773\nfffe6180\n\nc3a920\n"));
  }
}

VESK_TEST(working_directory_and_group) {
  for (Route r : ROUTES) {
    Command c("/bin/pwd");
    c.current_dir("/usr");
    CHECK_EQ(text(run(on(c, r)).stdout_), str("/usr\n"));
    // A relative program is found from the new directory.
    Command rel("./bin/true");
    rel.current_dir("/usr");
    CHECK(on(rel, r).status().unwrap().success());
    Command g(HELPER);
    g.arg("pgrp").process_group(0);
    CHECK_EQ(text(run(on(g, r)).stdout_), str("leader\n"));
    Command m(HELPER);
    m.arg("pgrp");
    CHECK_EQ(text(run(on(m, r)).stdout_), str("member\n"));
  }
}

// Ids set to the current ones succeed; when root, dropping to another user
// also drops the supplementary groups.
VESK_TEST(credentials) {
  for (Route r : {Route::Fork, Route::Clone}) {
    Command c("/bin/true");
    c.uid(getuid()).gid(getgid());
    CHECK(on(c, r).status().unwrap().success());
    if (getuid() == 0) {
      // The shell and /proc are reachable for any user, wherever the build
      // directory is: the ids and groups as the kernel holds them.
      const char* show = "sed -n 's/^\\(Uid\\|Gid\\|Groups\\):[[:space:]]*//p' /proc/self/status | tr -s '\\t ' '  '";
      Command d = sh(show);
      d.uid(65534).gid(65534);
      CHECK_EQ(text(run(on(d, r)).stdout_), str("65534 65534 65534 65534\n65534 65534 65534 65534\n\n"));
      u32 gs[] = {65534, 4};
      Command e = sh(show);
      e.groups(gs).gid(65534).uid(65534);
      CHECK_EQ(text(run(on(e, r)).stdout_), str("65534 65534 65534 65534\n65534 65534 65534 65534\n4 65534 \n"));
    } else {
      Command d("/bin/true");
      d.uid(0);
      CHECK(err(on(d, r).spawn()).kind() == io::ErrorKind::PermissionDenied);
    }
  }
  CHECK(no_children());
}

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

// ---- exec ----------------------------------------------------------------------------------

VESK_TEST(exec_replaces_the_process) {
  const vesk_test::Outcome& ok = vesk_test::forked([] {
    Command c = sh("exit 7");
    (void)c.exec();
    _exit(1);
  });
  CHECK(ok.exited_with(7));
  const vesk_test::Outcome& bad = vesk_test::forked([] {
    io::Error e = Command("/nonexistent/vesk").env("A", "1").exec();
    _exit(e.raw_os_error() == core::Some(ENOENT) ? 0 : 1);
  });
  CHECK(bad.exited_with(0));
}

VESK_TEST(process_ids) {
  CHECK_EQ(process::id(), u32(getpid()));
  CHECK_EQ(vesk::std::os::unix::process::parent_id(), u32(getppid()));
}
