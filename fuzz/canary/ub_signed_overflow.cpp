// A fuzz target that must fail: a signed overflow on every input, which
// UBSan reports. fuzz/run.sh runs it before the real targets and stops if
// the run passes, since then a UBSan report would not fail a real target
// either (a report that only prints lets libFuzzer go on).
#include <limits.h>
#include <stddef.h>
#include <stdint.h>

static volatile int big = INT_MAX;
static volatile int sink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t size) {
  sink = big + int(size % 2 + 1);
  return 0;
}
