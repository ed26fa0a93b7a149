#include "harness.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vesk/std/env.hpp"

namespace vesk_test {
namespace {

struct Entry {
  const char* name;
  Case fn;
};
Entry g_cases[1024];
size_t g_count;
int g_failures;
Outcome g_outcome;

}  // namespace

Registrar::Registrar(const char* name, Case fn) noexcept {
  if (g_count == sizeof g_cases / sizeof g_cases[0]) {
    fprintf(stderr, "too many test cases\n");
    abort();
  }
  g_cases[g_count++] = {name, fn};
}

void fail(const char* file, int line, const char* what, const char* detail) noexcept {
  ++g_failures;
  fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  if (detail) fprintf(stderr, "    %s\n", detail);
}

void fail_eq(const char* file, int line, const char* what, const Shown& a, const Shown& b) noexcept {
  ++g_failures;
  fprintf(stderr, "%s:%d: check failed: %s\n    left:  %s\n    right: %s\n", file, line, what, a.text, b.text);
}

bool Outcome::aborted() const noexcept { return !exited && code == SIGABRT; }

const Outcome& run_forked(void (*fn)(void*), void* data) {
  Outcome& o = g_outcome;
  o.err_len = 0;
  fflush(stdout);
  fflush(stderr);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    perror("pipe2");
    abort();
  }
  pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    abort();
  }
  if (pid == 0) {
    dup2(fds[1], 2);
    close(fds[0]);
    fn(data);
    _exit(0);
  }
  close(fds[1]);
  for (;;) {
    char chunk[4096];
    ssize_t n = read(fds[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size_t room = sizeof o.err - o.err_len;
    size_t take = size_t(n) < room ? size_t(n) : room;
    memcpy(o.err + o.err_len, chunk, take);
    o.err_len += take;
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  o.exited = WIFEXITED(status);
  o.code = o.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  return o;
}

vesk::core::fmt::Result FixedSink::write_str(vesk::core::str s) noexcept {
  if (s.len() > sizeof buf - len) return vesk::core::fmt::error();
  memcpy(buf + len, s.as_ptr(), s.len());
  len += s.len();
  return vesk::core::fmt::ok();
}

}  // namespace vesk_test

int main(int argc, char** argv) {
  using namespace vesk_test;
  // The arguments the library hands out through env::args.
  vesk::std::sys::unix::args::init(argc, argv);
  if (argc == 2 && strcmp(argv[1], "--list") == 0) {
    for (size_t i = 0; i < g_count; ++i) printf("%s\n", g_cases[i].name);
    return 0;
  }
  if (argc == 3 && strcmp(argv[1], "--run") == 0) {
    for (size_t i = 0; i < g_count; ++i) {
      if (strcmp(g_cases[i].name, argv[2]) == 0) {
        g_cases[i].fn();
        return g_failures == 0 ? 0 : 1;
      }
    }
    fprintf(stderr, "no test case named %s\n", argv[2]);
    return 2;
  }
  // No arguments: run every case in this process, in order.
  if (argc == 1) {
    for (size_t i = 0; i < g_count; ++i) {
      int before = g_failures;
      g_cases[i].fn();
      printf("%s %s\n", g_failures == before ? "ok  " : "FAIL", g_cases[i].name);
    }
    return g_failures == 0 ? 0 : 1;
  }
  fprintf(stderr, "usage: %s [--list | --run NAME]\n", argv[0]);
  return 2;
}
