// Program start-up: a hello-world that starts through the library
// (bench-startup-hello, built next to this program) against a C printf
// hello-world built with musl-gcc, both dynamically linked PIE programs, each
// run 1000 times (posix_spawn + wait) in alternating batches; and the system
// calls each makes, counted by strace -c.
//
// This program is a second, larger hello-world: `bench-startup hello` prints
// one line the same way from a program with more of its own relocations.
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "bench.hpp"
#include "vesk/std/io/print.hpp"
#include "vesk/std/main.hpp"

extern char** environ;

namespace {

int g_argc;
char** g_argv;

double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
}

// Runs argv n times, one after the other; nanoseconds per run.
double run_n(char* const* argv, int n) {
  double t0 = now();
  for (int i = 0; i < n; ++i) {
    pid_t pid;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv, environ) != 0) abort();
    posix_spawn_file_actions_destroy(&fa);
    int status;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) abort();
  }
  return (now() - t0) / n;
}

// The number of system calls of one run, from strace -c -f; -1 without
// strace.
long syscalls(const char* cmd) {
  char full[1024];
  snprintf(full, sizeof full, "strace -f -c -o /tmp/vesk-startup.strace %s >/dev/null 2>&1", cmd);
  if (system(full) != 0) return -1;
  FILE* f = fopen("/tmp/vesk-startup.strace", "r");
  if (f == nullptr) return -1;
  char line[256];
  long total = -1;
  while (fgets(line, sizeof line, f) != nullptr) {
    if (strstr(line, " total") == nullptr) continue;
    // "100.00    0.000123          12        34         1 total"
    double pct, secs;
    long usecs, calls;
    if (sscanf(line, "%lf %lf %ld %ld", &pct, &secs, &usecs, &calls) == 4) total = calls;
  }
  fclose(f);
  unlink("/tmp/vesk-startup.strace");
  return total;
}

int bench_main() {
  if (g_argc > 1 && strcmp(g_argv[1], "hello") == 0) {
    VESK_PRINTLN("hello, world");
    return 0;
  }
  const char* c_src = "/tmp/vesk-startup-hello.c";
  const char* c_exe = "/tmp/vesk-startup-hello";
  FILE* f = fopen(c_src, "w");
  fputs("#include <stdio.h>\nint main(void) { printf(\"hello, world\\n\"); return 0; }\n", f);
  fclose(f);
  char cc[512];
  snprintf(cc, sizeof cc, "musl-gcc -O2 -fPIE -pie -o %s %s", c_exe, c_src);
  if (system(cc) != 0) {
    fprintf(stderr, "startup: musl-gcc is needed for the C peer\n");
    return 1;
  }
  char self[512];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n < 0) return 1;
  self[n] = 0;
  char small[600];
  snprintf(small, sizeof small, "%s-hello", self);
  if (access(small, X_OK) != 0) {
    fprintf(stderr, "startup: %s is missing\n", small);
    return 1;
  }
  char hello[] = "hello";
  char* ours[] = {small, nullptr};
  char* big[] = {self, hello, nullptr};
  char* peer[] = {const_cast<char*>(c_exe), nullptr};

  // Alternating batches of 100; each side keeps its best batch.
  double best_ours = 1e30, best_big = 1e30, best_peer = 1e30, sum_ours = 0, sum_big = 0, sum_peer = 0;
  for (int batch = 0; batch < 10; ++batch) {
    double a = run_n(ours, 100), b = run_n(peer, 100), c = run_n(big, 100);
    sum_ours += a;
    sum_peer += b;
    sum_big += c;
    if (a < best_ours) best_ours = a;
    if (b < best_peer) best_peer = b;
    if (c < best_big) best_big = c;
  }
  {
    bench::Table t("program start-up (1000 runs each)", "vesk", "musl printf");
    t.result("hello world, best batch of 100", best_ours, best_peer);
    t.result("hello world, mean of 1000", sum_ours / 10, sum_peer / 10);
    t.result("bench-startup hello, best batch of 100", best_big, best_peer);
    t.result("bench-startup hello, mean of 1000", sum_big / 10, sum_peer / 10);
  }
  char cmd[600];
  snprintf(cmd, sizeof cmd, "%s hello", self);
  long sc_ours = syscalls(small), sc_big = syscalls(cmd), sc_peer = syscalls(c_exe);
  if (sc_ours > 0 && sc_peer > 0)
    printf("system calls per run (strace -c -f): vesk %ld, musl printf %ld, ratio %.3f\n", sc_ours, sc_peer,
           double(sc_ours) / double(sc_peer));
  if (sc_big > 0 && sc_peer > 0)
    printf("system calls per run, bench-startup hello: %ld, ratio %.3f\n", sc_big, double(sc_big) / double(sc_peer));
  unlink(c_src);
  unlink(c_exe);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  g_argc = argc;
  g_argv = argv;
  return int(vesk::std::rt::lang_start(bench_main, argc, reinterpret_cast<const vesk::u8* const*>(argv)));
}
