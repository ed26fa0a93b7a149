// The cost of C++ names in backtraces.
//
// 1. A panic 20 frames deep that prints a short backtrace (VESK_BACKTRACE=1,
//    standard error on /dev/null), once through 20 frames of C++ functions
//    (members of a class template in a namespace: each name is demangled)
//    and once through 20 extern "C" functions of the same shape, whose names
//    are printed as they are, as every C++ name was before the C++ demangler:
//    the C column is the printer's cost without it. The first panic of a
//    fresh process (cold: it opens and indexes the debugging information)
//    and the best of 20 later ones (warm), each in 7 fresh processes:
//    medians, with the spread (lowest to highest) in brackets.
// 2. Demangling every symbol of libstdc++.so.6 (full form) with the
//    library's demangler in a fresh process, against c++filt reading them
//    from a pipe and writing to one; 7 rounds of each, alternately.
//
// Pin it to one CPU: taskset -c N bench-cxx-names (c++filt inherits the pin).
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "bench.hpp"
#include "cxx_name.hpp"
#include "vesk/core/macros.hpp"
#include "vesk/std/env.hpp"
#include "vesk/std/panic.hpp"

using vesk::usize;

namespace {

volatile bool never;
constexpr int ROUNDS = 7;

double now_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

}  // namespace

// ---- the two stacks of 20 frames --------------------------------------------

namespace bench_app {
template <int N>
struct Level {
  [[gnu::noinline]] static usize run(long v) {
    if (never) return 0;
    usize r = Level<N - 1>::run(v + 1);
    __asm__ volatile("" ::: "memory");
    return r;
  }
};
template <>
struct Level<0> {
  [[gnu::noinline]] static usize run(long) { vesk::core::panicking::panic("bench"); }
};
}  // namespace bench_app

extern "C" [[gnu::noinline]] usize c_level_0(long) { vesk::core::panicking::panic("bench"); }
#define C_LEVEL(n, m)                                      \
  extern "C" [[gnu::noinline]] usize c_level_##n(long v) { \
    if (never) return 0;                                   \
    usize r = c_level_##m(v + 1);                          \
    __asm__ volatile("" ::: "memory");                     \
    return r;                                              \
  }
C_LEVEL(1, 0)
C_LEVEL(2, 1)
C_LEVEL(3, 2)
C_LEVEL(4, 3)
C_LEVEL(5, 4)
C_LEVEL(6, 5)
C_LEVEL(7, 6)
C_LEVEL(8, 7)
C_LEVEL(9, 8)
C_LEVEL(10, 9)
C_LEVEL(11, 10)
C_LEVEL(12, 11)
C_LEVEL(13, 12)
C_LEVEL(14, 13)
C_LEVEL(15, 14)
C_LEVEL(16, 15)
C_LEVEL(17, 16)
C_LEVEL(18, 17)
C_LEVEL(19, 18)
C_LEVEL(20, 19)

namespace {

double one_panic(bool cxx) {
  double t0 = now_ns();
  (void)vesk::std::panic::catch_unwind([cxx] {
    if (cxx)
      bench_app::Level<20>::run(0);
    else
      c_level_20(0);
  });
  return now_ns() - t0;
}

// The child's side: the first panic's time and the best of 20 later ones,
// printed in nanoseconds.
int panics_child(bool cxx) {
  int null = open("/dev/null", O_WRONLY);
  dup2(null, 2);
  vesk::std::env::set_var("VESK_BACKTRACE", "1");
  double first = one_panic(cxx), best = 1e30;
  for (int i = 0; i < 20; ++i) best = std::min(best, one_panic(cxx));
  printf("%.0f %.0f\n", first, best);
  return 0;
}

// In a fresh process of this program (with the library found in libdir
// when given): the first panic's time and the best of 20 later ones.
bool printed_panics(bool cxx, const char* libdir, double out[2]) {
  char self[] = "/proc/self/exe", flag[] = "--panics", kind[4];
  strcpy(kind, cxx ? "cxx" : "c");
  char* argv[] = {self, flag, kind, nullptr};
  // The environment, with LD_LIBRARY_PATH for the other library.
  static char path_var[4096];
  char* envp[512];
  usize n = 0;
  for (char** e = environ; *e != nullptr && n + 2 < sizeof envp / sizeof envp[0]; ++e)
    if (strncmp(*e, "LD_LIBRARY_PATH=", 16) != 0) envp[n++] = *e;
  if (libdir != nullptr) {
    snprintf(path_var, sizeof path_var, "LD_LIBRARY_PATH=%s", libdir);
    envp[n++] = path_var;
  }
  envp[n] = nullptr;
  return bench::two_figures_of(self, argv, envp, &out[0], &out[1]);
}

// Median and spread of ROUNDS figures.
struct Stat {
  double v[ROUNDS];
  double median() const {
    double s[ROUNDS];
    memcpy(s, v, sizeof s);
    std::sort(s, s + ROUNDS);
    return s[ROUNDS / 2];
  }
  double lo() const { return *std::min_element(v, v + ROUNDS); }
  double hi() const { return *std::max_element(v, v + ROUNDS); }
};

void row(const char* name, const Stat& ours, const Stat& peer, double scale, const char* unit) {
  printf("%-34s %9.1f %s [%.1f-%.1f] %9.1f %s [%.1f-%.1f] %7.3f\n", name, ours.median() / scale, unit,
         ours.lo() / scale, ours.hi() / scale, peer.median() / scale, unit, peer.lo() / scale, peer.hi() / scale,
         ours.median() / peer.median());
}

// ---- demangling all of libstdc++ --------------------------------------------

struct Names {
  char* text = nullptr;  // the names, each ended by a line feed
  usize len = 0;
  usize count = 0;
};

bool load_names(Names& n) {
  FILE* p = popen("nm -D --defined-only /usr/lib/x86_64-linux-gnu/libstdc++.so.6", "r");
  if (p == nullptr) return false;
  usize cap = 1 << 20;
  n.text = static_cast<char*>(malloc(cap));
  char line[4096];
  while (fgets(line, sizeof line, p) != nullptr) {
    char* name = strrchr(line, ' ');
    if (name == nullptr) continue;
    ++name;
    usize k = strcspn(name, "@\n");
    if (n.len + k + 1 > cap) n.text = static_cast<char*>(realloc(n.text, cap *= 2));
    memcpy(n.text + n.len, name, k);
    n.text[n.len + k] = '\n';
    n.len += k + 1;
    n.count++;
  }
  return pclose(p) == 0 && n.count > 1000;
}

struct Sink {
  usize bytes = 0;
  vesk::core::fmt::Result write_str(vesk::core::str s) {
    bytes += s.len();
    return vesk::core::fmt::ok();
  }
};

struct Named {
  const char* p;
  usize n;
  vesk::core::fmt::Result fmt_display(vesk::core::fmt::Formatter& f) const {
    auto r = vesk::backtrace::cxx_name::write(f, {reinterpret_cast<const vesk::u8*>(p), n}, false);
    if (r.is_some()) return r.unwrap_unchecked();
    return f.write_str(vesk::core::str::from_utf8_unchecked(p, n));
  }
};

// Ours, in a fresh process: the time to demangle every name once.
double ours_all(const Names& names) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    Sink s;
    double t0 = now_ns();
    for (usize at = 0; at < names.len;) {
      const char* e = static_cast<const char*>(memchr(names.text + at, '\n', names.len - at));
      usize k = usize(e - (names.text + at));
      (void)VESK_WRITE(s, "{}\n", Named{names.text + at, k});
      at += k + 1;
    }
    double t = now_ns() - t0;
    if (s.bytes < names.len) t = -1;
    (void)!write(fds[1], &t, sizeof t);
    _exit(0);
  }
  close(fds[1]);
  double t = -1;
  if (read(fds[0], &t, sizeof t) != sizeof t) t = -1;
  close(fds[0]);
  int st;
  waitpid(pid, &st, 0);
  return t;
}

