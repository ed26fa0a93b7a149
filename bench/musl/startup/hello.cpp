// The hello-world that bench-startup starts: nothing but a line printed
// through the library by a program that starts through it.
#include "vesk/std/io/print.hpp"
#include "vesk/std/main.hpp"

static int hello() {
  VESK_PRINTLN("hello, world");
  return 0;
}

VESK_MAIN(hello)
