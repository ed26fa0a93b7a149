// A program started through the library whose main function calls at() out
// of range: the interop test checks that it ends as any panicking main does.
#include <vector>

#include "vesk/std/main.hpp"

static volatile unsigned long index_asked = 5;  // beyond what the optimiser can see

static int app_main() {
  std::vector<int> v(3);
  return v.at(index_asked);
}
VESK_MAIN(app_main)
