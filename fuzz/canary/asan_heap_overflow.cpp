// A fuzz target that must fail: a read one byte past a heap block on every
// input, which ASan reports. fuzz/run.sh runs it before the real targets
// and stops if the run passes.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

static volatile char sink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t size) {
  char* p = static_cast<char*>(malloc(size + 1));
  sink = static_cast<volatile char*>(p)[size + 1];
  free(p);
  return 0;
}
