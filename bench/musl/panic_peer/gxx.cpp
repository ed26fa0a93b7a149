// The peer of bench-panic: a g++ throw/catch through the same 10 frames with
// destructors, built for the host's glibc with its own C++ runtime and
// unwinder (libgcc_s). It runs in a process of its own:
//   bench-panic-gxx            prints "<throw ns> <longjmp ns>" per operation
//   bench-panic-gxx --loop N   warms up, then runs N throws in bench_measured_loop
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bench.hpp"
#include "frames.hpp"

[[gnu::noinline]] static int throw_down(int depth) {
  Held h;
  if (never) return 0;
  if (depth == 0) throw "bench";
  return throw_down(depth - 1) + 1;
}

[[gnu::noinline]] static void one_throw() {
  try {
    throw_down(10);
  } catch (const char* message) { bench::keep(message); }
}

extern "C" [[gnu::noinline]] void bench_measured_loop(unsigned long n) {
  for (unsigned long i = 0; i < n; ++i) one_throw();
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "--loop") == 0) {
    for (int i = 0; i < 100; ++i) one_throw();
    bench_measured_loop(strtoul(argv[2], nullptr, 10));
    return drops > 0 ? 0 : 1;
  }
  double thrown, jumped;
  bench::ns_per_op_pair(
      [](void*, uint64_t n) {
        for (uint64_t i = 0; i < n; ++i) one_throw();
      },
      nullptr,
      [](void*, uint64_t n) {
        for (uint64_t i = 0; i < n; ++i) one_jump();
      },
      nullptr, &thrown, &jumped);
  printf("%.2f %.2f\n", thrown, jumped);
  return drops > 0 ? 0 : 1;
}
