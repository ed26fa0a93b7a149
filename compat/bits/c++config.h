// libstdc++'s configuration header as Debian ships it assumes glibc. The library
// is built against musl and uses only the header-only parts of the C++ library,
// so the glibc feature probes are answered "no" and threading support is off.
#define __GLIBC_PREREQ(maj, min) 0
#include_next <bits/c++config.h>
#undef _GLIBCXX_HAS_GTHREADS
#undef _GLIBCXX_HAVE_LINUX_FUTEX
