// What the linked-in unwinder expects of the C library beyond musl: its
// diagnostics are built against glibc's fortified printf.
#include <stdarg.h>
#include <stdio.h>

extern "C" int __fprintf_chk(FILE* f, int, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = vfprintf(f, format, ap);
  va_end(ap);
  return n;
}
