/*
 * Keeps the table of test cases, runs them as the command line asks, and runs functions in forked
 * children for tests that may end the process. Registrars fill the table before main reads it, and
 * main turns the failure count into the exit status. run_in_child builds on run_forked: a caught
 * panic comes back through shared memory, standard error through a pipe. The outcome lives in one
 * global, so read it before the next child runs.
 */
#include "harness.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vesk/std/env.hpp"
#include "vesk/std/io/stdio.hpp"
#include "vesk/std/panic.hpp"

namespace vesk_test {
namespace {

struct Entry {
  const char* name;
  Case fn;
};
// Static storage is zeroed before any constructor runs, so registrars in other source files can
// add entries whatever order they are initialised in.
Entry g_cases[1024];
size_t g_count;
int g_failures;
Outcome g_outcome;

}  // namespace

Registrar::Registrar(const char* name, Case fn) noexcept {
  if (g_count == sizeof g_cases / sizeof g_cases[0]) {
    fprintf(stderr, "too many test cases\n");
    abort();
  }
  g_cases[g_count++] = {name, fn};
}

// Counts the failure and returns, so the case goes on and can report more than one.
void fail(const char* file, int line, const char* what, const char* detail) noexcept {
  ++g_failures;
  fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  if (detail) fprintf(stderr, "    %s\n", detail);
}

void fail_eq(const char* file, int line, const char* what, const Shown& a, const Shown& b) noexcept {
  ++g_failures;
  fprintf(stderr, "%s:%d: check failed: %s\n    left:  %s\n    right: %s\n", file, line, what, a.text, b.text);
}

// An exit status can equal the number of SIGABRT, so code alone does not settle it.
bool Outcome::aborted() const noexcept { return !exited && code == SIGABRT; }

size_t scaled(size_t n) noexcept {
  double f = 1;
  const char* env = getenv("VESK_TEST_SCALE");
  if (env != nullptr && *env != 0) {
    char* end = nullptr;
    f = strtod(env, &end);
    if (*end != 0 || !(f > 0)) {
      fprintf(stderr, "VESK_TEST_SCALE must be a positive number, not '%s'\n", env);
      exit(2);
    }
  } else {
    cpu_set_t set;
    const int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    if (cpus < 4) f = cpus / 4.0;
  }
  // Adding 0.5 rounds to nearest: 5 on two CPUs gives 5 * 0.5 + 0.5 = 3. For 1 on one CPU k is
  // 0.75, which is lifted to 1.
  const double k = double(n) * f + 0.5;
  if (n == 0) return 0;
  return k < 1 ? 1 : size_t(k);
}

const Outcome& run_forked(void (*fn)(void*), void* data) {
  Outcome& o = g_outcome;
  o.err_len = 0;
  // Text still buffered at the fork would be copied into the child and could come out twice.
  fflush(stdout);
  fflush(stderr);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    perror("pipe2");
    abort();
  }
  pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    abort();
  }
  if (pid == 0) {
    dup2(fds[1], 2);
    close(fds[0]);
    fn(data);
    vesk::std::io::stdio::shutdown_stdout();
    _exit(0);
  }
  // read sees the end of the pipe only when no write end is open, so keeping this one would make
  // the loop hang.
  close(fds[1]);
  for (;;) {
    char chunk[4096];
    ssize_t n = read(fds[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size_t room = sizeof o.err - o.err_len;
    // Once err is full, take is 0 but reading goes on, since a child blocked on a full pipe would
    // never exit. With 65000 bytes held, room is 536 and a 4096-byte chunk is cut to that.
    size_t take = size_t(n) < room ? size_t(n) : room;
    memcpy(o.err + o.err_len, chunk, take);
    o.err_len += take;
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  o.exited = WIFEXITED(status);
  o.code = o.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  return o;
}

vesk::core::fmt::Result FixedSink::write_str(vesk::core::str s) noexcept {
  // A piece that does not fit is refused whole, so len stays within the buffer and the subtraction
  // cannot wrap.
  if (s.len() > sizeof buf - len) return vesk::core::fmt::error();
  memcpy(buf + len, s.as_ptr(), s.len());
  len += s.len();
  return vesk::core::fmt::ok();
}

Text::Text(vesk::core::str s) noexcept : len(s.len() < sizeof buf ? s.len() : sizeof buf) {
  memcpy(buf, s.as_ptr(), len);
}

vesk::core::fmt::Result Text::fmt_debug(vesk::core::fmt::Formatter& f) const {
  return vesk::core::fmt::Debug<vesk::core::str>::fmt(view(), f);
}

Text format_arguments(const vesk::core::fmt::Arguments& args) {
  FixedSink sink;
  bool ok = vesk::core::fmt::write(vesk::core::fmt::dyn_write(sink), args).is_ok();
  if (!ok) fail(__FILE__, __LINE__, "formatting failed (an error from the value, or longer than a Text)");
  return Text(sink.text());
}

namespace {

// What the child reports back, in memory it shares with the parent.
struct ChildReport {
  // Both flags stay false when the process ends before catch_unwind returns, which is how the
  // parent notices a panic that was not caught.
  bool returned;
  bool panicked;
  size_t len;
  char message[sizeof(Text::buf)];
};
struct ChildCall {
  void (*fn)(void*);
  void* data;
  ChildReport* report;
};

void child_body(void* p) {
  ChildCall* call = static_cast<ChildCall*>(p);
  auto r = vesk::std::panic::catch_unwind([call] { call->fn(call->data); });
  if (r.is_ok()) {
    call->report->returned = true;
    return;
  }
  call->report->panicked = true;
  vesk::core::str scratch;
  if (const vesk::core::str* t = vesk::std::panic::payload_str(r.unwrap_err_unchecked(), &scratch)) {
    size_t n = t->len() < sizeof call->report->message ? t->len() : sizeof call->report->message;
    memcpy(call->report->message, t->as_ptr(), n);
    call->report->len = n;
  }
}

// "thread 'NAME' panicked at 'MESSAGE', FILE:LINE:COL\n", the default
// hook's report: the message of the first report in err. The message ends at
// a "', " whose rest of the line is a location.
bool is_location(const char* p, const char* end) {
  const char* nl = static_cast<const char*>(memchr(p, '\n', size_t(end - p)));
  const char* q = nl ? nl : end;
  int numbers = 0;
  // Strips two ":digits" groups backwards from the line's end. "a.cpp:12:5" loses ":5", then
  // ":12", and passes because "a.cpp" is left; ":12:5" fails, having no file name.
  while (numbers < 2) {
    const char* digits = q;
    while (q > p && q[-1] >= '0' && q[-1] <= '9') --q;
    if (q == digits || q == p || q[-1] != ':') return false;
    --q;
    ++numbers;
  }
  return q > p;
}

bool reported_message(vesk::core::str err, vesk::core::str* out) {
  const char* marker = "' panicked at '";
  size_t n = strlen(marker);
  const char* begin = err.data();
  const char* end = begin + err.len();
  for (const char* p = begin; p + n <= end; ++p) {
    if (memcmp(p, marker, n) != 0) continue;
    const char* msg = p + n;
    // The last such "', " of its line: a message may itself hold one.
    const char* stop = nullptr;
    // Until a stop is found the scan crosses newlines, so a message of several lines is taken
    // whole. After that it ends at the newline, and a later match on the same line replaces an
    // earlier one.
    for (const char* q = msg; q + 3 <= end && (!stop || *q != '\n'); ++q)
      if (memcmp(q, "', ", 3) == 0 && is_location(q + 3, end)) stop = q;
    if (!stop) return false;
    *out = vesk::core::str::from_utf8_unchecked(msg, size_t(stop - msg));
    return true;
  }
  return false;
}

}  // namespace

ChildRun run_in_child(void (*fn)(void*), void* data) {
  void* mem = mmap(nullptr, sizeof(ChildReport), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) {
    perror("mmap");
    abort();
  }
  ChildReport* report = static_cast<ChildReport*>(mem);  // zero-filled
  ChildCall call{fn, data, report};
  const Outcome& o = run_forked(child_body, &call);
  // The flags and message are copied before munmap removes the report; outcome stays a reference
  // to the global.
  ChildRun run{report->returned, report->panicked,
               Text(vesk::core::str::from_utf8_unchecked(report->message, report->len)), o};
  vesk::core::str reported;
  if (!run.panicked && !run.returned && reported_message(o.stderr_text(), &reported)) run.message = Text(reported);
  munmap(mem, sizeof(ChildReport));
  return run;
}

}  // namespace vesk_test

int main(int argc, char** argv) {
  using namespace vesk_test;
  // The arguments the library hands out through env::args.
  vesk::std::sys::unix::args::init(argc, argv);
  if (argc == 2 && strcmp(argv[1], "--list") == 0) {
    for (size_t i = 0; i < g_count; ++i) printf("%s\n", g_cases[i].name);
    return 0;
  }
  if (argc == 3 && strcmp(argv[1], "--run") == 0) {
    for (size_t i = 0; i < g_count; ++i) {
      if (strcmp(g_cases[i].name, argv[2]) == 0) {
        g_cases[i].fn();
        vesk::std::io::stdio::shutdown_stdout();
        return g_failures == 0 ? 0 : 1;
      }
    }
    fprintf(stderr, "no test case named %s\n", argv[2]);
    return 2;
  }
  // No arguments: run every case in this process, in order.
  if (argc == 1) {
    for (size_t i = 0; i < g_count; ++i) {
      // The count runs across all cases, so only a rise during this one marks it as failed.
      int before = g_failures;
      g_cases[i].fn();
      printf("%s %s\n", g_failures == before ? "ok  " : "FAIL", g_cases[i].name);
    }
    vesk::std::io::stdio::shutdown_stdout();
    return g_failures == 0 ? 0 : 1;
  }
  fprintf(stderr, "usage: %s [--list | --run NAME]\n", argv[0]);
  return 2;
}
