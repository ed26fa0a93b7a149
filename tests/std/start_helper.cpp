// A program that starts through the library's entry point, for the start-up
// tests: the first argument picks what it does, the second (for "sigpipe")
// the SIGPIPE byte handed to start-up.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "vesk/core/macros.hpp"
#include "vesk/std/env.hpp"
#include "vesk/std/io/print.hpp"
#include "vesk/std/process.hpp"
#include "vesk/std/rt.hpp"
#include "vesk/std/thread/mod.hpp"

namespace vstd = vesk::std;
using vesk::usize;
using vesk::core::str;

namespace {

int g_argc;
char** g_argv;

bool is(const char* mode) { return g_argc > 1 && strcmp(g_argv[1], mode) == 0; }

// Where each standard descriptor leads, and whether it is close-on-exec,
// written into the file named by the second argument (opened after start-up,
// so it must not land on 0, 1 or 2).
int report_fds() {
  int out = open(g_argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return 9;
  dprintf(out, "report fd %d\n", out);
  for (int fd = 0; fd <= 2; ++fd) {
    char link[64], target[256] = {};
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n < 0) strcpy(target, "closed");
    int flags = fcntl(fd, F_GETFD);
    dprintf(out, "%d %s%s\n", fd, target, flags >= 0 && (flags & FD_CLOEXEC) ? " cloexec" : "");
  }
  close(out);
  // Whatever goes to 1 and 2 now must not reach the report.
  VESK_PRINTLN("printed on stdout");
  VESK_EPRINTLN("printed on stderr");
  return 0;
}

const char* disposition() {
  struct sigaction sa;
  sigaction(SIGPIPE, nullptr, &sa);
  return sa.sa_handler == SIG_IGN ? "ign" : sa.sa_handler == SIG_DFL ? "dfl" : "other";
}

// Writes to standard output until a write fails (a reader that went away):
// with SIGPIPE ignored that is EPIPE; with the default action the process
// ends by the signal first.
int sigpipe_writer() {
  fprintf(stderr, "disposition %s\n", disposition());
  char buf[4096];
  memset(buf, 'y', sizeof buf);
  for (int i = 0; i < 100000; ++i) {
    if (write(1, buf, sizeof buf) < 0) {
      fprintf(stderr, "write failed: %s\n", errno == EPIPE ? "EPIPE" : strerror(errno));
      return 0;
    }
  }
  return 7;
}

#pragma GCC diagnostic ignored "-Winfinite-recursion"
__attribute__((noinline)) long recurse(long depth) {
  volatile char pad[512];
  pad[depth % 512] = char(depth);
  return recurse(depth + 1) + pad[(depth + 1) % 512];
}

int user_main() {
  if (is("ret")) return atoi(g_argv[2]);
  if (is("panic")) VESK_PANIC("main gave up");
  if (is("fds")) return report_fds();
  if (is("sigpipe")) return sigpipe_writer();
  if (is("name")) {
    auto name = vstd::thread::current().name();
    VESK_PRINTLN("name {}", name.is_some() ? name.unwrap_unchecked() : str("<none>"));
    return 0;
  }
  if (is("args")) {
    for (auto&& a : vstd::env::args_os()) VESK_PRINTLN("arg {}", a.as_os_str().to_string_lossy().as_str());
    return 0;
  }
  if (is("exit-from-thread")) {
    VESK_PRINT("x");
    auto h = vstd::thread::spawn([] { vstd::process::exit(5); });
    (void)std::move(h).join();
    return 1;  // never reached
  }
  if (is("exit-race")) {
    // Two exits at once: the shutdown runs once, the other caller waits.
    auto h = vstd::thread::spawn([] { vstd::process::exit(5); });
    vstd::process::exit(5);
  }
  if (is("exit-after-cleanup")) {
    vstd::rt::cleanup();
    vstd::rt::cleanup();
    vstd::process::exit(4);
  }
  if (is("child-sigpipe")) {
    // What a child finds: "ign" or "dfl", read from the kernel's signal mask.
    fprintf(stderr, "disposition %s\n", disposition());
    auto st = vstd::process::Command::new_("/bin/sh")
                  .arg("-c")
                  .arg(
                      "mask=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/self/status); "
                      "if [ $(( 0x$mask & 0x1000 )) -ne 0 ]; then echo child ign >&2; else echo child dfl >&2; fi")
                  .status();
    return st.is_ok() ? 0 : 9;
  }
  if (is("parallelism")) {
    auto n = vstd::thread::available_parallelism();
    if (n.is_err()) return 9;
    VESK_PRINTLN("{}", n.unwrap_unchecked().get());
    return 0;
  }
  if (is("altstack")) {
    // main runs with the alternate signal stack start-up made; the shutdown
    // removes it (a second shutdown has nothing left to do).
    auto state = [] {
      stack_t st;
      sigaltstack(nullptr, &st);
      return (st.ss_flags & SS_DISABLE) != 0 ? "off" : "on";
    };
    fprintf(stderr, "altstack %s\n", state());
    vstd::rt::cleanup();
    fprintf(stderr, "altstack %s\n", state());
    vstd::rt::cleanup();
    fprintf(stderr, "altstack %s\n", state());
    return 0;
  }
  if (is("payload-drop-panics")) {
    // main ends by a panic whose payload panics again as it is destroyed.
    struct Bad {
      bool live = true;
      Bad() = default;
      Bad(Bad&& o) noexcept : live(o.live) { o.live = false; }
      ~Bad() noexcept(false) {
        if (live) VESK_PANIC("payload drop");
      }
    };
    vstd::panic::resume_unwind(vesk::alloc::Box<vesk::alloc::Any>::make(Bad{}));
  }
  if (is("sleep")) {
    vstd::thread::sleep_ms(10);
    return 0;
  }
  if (is("print-x")) {
    VESK_PRINT("x");  // no line feed: flushed by the shutdown
    return 0;
  }
  if (is("panic-after-x")) {
    VESK_PRINT("x");
    VESK_PANIC("after x");
  }
  if (is("abort")) {
    VESK_PRINT("x");
    vstd::process::abort();
  }
  if (is("overflow-main")) return int(recurse(0));
  if (is("overflow-thread")) {
    auto h = vstd::thread::Builder::new_().name(str("deep")).spawn([] { return recurse(0); });
    (void)std::move(h.unwrap_unchecked()).join();
    return 0;
  }
  if (is("thread-panic")) {
    auto r = std::move(vstd::thread::spawn([] { VESK_PANIC("worker gave up"); })).join();
    return r.is_err() ? 3 : 0;
  }
  return 100;
}

}  // namespace

