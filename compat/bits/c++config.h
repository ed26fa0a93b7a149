// libstdc++'s configuration header as Debian ships it assumes glibc. Programs
// and the library are built against musl and use only the header-only parts
// of the C++ library (the few runtime pieces those headers call are the
// library's own, library/std/src/rt/cxx_*.cpp), so the answers that hold for
// glibc alone are corrected here.
//
// The gthread layer calls musl's pthread functions directly, not through weak
// references: musl has them all in libc.so, and a weak reference that a static
// link leaves unresolved would make the headers think the program has one
// thread, so that std::shared_ptr's counts and every __gnu_cxx atomic dispatch
// became plain increments.
//
// Threads and the futex switch stay off. Either one turns on atomic wait and
// notify, and with them <atomic> includes <bits/std_mutex.h>, which pulls in
// <system_error>, <string>, <cstdio>, <cerrno> and <unistd.h>: every header of
// the library that uses <atomic> would hand programs the C library's stdout,
// stderr and errno macros (which break io::stdout()) and the whole string
// machinery. So std::mutex, std::condition_variable, std::thread and atomic
// waiting are not offered; the library's sync and thread modules are.
#define __GLIBC_PREREQ(maj, min) 0
#define _GLIBCXX_GTHREAD_USE_WEAK 0
#include_next <bits/c++config.h>
// No template is left for libstdc++.so to instantiate: a program instantiates
// std::allocator<char>, std::string and the rest itself, as it would for any
// header-only library.
#undef _GLIBCXX_EXTERN_TEMPLATE
#define _GLIBCXX_EXTERN_TEMPLATE 0
#undef _GLIBCXX_HAS_GTHREADS
#undef _GLIBCXX_HAVE_LINUX_FUTEX
// musl has no mbrtoc8 or c8rtomb.
#undef _GLIBCXX_USE_UCHAR_C8RTOMB_MBRTOC8_CXX20
#undef _GLIBCXX_USE_UCHAR_C8RTOMB_MBRTOC8_FCHAR8_T
