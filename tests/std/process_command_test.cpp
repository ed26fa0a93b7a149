// Child processes, run for real (see process_support.hpp for the routes):
// The command record: program, arguments, environment, directory and stdio
// choices as set and as reported back.
#include "std/process_support.hpp"

// ---- the command record ----------------------------------------------------------

VESK_TEST(command_debug_and_queries) {
  Command c("echo");
  c.arg("a b").arg("q\"uote");
  CHECK_EQ(debug(c).as_str(), str("\"echo\" \"a b\" \"q\\\"uote\""));
  // Once a separate argument zero is set, the debug text puts the program in brackets and the
  // shown name after it. Until then the program name stands for both and is printed once.
  c.arg0("shown");
  CHECK_EQ(debug(c).as_str(), str("[\"echo\"] \"shown\" \"a b\" \"q\\\"uote\""));
  CHECK(c.get_program() == env::OsStr("echo"));
  process::CommandArgs a = c.get_args();
  CHECK_EQ(a.len(), usize(2));
  CHECK_EQ(debug(a).as_str(), str("[\"a b\", \"q\\\"uote\"]"));
  // Both ends draw on one iterator: taking the last of two arguments and then the first leaves it
  // empty, so the next call gives none.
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
  // The first slash decides. A name without one, even the empty name, is looked up in PATH, a
  // leading slash makes it absolute, and a slash anywhere else makes it relative.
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
  // Keys go in as B, A, C and must come out as A, B, C. Removing C, which was never set here, is
  // still recorded as None because the child would otherwise inherit it.
  c.env("B", "2").env("A", "1").env_remove("C");
  CHECK_EQ(debug(c.get_envs()).as_str(), str("[(\"A\", Some(\"1\")), (\"B\", Some(\"2\")), (\"C\", None)]"));
  CHECK_EQ(
      debug(c.as_inner().get_env()).as_str(),
      str("CommandEnv { clear: false, saw_path: false, vars: {\"A\": Some(\"1\"), \"B\": Some(\"2\"), \"C\": None} }"));
  c.env_clear();
  CHECK_EQ(c.get_envs().len(), usize(0));
  // X is set and then forgotten, and Y leaves no None entry as C did above: after a clear nothing
  // is inherited, so there is nothing to mask.
  c.env("X", "1").env_remove("X").env_remove("Y");
  // After a clear a removal just forgets the key.
  CHECK_EQ(debug(c.get_envs()).as_str(), str("[]"));
  // The two negations cancel out, so this requires have_changed_path() to be true: a clear drops
  // the inherited PATH as well.
  CHECK(!c.as_inner().get_env().have_changed_path() == false);  // cleared
  Command p("ls");
  // Names are compared with case, so "path" is an ordinary variable and does not count as a PATH
  // change.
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
// One way to build a command and the route it must take. The name is also the key handed to the
// traced copy, so it has to be unique. A plain function pointer means the lambdas cannot capture,
// and each call builds a fresh command.
struct RouteCase {
  const char* name;
  Command (*make)();
  Route route;
};
// The pattern across the rows: a pidfd request takes clone3 even together with a uid. Otherwise
// ids, groups, a pre_exec hook, or a changed PATH combined with a program that needs lookup take
// fork. Everything else stays on posix_spawnp.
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
       // An absolute program is never searched for, so the changed PATH does not matter and the
       // route stays Posix.
       Command c("/bin/true");
       c.env("PATH", "/bin");
       return c;
     },
     Route::Posix},
    {"path-and-relative",
     [] {
       // Resolved from /usr this is /bin/true. The slash rules out a lookup, so the useless PATH
       // "/x" does no harm.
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
       // Static storage keeps the array valid after the lambda has returned the command.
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
    // This only separates Posix from the rest, as Fork and Clone both give false. The strace test
    // below tells those two apart.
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
  // readlink writes no terminator, so one byte is held back for the zero stored below.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  CHECK(n > 0);
  self[n] = 0;
  for (const RouteCase& c : ROUTE_CASES) {
    const char* want = c.route == Route::Posix ? "CLONE_VFORK" : c.route == Route::Fork ? "fork()" : "clone3(";
    char log[] = "/tmp/vesk-strace-XXXXXX";
    // mkstemp is used only to reserve a unique file. strace opens it again by name through -o,
    // which keeps the trace apart from the program's own output.
    close(mkstemp(log));
    Command st("/usr/bin/strace");
    st.args({"-f", "-qq", "-e", "trace=clone,clone3,fork,vfork", "-o"}).arg(cs(log)).arg(cs(self));
    // The copy runs just that one test, and the variable tells it which row to start.
    st.args({"--run", "spawn_one_for_strace"}).env("VESK_SPAWN_COMBO", cs(c.name));
    process::Output o = run(st);
    CHECK(o.status.success());
    alloc::Vec<u8> got;
    FILE* f = fopen(log, "r");
    // If the log cannot be opened the text stays empty, and the search for the wanted call then
    // fails the case.
    for (int ch; f != nullptr && (ch = fgetc(f)) != EOF;) got.push(u8(ch));
    if (f != nullptr) fclose(f);
    unlink(log);
    str t = text(got);
    if (!t.contains(cs(want))) vesk_test::fail(__FILE__, __LINE__, c.name, Z(t).c());
    // The one start each run makes is the only process creation.
    usize starts = 0;
    // Each hit moves the search one byte past its start, so every occurrence counts. "clone(" does
    // not match "clone3(", but a "vfork(" also contains "fork(" and would count twice, which fails
    // the check too.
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
    // Waiting reaps the child before this process exits and creates no further process that the
    // count would pick up.
    if (ch.is_ok()) (void)ch.unwrap_unchecked().wait();
    return;
  }
  // Reached only when no row has the given name, so a misspelt key fails instead of passing
  // without a start.
  vesk_test::fail(__FILE__, __LINE__, "no such route case", combo);
}
