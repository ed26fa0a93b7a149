// What the C++ demangler (GNU libiberty, linked into the library from
// Debian's static build for glibc) needs of the C library beyond what musl
// has: glibc's checked sprintf, which the fortified build calls to print
// numbers into small buffers. Here it is vsnprintf within the buffer's size.
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

extern "C" __attribute__((visibility("hidden"))) int __sprintf_chk(char* s, int flag, size_t slen, const char* format,
                                                                   ...) {
  (void)flag;
  va_list ap;
  va_start(ap, format);
  int n = ::vsnprintf(s, slen, format, ap);
  va_end(ap);
  return n;
}
