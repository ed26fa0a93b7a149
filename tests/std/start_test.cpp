// Start-up and shutdown, seen from outside: a helper program that starts
// through the library runs under the shell with closed descriptors, pipes
// and signals, and its exit status and output are checked.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness.hpp"
#include "vesk/core/str/mod.hpp"

#ifndef START_HELPER
#error "START_HELPER names the helper program"
#endif

using vesk::core::str;

namespace {

// The helper program. This test also runs linked -static (it has no program
// interpreter then); it runs the helper linked the same way, built beside
// the other with "-static" after its name.
const char* helper() {
  static char path[512];
  if (path[0] == 0)
    snprintf(path, sizeof path, "%s%s", START_HELPER, getauxval(AT_BASE) == 0 ? "-static" : "");
  return path;
}

struct Run {
  bool exited;
  int code;  // exit status, or the signal's number
  char out[8192];
  char err[8192];
  str out_text() const { return str::from_c_unchecked(out); }
  str err_text() const { return str::from_c_unchecked(err); }
};

void slurp(const char* path, char* buf, size_t cap) {
  buf[0] = 0;
  FILE* f = fopen(path, "r");
  if (f == nullptr) return;
  size_t n = fread(buf, 1, cap - 1, f);
  buf[n] = 0;
  fclose(f);
}

// Runs the shell script with "HELPER" standing for the helper program, its
// standard output and error going to temporary files; the script's own
// redirections apply inside that.
Run run(const char* script) {
  static Run r;
  char out[] = "/tmp/vesk-start-out.XXXXXX", err[] = "/tmp/vesk-start-err.XXXXXX";
  close(mkstemp(out));
  close(mkstemp(err));
  char body[2048] = {};
  for (const char* p = script; *p;) {
    if (strncmp(p, "HELPER", 6) == 0) {
      strncat(body, helper(), sizeof body - strlen(body) - 1);
      p += 6;
    } else {
      size_t n = strlen(body);
      if (n + 1 < sizeof body) body[n] = *p;
      ++p;
    }
  }
  char cmd[4096];
  snprintf(cmd, sizeof cmd, "{ %s ; } >%s 2>%s", body, out, err);
  pid_t pid = fork();
  if (pid == 0) {
    // The shell starts with SIGPIPE at its default action, whatever ours is.
    signal(SIGPIPE, SIG_DFL);
    // Nothing beyond 0-2 is inherited (ctest leaves some open), so the
    // helper's first file is descriptor 3.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    execl("/bin/sh", "sh", "-c", cmd, (char*)nullptr);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  r.exited = WIFEXITED(status);
  r.code = r.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  slurp(out, r.out, sizeof r.out);
  slurp(err, r.err, sizeof r.err);
  unlink(out);
  unlink(err);
  return r;
}

bool contains(str hay, str needle) { return hay.contains(needle); }

// Ended by the signal: directly, or as the shell reports a child it killed.
bool killed_by(const Run& r, int sig) { return (!r.exited && r.code == sig) || (r.exited && r.code == 128 + sig); }

void show(const Run& r) { fprintf(stderr, "exited=%d code=%d\nout: %s\nerr: %s\n", r.exited, r.code, r.out, r.err); }

}  // namespace

// The exit status is main's code; 101 after a panic, with the report under
// the main thread's name.
VESK_TEST(exit_codes) {
  struct Case {
    const char* args;
    int code;
  } cases[] = {{"ret 0", 0}, {"ret 3", 3}, {"ret 255", 255}, {"ret 256", 0}, {"ret -1", 255}, {"thread-panic", 3}};
  for (const Case& c : cases) {
    char script[128];
    snprintf(script, sizeof script, "HELPER %s", c.args);
    Run r = run(script);
    if (!r.exited || r.code != c.code) show(r);
    CHECK(r.exited);
    CHECK_EQ(r.code, c.code);
  }
  Run p = run("HELPER panic");
  CHECK(p.exited);
  CHECK_EQ(p.code, 101);
  CHECK(p.err_text().starts_with("thread 'main' panicked at "));
  CHECK(contains(p.err_text(), "main gave up"));
  // A payload whose destruction panics too: no exit code, a fatal error.
  Run d = run("HELPER payload-drop-panics");
  CHECK(killed_by(d, SIGABRT));
  CHECK(d.err_text().starts_with("thread 'main' panicked at 'payload drop'"));
  CHECK(contains(d.err_text(), "\nfatal runtime error: drop of the panic payload panicked\n"));
}

// The main thread is named "main"; the arguments are recorded.
VESK_TEST(main_thread_name_and_arguments) {
  Run r = run("HELPER name");
  CHECK(r.exited && r.code == 0);
  CHECK_EQ(r.out_text(), str("name main\n"));
  Run a = run("HELPER args 'one two' three");
  CHECK(a.exited && a.code == 0);
  char want[1024];
  snprintf(want, sizeof want, "arg %s\narg args\narg one two\narg three\n", helper());
  CHECK_EQ(a.out_text(), str::from_c_unchecked(want));
  // A record made before start-up (by a global's constructor) is kept,
  // unnamed; the program runs.
  Run early = run("EARLY_CURRENT=1 HELPER name");
  CHECK(early.exited && early.code == 0);
  CHECK_EQ(early.out_text(), str("name <none>\n"));
  CHECK_EQ(early.err_text(), str(""));
}

// Closed standard descriptors are open on /dev/null when main starts (not
// close-on-exec), so a file the program opens gets none of its output.
VESK_TEST(closed_standard_descriptors_are_reopened) {
  struct Case {
    const char* close;  // the shell's redirections
    const char* null;   // which descriptors must be /dev/null
    int report_fd;      // where the report file lands
  } cases[] = {
      {"1>&-", "1", 3},
      {"0<&- 2>&-", "02", 3},
      {"0<&- 1>&- 2>&-", "012", 3},
  };
  for (const Case& c : cases) {
    char report[] = "/tmp/vesk-start-fds.XXXXXX";
    close(mkstemp(report));
    char script[256];
    snprintf(script, sizeof script, "HELPER fds %s %s", report, c.close);
    Run r = run(script);
    CHECK(r.exited && r.code == 0);
    char text[1024];
    slurp(report, text, sizeof text);
    unlink(report);
    str t = str::from_c_unchecked(text);
    char line[64];
    snprintf(line, sizeof line, "report fd %d\n", c.report_fd);
    CHECK(t.starts_with(str::from_c_unchecked(line)));
    for (int fd = 0; fd <= 2; ++fd) {
      snprintf(line, sizeof line, "%d /dev/null\n", fd);
      if (strchr(c.null, '0' + fd) != nullptr) CHECK(contains(t, str::from_c_unchecked(line)));
    }
    CHECK(!contains(t, "cloexec"));
    CHECK(!contains(t, "printed"));
    if (!r.exited || contains(t, "printed")) fprintf(stderr, "report:\n%s\n", text);
  }
}

// When poll itself fails (faults injected by strace): EINTR is retried,
// EINVAL/EAGAIN/ENOMEM fall back to asking each descriptor with fcntl, and
// anything else aborts at once without a message.
VESK_TEST(standard_descriptor_check_when_poll_fails) {
  if (access("/usr/bin/strace", X_OK) != 0) {
    fprintf(stderr, "skipped: no strace\n");
    return;
  }
  struct Case {
    const char* inject;
    bool aborts;
  } cases[] = {{"EINTR:when=1", false}, {"EINVAL", false}, {"EAGAIN", false}, {"ENOMEM", false}, {"EFAULT", true}};
  for (const Case& c : cases) {
    char report[] = "/tmp/vesk-start-fds.XXXXXX";
    close(mkstemp(report));
    char script[512];
    snprintf(script, sizeof script,
             "exec strace -o /dev/null -e trace=poll -e inject=poll:error=%s HELPER fds %s 0<&- 1>&-", c.inject,
             report);
    Run r = run(script);
    char text[1024];
    slurp(report, text, sizeof text);
    unlink(report);
    str t = str::from_c_unchecked(text);
    if (c.aborts) {
      CHECK(killed_by(r, SIGABRT));
      CHECK_EQ(r.err_text(), str(""));
      CHECK_EQ(t, str(""));
    } else {
      if (!r.exited || r.code != 0) show(r);
      CHECK(r.exited && r.code == 0);
      CHECK(t.starts_with("report fd 3\n0 /dev/null\n1 /dev/null\n"));
      CHECK(!contains(t, "cloexec"));
    }
  }
}

// The SIGPIPE byte: 0 and 2 ignore it (a write to a closed pipe fails with
// EPIPE), 1 keeps what the program inherited, 3 restores the default action;
// any other byte is a start-up bug.
VESK_TEST(sigpipe_table) {
  struct Case {
    const char* trap;  // the shell's disposition for the helper
    int byte;
    const char* disposition;  // what the helper finds in main
    int status;               // 141: killed by SIGPIPE
  } cases[] = {
      {"", 0, "ign", 0},
      {"", 2, "ign", 0},
      {"", 3, "dfl", 141},
      {"trap '' PIPE;", 1, "ign", 0},
      {"", 1, "dfl", 141},
      {"trap '' PIPE;", 3, "dfl", 141},
      {"trap '' PIPE;", 0, "ign", 0},
  };
  for (const Case& c : cases) {
    char script[256];
    // head leaves after one byte; the helper's next writes meet a pipe with
    // no reader.
    snprintf(script, sizeof script, "%s { HELPER sigpipe %d; echo \"status $?\" >&2; } | head -c1 >/dev/null", c.trap,
             c.byte);
    Run r = run(script);
    char want[64];
    snprintf(want, sizeof want, "disposition %s\n", c.disposition);
    CHECK(r.err_text().starts_with(str::from_c_unchecked(want)));
    snprintf(want, sizeof want, "status %d\n", c.status);
    CHECK(contains(r.err_text(), str::from_c_unchecked(want)));
    if (c.status == 0) CHECK(contains(r.err_text(), "write failed: EPIPE\n"));
    if (!contains(r.err_text(), str::from_c_unchecked(want))) show(r);
  }
  // Children: the default byte gives them SIGPIPE's default action back; an
  // explicit choice (ignore here) is theirs too.
  struct Child {
    int byte;
    const char* parent;
    const char* child;
  } children[] = {{0, "ign", "dfl"}, {2, "ign", "ign"}, {3, "dfl", "dfl"}};
  for (const Child& c : children) {
    char script[64];
    snprintf(script, sizeof script, "HELPER child-sigpipe %d", c.byte);
    Run r = run(script);
    char want[64];
    snprintf(want, sizeof want, "disposition %s\nchild %s\n", c.parent, c.child);
    if (!r.exited || r.code != 0) show(r);
    CHECK(r.exited && r.code == 0);
    CHECK_EQ(r.err_text(), str::from_c_unchecked(want));
  }
  // Inherit (1) with an ignoring parent shell: the child inherits the ignore.
  Run inherit = run("trap '' PIPE; HELPER child-sigpipe 1");
  CHECK_EQ(inherit.err_text(), str("disposition ign\nchild ign\n"));

  // Outside the table: a fatal start-up bug.
  Run bad = run("HELPER sigpipe 7");
  CHECK(killed_by(bad, SIGABRT));
  CHECK(contains(bad.err_text(), "internal error: entered unreachable code"));
  CHECK(contains(bad.err_text(), "fatal runtime error: initialization or cleanup bug\n"));
  CHECK(!contains(bad.err_text(), "disposition"));

  // A signal call that fails (injected by strace on the first one, which is
  // SIGPIPE's) ends the process before main.
  if (access("/usr/bin/strace", X_OK) == 0) {
    Run failed = run(
        "exec strace -o /dev/null -e trace=rt_sigaction -e inject=rt_sigaction:error=EINVAL:when=1 HELPER sigpipe 0");
    CHECK(killed_by(failed, SIGABRT));
    CHECK_EQ(failed.err_text(),
             str("fatal runtime error: assertion failed: signal(libc::SIGPIPE, handler) != libc::SIG_ERR\n"));
  }
}

// process::exit from another thread ends the process with its code after
// the shutdown (the buffered "x", with no line feed, flushed); abort ends it
// by SIGABRT without flushing.
VESK_TEST(exit_and_abort) {
  Run e = run("HELPER exit-from-thread");
  CHECK(e.exited);
  CHECK_EQ(e.code, 5);
  CHECK_EQ(e.out_text(), str("x"));
  // The end of main flushes too, after a panic as well.
  Run x = run("HELPER print-x");
  CHECK(x.exited && x.code == 0);
  CHECK_EQ(x.out_text(), str("x"));
  Run px = run("HELPER panic-after-x");
  CHECK(px.exited && px.code == 101);
  CHECK_EQ(px.out_text(), str("x"));
  Run race = run("HELPER exit-race");
  CHECK(race.exited);
  CHECK_EQ(race.code, 5);
  Run twice = run("HELPER exit-after-cleanup");
  CHECK(twice.exited);
  CHECK_EQ(twice.code, 4);
  // The main thread's alternate signal stack lives until the shutdown.
  Run alt = run("HELPER altstack");
  CHECK(alt.exited && alt.code == 0);
  CHECK_EQ(alt.err_text(), str("altstack on\naltstack off\naltstack off\n"));
  Run a = run("HELPER abort");
  CHECK(killed_by(a, SIGABRT));
  CHECK_EQ(a.out_text(), str(""));  // the buffered "x" is lost
}

// Stack overflow: a spawned thread's is reported under its name; the main
// thread has no guard range on this C library, so its overflow is the plain
// SIGSEGV, with no message (exec: no shell is left to report the signal).
VESK_TEST(stack_overflow_reports) {
  Run t = run("HELPER overflow-thread");
  CHECK(killed_by(t, SIGABRT));
  CHECK(contains(t.err_text(), "\nthread 'deep' has overflowed its stack\nfatal runtime error: stack overflow\n"));
  Run m = run("exec HELPER overflow-main");
  CHECK(killed_by(m, SIGSEGV));
  CHECK_EQ(m.err_text(), str(""));
}

// When sched_getaffinity fails, the count is the C library's count of online
// processors (with no quota applied): injected by strace on the first call
// only, so the C library's own query still works and gives nproc.
VESK_TEST(available_parallelism_falls_back_to_the_online_count) {
  if (access("/usr/bin/strace", X_OK) != 0) {
    fprintf(stderr, "skipped: no strace\n");
    return;
  }
  Run plain = run("HELPER parallelism");
  Run fallback =
      run("exec strace -o /dev/null -e trace=sched_getaffinity -e inject=sched_getaffinity:error=EINVAL:when=1 HELPER "
          "parallelism");
  Run nproc = run("nproc");
  CHECK(plain.exited && plain.code == 0);
  CHECK(fallback.exited && fallback.code == 0);
  CHECK_EQ(fallback.out_text(), nproc.out_text());
  // Without the fault: the affinity count (nproc too), less any quota.
  CHECK(atoi(plain.out) >= 1 && atoi(plain.out) <= atoi(nproc.out));
}

// nanosleep failing with anything but EINTR (EFAULT, injected by strace) is
// the equality assertion's panic, error number against EINTR.
VESK_TEST(sleep_fault_is_an_assertion_panic) {
  if (access("/usr/bin/strace", X_OK) != 0) {
    fprintf(stderr, "skipped: no strace\n");
    return;
  }
  Run r = run("exec strace -o /dev/null -e trace=nanosleep -e inject=nanosleep:error=EFAULT HELPER sleep");
  CHECK(r.exited);
  CHECK_EQ(r.code, 101);
  CHECK(contains(r.err_text(), "panicked at 'assertion failed: `(left == right)`\n  left: `14`,\n right: `4`'"));
  Run ok = run("exec strace -o /dev/null -e trace=nanosleep -e inject=nanosleep:error=EINTR:when=1 HELPER sleep");
  CHECK(ok.exited && ok.code == 0);
}

// A program whose own main never calls the start-up still has a working
// library: no arguments recorded, SIGPIPE as it came, descriptors as they
// came (a file opened with 1 closed becomes 1), an unnamed main thread,
// threads that spawn and join.
VESK_TEST(program_without_start_up) {
  char report[] = "/tmp/vesk-start-nostart.XXXXXX";
  close(mkstemp(report));
  char script[256];
  snprintf(script, sizeof script, "HELPER no-start %s 1>&-", report);
  Run r = run(script);
  char text[512];
  slurp(report, text, sizeof text);
  unlink(report);
  CHECK(r.exited && r.code == 0);
  CHECK_EQ(str::from_c_unchecked(text), str("opened fd 1\nsigpipe dfl\nargs 0\nname none\nthread 42\n"));
}
