// A program that starts through the library and prints one line, nothing
// else: the system calls of its start-up and shutdown are pinned by
// startup_strace.py.
#include "vesk/std/io/print.hpp"
#include "vesk/std/main.hpp"

static int hello() {
  VESK_PRINTLN("hello, world");
  return 0;
}

VESK_MAIN(hello)
