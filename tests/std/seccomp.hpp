// A seccomp filter that makes one system call fail with a chosen error
// number in the calling process (and its children), for tests of fallback
// paths. The kernel's headers are not on the musl include path, so the
// classic BPF layout is written out here.
#pragma once

#include <sys/prctl.h>

#include "vesk/core/base.hpp"

namespace vesk_test::seccomp {

struct sock_filter {
  vesk::u16 code;
  vesk::u8 jt, jf;
  vesk::u32 k;
};
struct sock_fprog {
  unsigned short len;
  sock_filter* filter;
};
constexpr vesk::u16 LD_W_ABS = 0x00 | 0x00 | 0x20, JMP_JEQ_K = 0x05 | 0x10 | 0x00, RET_K = 0x06 | 0x00;
constexpr vesk::u32 SECCOMP_RET_ERRNO = 0x00050000, SECCOMP_RET_ALLOW = 0x7fff0000, NR_OFFSET = 0;
constexpr int SECCOMP_MODE_FILTER = 2;

// System call nr fails with errno e from now on. Filters stack: the newest
// one that refuses a call decides its error number. False when the kernel
// refused the filter.
inline bool refuse(long nr, int e) {
  sock_filter code[] = {
      {LD_W_ABS, 0, 0, NR_OFFSET},
      {JMP_JEQ_K, 0, 1, vesk::u32(nr)},
      {RET_K, 0, 0, SECCOMP_RET_ERRNO | vesk::u32(e)},
      {RET_K, 0, 0, SECCOMP_RET_ALLOW},
  };
  sock_fprog prog = {sizeof code / sizeof code[0], code};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

}  // namespace vesk_test::seccomp
