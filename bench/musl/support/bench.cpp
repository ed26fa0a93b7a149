/*
 * Times two routines against each other and prints their costs side by side with a ratio. Each
 * routine first gets its own iteration count, then both are timed in turn and the lowest time per
 * operation is kept. A separate path takes two figures from the standard output of a spawned
 * program.
 */
#include "bench.hpp"

#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace bench {

static double now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
}

static uint64_t calibrate(Run run, void* ctx) {
  uint64_t n = 1;
  for (;;) {
    double t0 = now_ns();
    run(ctx, n);
    double dt = now_ns() - t0;
    if (dt >= 20e6 || n >= (uint64_t(1) << 40)) return n;
    // Below 1 ms the timing is too coarse to scale from, so n grows tenfold; otherwise it aims at
    // 25 ms, past the 20 ms bar: 1000 runs in 5 ms give 5001.
    n = dt < 1e6 ? n * 10 : uint64_t(double(n) * 25e6 / dt) + 1;
  }
}

static double timed(Run run, void* ctx, uint64_t n) {
  double t0 = now_ns();
  run(ctx, n);
  return (now_ns() - t0) / double(n);
}

void ns_per_op_pair(Run a, void* ca, Run b, void* cb, double* out_a, double* out_b) {
  uint64_t na = calibrate(a, ca), nb = calibrate(b, cb);
  double best_a = 1e300, best_b = 1e300;
  for (int r = 0; r < 9; ++r) {
    // Alternating a and b spreads slow drift, such as clock frequency, over both.
    double ta = timed(a, ca, na), tb = timed(b, cb, nb);
    if (ta < best_a) best_a = ta;
    if (tb < best_b) best_b = tb;
  }
  *out_a = best_a;
  *out_b = best_b;
}

Table::Table(const char* title, const char* ours, const char* peer) {
  printf("\n%s\n", title);
  printf("%-44s %12s %12s %8s\n", "case", ours, peer, "ratio");
}
Table::~Table() { fflush(stdout); }

void Table::print_row(const char* name, double ours, double peer) {
  // A ratio below 1 means ours took less time.
  printf("%-44s %9.2f ns %9.2f ns %8.3f\n", name, ours, peer, ours / peer);
}

bool two_figures_of(char* path, char* const argv[], char* const envp[], double* first, double* second) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  pid_t pid;
  int rc = posix_spawn(&pid, path, &fa, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&fa);
  // The parent's write end must go before the read, or a child that exits silently would leave the
  // read waiting forever.
  close(fds[1]);
  char buf[128];
  ssize_t got = rc == 0 ? read(fds[0], buf, sizeof buf - 1) : -1;
  close(fds[0]);
  int status = 0;
  if (rc == 0) waitpid(pid, &status, 0);
  if (got <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  buf[got] = 0;
  return sscanf(buf, "%lf %lf", first, second) == 2;
}

}  // namespace bench
