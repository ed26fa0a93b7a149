// Capturing a backtrace of 30 frames without resolving it
// (Backtrace::force_capture, dropped at once) against the unwinder's own walk
// of the same stack (_Unwind_Backtrace with a callback that reads each
// frame's instruction pointer).
//
// Then a panic 20 frames deep whose report prints a short backtrace
// (VESK_BACKTRACE=1, standard error on /dev/null): the first panic of a
// fresh process, which opens and indexes the objects' debugging information,
// and a later one, each against its target time (no peer prints the same).
#include <fcntl.h>
#include <stdio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "bench.hpp"
#include "vesk/std/env.hpp"
#include "vesk/std/panic.hpp"
#include "vesk/panic_unwind/unwind.hpp"
#include "vesk/std/backtrace.hpp"

namespace vbt = vesk::std::backtrace;

static volatile bool never;

// Calls at_bottom(arg) `depth` frames below the caller.
[[gnu::noinline]] static vesk::usize descend(int depth, vesk::usize (*at_bottom)()) {
  if (never) return 0;
  if (depth == 0) return at_bottom();
  vesk::usize n = descend(depth - 1, at_bottom);
  bench::clobber();
  return n;
}

static _Unwind_Reason_Code count_frame(_Unwind_Context* ctx, void* arg) {
  bench::keep(_Unwind_GetIP(ctx));
  ++*static_cast<vesk::usize*>(arg);
  return _URC_NO_REASON;
}

static vesk::usize walk() {
  vesk::usize n = 0;
  _Unwind_Backtrace(&count_frame, &n);
  return n;
}

static vesk::usize capture() {
  vbt::Backtrace b = vbt::Backtrace::force_capture();
  bench::keep(b);
  return 1;
}

static double now_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

static vesk::usize panic_here() { vesk::core::panicking::panic("bench"); }

// One panic 20 frames below, caught: its time in nanoseconds.
static double one_panic() {
  double t0 = now_ns();
  (void)vesk::std::panic::catch_unwind([] { descend(20, &panic_here); });
  return now_ns() - t0;
}

// In a fresh child: the first panic's time, and the best and mean of 20 later ones.
static bool printed_panics(double out[3]) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    vesk::std::env::set_var("VESK_BACKTRACE", "1");
    double r[3] = {one_panic(), 1e30, 0};
    for (int i = 0; i < 20; ++i) {
      double t = one_panic();
      if (t < r[1]) r[1] = t;
      r[2] += t / 20;
    }
    (void)!write(fds[1], r, sizeof r);
    _exit(0);
  }
  close(fds[1]);
  bool ok = read(fds[0], out, 3 * sizeof(double)) == ssize_t(3 * sizeof(double));
  close(fds[0]);
  int st;
  waitpid(pid, &st, 0);
  return ok;
}

int main() {
  // Depth so that the walk sees 30 frames: the program's start-up and main
  // take a few of them.
  int depth = 30 - int(descend(0, &walk));
  bench::Table t("backtrace capture, 30 frames", "vesk", "unwind");
  t.row(
      "capture vs _Unwind_Backtrace",
      [&](vesk::u64 n) {
        for (vesk::u64 i = 0; i < n; ++i) bench::keep(descend(depth, &capture));
      },
      [&](vesk::u64 n) {
        for (vesk::u64 i = 0; i < n; ++i) bench::keep(descend(depth, &walk));
      });
  // Five fresh processes; each figure is the best of the five.
  double cold = 1e30, warm_best = 1e30, warm_mean = 1e30;
  for (int i = 0; i < 5; ++i) {
    double r[3];
    if (!printed_panics(r)) return 1;
    if (r[0] < cold) cold = r[0];
    if (r[1] < warm_best) warm_best = r[1];
    if (r[2] < warm_mean) warm_mean = r[2];
  }
  bench::Table p("panic with a short backtrace, 20 frames", "vesk", "target");
  p.result("first panic of the process (cold)", cold, 50e6);
  p.result("later panic, best of 20", warm_best, 2e6);
  p.result("later panic, mean of 20", warm_mean, 2e6);
  return 0;
}
