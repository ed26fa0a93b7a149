// Raising one panic through 10 frames that each hold an object with a
// destructor, and catching it, against the C library's nearest equivalent:
// longjmp out of 10 frames to a setjmp (which runs no destructors).
#include <setjmp.h>

#include "bench.hpp"
#include "vesk/std/panic.hpp"

namespace vpanic = vesk::std::panic;

static int drops;
struct Held {
  ~Held() { ++drops; }
};
static volatile bool never;

[[gnu::noinline]] static int panic_down(int depth) {
  Held h;
  if (never) return 0;
  if (depth == 0) vesk::core::panicking::panic("bench");
  return panic_down(depth - 1) + 1;
}

static jmp_buf jb;
[[gnu::noinline]] static int jump_down(int depth) {
  volatile int local = depth;
  if (never) return 0;
  if (depth == 0) longjmp(jb, 1);
  return jump_down(depth - 1) + local;
}
[[gnu::noinline]] static void one_jump() {
  if (setjmp(jb) == 0) jump_down(10);
}

// Silences the report: the benchmark measures raising and catching.
#include <fcntl.h>
#include <unistd.h>

int main() {
  int saved = dup(2);
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  bench::Table t("raise and catch one panic through 10 frames", "vesk", "longjmp");
  dup2(null, 2);
  t.row(
      "10 frames with destructors",
      [](uint64_t n) {
        for (uint64_t i = 0; i < n; ++i) {
          auto r = vpanic::catch_unwind([] { return panic_down(10); });
          bench::keep(r.is_err());
        }
      },
      [](uint64_t n) {
        for (uint64_t i = 0; i < n; ++i) one_jump();
      });
  dup2(saved, 2);
  return drops > 0 ? 0 : 1;
}