// A program whose main does not start through the library: nothing of the
// start-up happens, and the library still works.
int without_start_up() {
  int out = open(g_argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return 9;
  usize args = 0;
  for (auto&& a : vstd::env::args_os()) {
    (void)a;
    ++args;
  }
  auto name = vstd::thread::current().name();
  auto r = std::move(vstd::thread::spawn([] { return 6 * 7; })).join();
  dprintf(out, "opened fd %d\nsigpipe %s\nargs %zu\nname %s\nthread %d\n", out, disposition(), args,
          name.is_some() ? "some" : "none", r.is_ok() ? r.unwrap_unchecked() : -1);
  close(out);
  return 0;
}

// With EARLY_CURRENT set, a global's constructor asks for the current
// thread before start-up runs.
namespace {
struct EarlyCurrent {
  EarlyCurrent() {
    if (getenv("EARLY_CURRENT") != nullptr) (void)vstd::thread::current();
  }
} early_current;
}  // namespace

int main(int argc, char** argv) {
  g_argc = argc;
  g_argv = argv;
  if (is("no-start")) return without_start_up();
  vesk::u8 sigpipe = is("sigpipe") || is("child-sigpipe") ? vesk::u8(atoi(argv[2])) : vstd::rt::SIGPIPE_DEFAULT;
  return int(vstd::rt::lang_start(user_main, argc, reinterpret_cast<const vesk::u8* const*>(argv), sigpipe));
}
