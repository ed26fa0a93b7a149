// Starting children and collecting their output against the C library doing
// the same by hand: posix_spawn + waitpid, fork + execv + waitpid, a pipe
// read to its end, and getenv with a copy of the value.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench.hpp"
#include "vesk/std/env.hpp"
#include "vesk/std/process.hpp"

// Times child-process work and an environment lookup done through the library against hand-written
// C, printing one table per topic. The C helpers at the top start a child, reap it and abort if a
// spawn or the pipe fails; main pairs each with a lambda that drives the library's Command. Both
// lambdas of a row take a repeat count n and do the whole job n times, so process creation, exec
// and reaping are all inside the measured time.
extern "C" char** environ;

using namespace vesk;
namespace process = vesk::std::process;

namespace {

// Writable arrays rather than literals, because argv elements are char* and a string literal does
// not convert to that in C++.
char TRUE_PATH[] = "/bin/true";
char* const TRUE_ARGV[] = {TRUE_PATH, nullptr};

void c_spawn_wait() {
  pid_t pid;
  if (posix_spawn(&pid, TRUE_PATH, nullptr, nullptr, TRUE_ARGV, environ) != 0) abort();
  int st;
  while (waitpid(pid, &st, 0) == -1) {}
}

void c_fork_exec_wait() {
  pid_t pid = fork();
  if (pid == 0) {
    execv(TRUE_PATH, TRUE_ARGV);
    // Reached only if execv fails. Without it the child would return into the benchmark loop as a
    // second copy of this process.
    _exit(127);
  }
  int st;
  while (waitpid(pid, &st, 0) == -1) {}
}

// 100 MiB from `head -c` read into a growing buffer.
char HEAD[] = "/usr/bin/head";
char DASH_C[] = "-c";
char SIZE[] = "104857600";
char ZERO[] = "/dev/zero";
char* const HEAD_ARGV[] = {HEAD, DASH_C, SIZE, ZERO, nullptr};

size_t c_pipe_read() {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) abort();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, p[1], 1);
  pid_t pid;
  if (posix_spawn(&pid, HEAD, &fa, nullptr, HEAD_ARGV, environ) != 0) abort();
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop its write end before reading: while any write end is open, read blocks
  // instead of returning 0 at the end of the output.
  close(p[1]);
  size_t cap = 8192, len = 0;
  unsigned char* buf = static_cast<unsigned char*>(malloc(cap));
  for (;;) {
    // Growing only when full keeps cap - len above zero; a zero-length read would return 0 and
    // look like the end. From 8192 bytes, 14 doublings reach 134217728, enough for 104857600.
    if (len == cap) buf = static_cast<unsigned char*>(realloc(buf, cap *= 2));
    ssize_t n = read(p[0], buf + len, cap - len);
    if (n <= 0) break;
    len += size_t(n);
  }
  close(p[0]);
  int st;
  // Reaped only after draining, since a child blocked on a full pipe would never exit.
  while (waitpid(pid, &st, 0) == -1) {}
  free(buf);
  return len;
}

}  // namespace

int main(int argc, char** argv) {
  vesk::std::sys::unix::args::init(argc, argv);
  {
    bench::Table t("start and wait for /bin/true", "Command", "C");
    t.row(
        "status(), posix_spawnp route vs posix_spawn + waitpid",
        [](uint64_t n) {
          // Built once per call, outside the loop, so the n runs reuse one Command.
          process::Command c("/bin/true");
          for (uint64_t i = 0; i < n; ++i) bench::keep(c.status().unwrap().into_raw());
        },
        [](uint64_t n) {
          for (uint64_t i = 0; i < n; ++i) c_spawn_wait();
        });
    t.row(
        "status(), fork route (no-op pre_exec) vs fork + execv + waitpid",
        [](uint64_t n) {
          process::Command c("/bin/true");
          c.pre_exec([] { return vesk::std::io::Result<Unit>(core::Ok()); });
          for (uint64_t i = 0; i < n; ++i) bench::keep(c.status().unwrap().into_raw());
        },
        [](uint64_t n) {
          for (uint64_t i = 0; i < n; ++i) c_fork_exec_wait();
        });
  }
  {
    bench::Table t("a child writing 100 MiB to stdout", "output()", "pipe+read");
    t.row(
        "head -c 100 MiB /dev/zero, all of it collected",
        [](uint64_t n) {
          process::Command c("/usr/bin/head");
          c.args({"-c", "104857600", "/dev/zero"});
          for (uint64_t i = 0; i < n; ++i) bench::keep(c.output().unwrap().stdout_.len());
        },
        [](uint64_t n) {
          for (uint64_t i = 0; i < n; ++i) bench::keep(c_pipe_read());
        });
  }
  {
    // Must come before the rows: the C side passes getenv's result straight to strlen.
    setenv("VESK_BENCH_VARIABLE", "a value of some thirty bytes..", 1);
    bench::Table t("looking up one variable", "var_os", "getenv+copy");
    t.row(
        "VESK_BENCH_VARIABLE (30-byte value)",
        [](uint64_t n) {
          for (uint64_t i = 0; i < n; ++i) bench::keep(vesk::std::env::var_os("VESK_BENCH_VARIABLE").unwrap().len());
        },
        [](uint64_t n) {
          for (uint64_t i = 0; i < n; ++i) {
            const char* v = getenv("VESK_BENCH_VARIABLE");
            size_t len = strlen(v);
            // Holds the bytes without a terminator, 30 for this value.
            char* copy = static_cast<char*>(malloc(len));
            memcpy(copy, v, len);
            bench::keep(copy);
            free(copy);
          }
        });
  }
}
