// What bench-panic and its g++ peer share: the object each frame holds, and
// the longjmp reference through 10 frames (which runs no destructors). Built
// for musl in one and for glibc in the other.
#pragma once

#include <setjmp.h>

static int drops;
struct Held {
  ~Held() { ++drops; }
};
static volatile bool never;

static jmp_buf jb;
[[gnu::noinline]] static int jump_down(int depth) {
  volatile int local = depth;
  if (never) return 0;
  if (depth == 0) longjmp(jb, 1);
  return jump_down(depth - 1) + local;
}
[[gnu::noinline, maybe_unused]] static void one_jump() {
  if (setjmp(jb) == 0) jump_down(10);
}
