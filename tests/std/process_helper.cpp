// The child program of the process tests. One mode per run:
//   fds            the open descriptor numbers, space-separated
//   args           every argument (argument 0 too) in hex, one a line,
//                  read back through env::args_os
//   spew N         N bytes of a counting pattern on stdout and on stderr,
//                  alternating in 64 KiB blocks
//   sigpipe        "ignored" or "default": SIGPIPE's disposition
//   pgrp           "leader" when the process leads its own process group
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "vesk/std/env.hpp"
#include "vesk/std/sys/unix/os_str.hpp"

namespace {

int fds() {
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return 3;
  int own = dirfd(d);
  const char* sep = "";
  while (struct dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    int n = atoi(e->d_name);
    if (n == own) continue;
    printf("%s%d", sep, n);
    sep = " ";
  }
  closedir(d);
  printf("\n");
  return 0;
}

int args() {
  for (const vesk::std::ffi::OsString& a : vesk::std::env::args_os()) {
    for (vesk::u8 b : a.as_bytes()) printf("%02x", b);
    printf("\n");
  }
  return 0;
}

int spew(long n) {
  static unsigned char block[65536];
  for (size_t i = 0; i < sizeof block; ++i) block[i] = (unsigned char)(i * 7 + 3);
  long left[2] = {n, n};
  while (left[0] > 0 || left[1] > 0) {
    for (int s = 0; s < 2; ++s) {
      long k = left[s] < (long)sizeof block ? left[s] : (long)sizeof block;
      const unsigned char* p = block;
      while (k > 0) {
        ssize_t w = write(1 + s, p, size_t(k));
        if (w <= 0) return 4;
        p += w, k -= w, left[s] -= w;
      }
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  vesk::std::sys::unix::args::init(argc, argv);
  if (argc < 2) return 2;
  const char* mode = argv[1];
  if (strcmp(mode, "fds") == 0) return fds();
  if (strcmp(mode, "args") == 0) return args();
  if (strcmp(mode, "spew") == 0 && argc == 3) return spew(atol(argv[2]));
  if (strcmp(mode, "sigpipe") == 0) {
    struct sigaction sa;
    sigaction(SIGPIPE, nullptr, &sa);
    printf("%s\n", sa.sa_handler == SIG_IGN ? "ignored" : "default");
    return 0;
  }
  if (strcmp(mode, "pgrp") == 0) {
    printf("%s\n", getpgrp() == getpid() ? "leader" : "member");
    return 0;
  }
  return 2;
}