// c++filt from its start to the end of its output.
double cxxfilt_all(const Names& names) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, in[1]);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  char path[] = "/usr/bin/c++filt";
  char* argv[] = {path, nullptr};
  double t0 = now_ns();
  pid_t pid;
  int rc = posix_spawn(&pid, path, &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  close(out[1]);
  if (rc != 0) return -1;
  // A writer child feeds the names while this process drains the output.
  pid_t feeder = fork();
  if (feeder == 0) {
    close(out[0]);
    usize at = 0;
    while (at < names.len) {
      ssize_t w = write(in[1], names.text + at, names.len - at);
      if (w <= 0) _exit(1);
      at += usize(w);
    }
    _exit(0);
  }
  close(in[1]);
  static char buf[1 << 16];
  usize got = 0;
  for (;;) {
    ssize_t r = read(out[0], buf, sizeof buf);
    if (r <= 0) break;
    got += usize(r);
  }
  double t = now_ns() - t0;
  close(out[0]);
  int st;
  waitpid(pid, &st, 0);
  waitpid(feeder, &st, 0);
  return got >= names.len ? t : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "--panics") == 0) return panics_child(strcmp(argv[2], "cxx") == 0);
  printf("machine shared with other builds: figures are noisy; medians of %d processes, [lowest-highest]\n", ROUNDS);
  // The library before C++ names, when built (its directory in this variable).
  const char* before = getenv("VESK_BENCH_BEFORE_LIB");
  Stat cold_cxx, warm_cxx, cold_c, warm_c, cold_old, warm_old;
  for (int i = 0; i < ROUNDS; ++i) {
    double a[2], b[2], c[2] = {1, 1};
    if (!printed_panics(true, nullptr, a) || !printed_panics(false, nullptr, b)) return 1;
    if (before != nullptr && !printed_panics(true, before, c)) return 1;
    cold_cxx.v[i] = a[0];
    warm_cxx.v[i] = a[1];
    cold_c.v[i] = b[0];
    warm_c.v[i] = b[1];
    cold_old.v[i] = c[0];
    warm_old.v[i] = c[1];
  }
  printf("\nshort backtrace of a panic 20 frames deep\n%-34s %28s %28s %7s\n", "case", "C++ frames", "C frames",
         "ratio");
  row("first panic of a process (cold)", cold_cxx, cold_c, 1e6, "ms");
  row("later panic, best of 20 (warm)", warm_cxx, warm_c, 1e3, "us");
  if (before != nullptr) {
    printf("\nthe same C++ frames, this library against %s\n%-34s %28s %28s %7s\n", before, "case", "after", "before",
           "ratio");
    row("first panic of a process (cold)", cold_cxx, cold_old, 1e6, "ms");
    row("later panic, best of 20 (warm)", warm_cxx, warm_old, 1e3, "us");
  }

  Names names;
  if (!load_names(names)) return 1;
  Stat ours, peer;
  for (int i = 0; i < ROUNDS; ++i) {
    ours.v[i] = ours_all(names);
    peer.v[i] = cxxfilt_all(names);
    if (ours.v[i] < 0 || peer.v[i] < 0) return 1;
  }
  printf("\ndemangling the %zu symbols of libstdc++.so.6 (full form)\n%-34s %28s %28s %7s\n", names.count, "case",
         "vesk", "c++filt (pipe)", "ratio");
  row("all names", ours, peer, 1e6, "ms");
  return 0;
}
