// Raising one panic through 10 frames that each hold an object with a
// destructor, and catching it, against two peers: the C library's nearest
// equivalent in the same process (longjmp out of 10 frames to a setjmp, which
// runs no destructors), and a g++ throw/catch through the same frames on the
// host's glibc (bench-panic-gxx, bench/musl/panic_peer/), run as a separate
// process between this one's measurements. Each side keeps its best of three
// rounds. The longjmp column of the peer's process is printed too, as a check
// that both processes saw the same machine.
//   bench-panic            the table
//   bench-panic --loop N   warms up, then runs N panics in bench_measured_loop
//                          (for counting instructions: bench/musl/panic_callgrind.sh)
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench.hpp"
#include "panic_peer/frames.hpp"
#include "vesk/std/panic.hpp"

namespace vpanic = vesk::std::panic;

[[gnu::noinline]] static int panic_down(int depth) {
  Held h;
  if (never) return 0;
  if (depth == 0) vesk::core::panicking::panic("bench");
  return panic_down(depth - 1) + 1;
}

[[gnu::noinline]] static void one_panic() {
  auto r = vpanic::catch_unwind([] { return panic_down(10); });
  bench::keep(r.is_err());
}

extern "C" [[gnu::noinline]] void bench_measured_loop(unsigned long n) {
  for (unsigned long i = 0; i < n; ++i) one_panic();
}

// Runs the g++ peer and reads its two figures; false if it could not run.
static bool run_peer(double* thrown, double* jumped) {
  char path[] = VESK_BENCH_GXX_PEER;
  char* argv[] = {path, nullptr};
  return bench::two_figures_of(path, argv, environ, thrown, jumped);
}

int main(int argc, char** argv) {
  // The reports go nowhere: the benchmark measures raising and catching.
  int saved = dup(2);
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (argc == 3 && strcmp(argv[1], "--loop") == 0) {
    dup2(null, 2);
    for (int i = 0; i < 100; ++i) one_panic();
    bench_measured_loop(strtoul(argv[2], nullptr, 10));
    return drops > 0 ? 0 : 1;
  }
  double ours = 1e300, jumped = 1e300, peer = 1e300, peer_jumped = 1e300;
  bool peer_ran = true;
  for (int round = 0; round < 3; ++round) {
    double a, b, c, d;
    dup2(null, 2);
    bench::ns_per_op_pair(
        [](void*, uint64_t n) {
          for (uint64_t i = 0; i < n; ++i) one_panic();
        },
        nullptr,
        [](void*, uint64_t n) {
          for (uint64_t i = 0; i < n; ++i) one_jump();
        },
        nullptr, &a, &b);
    dup2(saved, 2);
    if (a < ours) ours = a;
    if (b < jumped) jumped = b;
    if (run_peer(&c, &d)) {
      if (c < peer) peer = c;
      if (d < peer_jumped) peer_jumped = d;
    } else {
      peer_ran = false;
    }
  }
  {
    bench::Table t("raise and catch one panic through 10 frames", "vesk", "longjmp");
    t.result("10 frames with destructors", ours, jumped);
  }
  if (peer_ran) {
    bench::Table t("the same against g++ throw/catch on glibc (another process)", "vesk", "g++");
    t.result("10 frames with destructors", ours, peer);
    t.result("longjmp, each in its own process", jumped, peer_jumped);
  } else {
    fprintf(stderr, "bench-panic: the g++ peer %s did not run\n", VESK_BENCH_GXX_PEER);
  }
  return drops > 0 ? 0 : 1;
}
