// Program start-up: hello-world programs started again and again (posix_spawn
// + wait, standard output on /dev/null), the library's against its peers:
//  - bench-startup-hello, linked against libvesk.so, against musl's C printf
//    hello-world (a PIE program against libc.so) and against a C++ std::cout
//    hello-world for glibc linked against the shared libstdc++ (the program
//    a C++ user would otherwise write);
//  - bench-startup-hello-static, linked -static against libvesk.a, against
//    the C printf hello-world linked -static;
//  - this program itself (`bench-startup hello` prints the line the same way
//    from a program with more of its own relocations) against the first C
//    program.
// The programs are first copied, each the same way, into a temporary
// directory and run from there: how fast the kernel maps a program depends
// on how its file came into the page cache (a file just written by the
// linker maps more slowly than a copy of it), which would otherwise favour
// whichever program was built or copied last. libvesk.so is copied there
// too, and the shared program finds it through LD_LIBRARY_PATH (set for it
// alone: glibc's loader would search there for libstdc++ first).
// Each round runs every program 1000 times, in alternating batches of 100,
// and keeps each program's best batch; a round is a process of its own
// (`bench-startup round`), and five rounds give each ratio's median and
// spread. Then the system calls of one run of each, counted by strace -c -f
// (which does not count the exit_group that never returns).
//
// Run pinned to one CPU: taskset -c <cpu> nice -n -20 build/bench-startup
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "vesk/std/io/print.hpp"
#include "vesk/std/main.hpp"

extern char** environ;

namespace {

int g_argc;
char** g_argv;

double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
}

// Runs argv n times, one after the other, in the environment envp;
// nanoseconds per run.
double run_n(char* const* argv, char* const* envp, int n) {
  double t0 = now();
  for (int i = 0; i < n; ++i) {
    pid_t pid;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv, envp) != 0) abort();
    posix_spawn_file_actions_destroy(&fa);
    int status;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) abort();
  }
  return (now() - t0) / n;
}

char self_path[512];
char hello_arg[] = "hello";

struct Program {
  const char* label;
  const char* built;  // where the build put it (this program when null)
  const char* name;   // its name in the directory the runs use
  bool self;          // this program, run with the argument "hello"
  bool libvesk;       // loads libvesk.so
};
const Program PROGRAMS[] = {
    {"vesk, libvesk.so", STARTUP_VESK, "vesk-shared", false, true},
    {"musl C printf, PIE", STARTUP_C, "c-pie", false, false},
    {"g++ std::cout, glibc", STARTUP_CXX, "cxx-glibc", false, false},
    {"vesk, static", STARTUP_VESK_STATIC, "vesk-static", false, false},
    {"musl C printf, static", STARTUP_C_STATIC, "c-static", false, false},
    {"bench-startup hello", nullptr, "bench-startup", true, true},
};
constexpr int PROGRAM_COUNT = sizeof PROGRAMS / sizeof PROGRAMS[0];

// The directory of the copies.
char run_dir[256];

// The environment of the programs that load libvesk.so: this one with
// LD_LIBRARY_PATH naming the directory of the copies.
char** lib_env;
char lib_path_var[300];
void make_lib_env() {
  size_t n = 0;
  while (environ[n] != nullptr) ++n;
  lib_env = static_cast<char**>(calloc(n + 2, sizeof(char*)));
  snprintf(lib_path_var, sizeof lib_path_var, "LD_LIBRARY_PATH=%s", run_dir);
  size_t k = 0;
  lib_env[k++] = lib_path_var;
  for (size_t i = 0; i < n; ++i)
    if (strncmp(environ[i], "LD_LIBRARY_PATH=", 16) != 0) lib_env[k++] = environ[i];
  lib_env[k] = nullptr;
}

void path_of(const Program& p, char* out, size_t n) { snprintf(out, n, "%s/%s", run_dir, p.name); }

void argv_of(const Program& p, char** argv, char* path, size_t n) {
  path_of(p, path, n);
  argv[0] = path;
  argv[1] = p.self ? hello_arg : nullptr;
  argv[2] = nullptr;
}

// Copies from to to (mode 0755) in blocks of 1 MiB.
bool copy_file(const char* from, const char* to) {
  int in = open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (out < 0) {
    close(in);
    return false;
  }
  static char buf[1 << 20];
  bool ok = true;
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (write(out, buf, size_t(n)) != n) {
      ok = false;
      break;
    }
  }
  close(in);
  return close(out) == 0 && ok;
}

// Makes the directory of copies; false (with a message) on failure.
bool copy_programs() {
  strcpy(run_dir, "/tmp/vesk-startup.XXXXXX");
  if (mkdtemp(run_dir) == nullptr) return false;
  char lib[300];
  snprintf(lib, sizeof lib, "%s/libvesk.so", run_dir);
  if (!copy_file(STARTUP_LIBVESK, lib)) {
    fprintf(stderr, "startup: cannot copy %s to %s\n", STARTUP_LIBVESK, lib);
    return false;
  }
  for (const Program& p : PROGRAMS) {
    char to[512];
    path_of(p, to, sizeof to);
    const char* from = p.self ? self_path : p.built;
    if (!copy_file(from, to)) {
      fprintf(stderr, "startup: cannot copy %s to %s\n", from, to);
      return false;
    }
  }
  return true;
}

void remove_programs() {
  for (const Program& p : PROGRAMS) {
    char path[512];
    path_of(p, path, sizeof path);
    unlink(path);
  }
  char lib[300];
  snprintf(lib, sizeof lib, "%s/libvesk.so", run_dir);
  unlink(lib);
  rmdir(run_dir);
}

// One round: every program 10 batches of 100 runs, the programs taking
// turns batch by batch; prints each program's best batch (ns per run).
int round_main() {
  double best[PROGRAM_COUNT];
  for (double& b : best) b = 1e30;
  for (int batch = 0; batch < 10; ++batch)
    for (int i = 0; i < PROGRAM_COUNT; ++i) {
      char* argv[3];
      char path[512];
      argv_of(PROGRAMS[i], argv, path, sizeof path);
      double t = run_n(argv, PROGRAMS[i].libvesk ? lib_env : environ, 100);
      if (t < best[i]) best[i] = t;
    }
  for (int i = 0; i < PROGRAM_COUNT; ++i) printf("%.1f\n", best[i]);
  return 0;
}

constexpr int ROUNDS = 5;

// The rounds' figures, each from its own process.
bool run_rounds(double out[ROUNDS][PROGRAM_COUNT]) {
  char cmd[900];
  snprintf(cmd, sizeof cmd, "'%s' round '%s'", self_path, run_dir);
  for (int r = 0; r < ROUNDS; ++r) {
    FILE* p = popen(cmd, "r");
    if (p == nullptr) return false;
    for (int i = 0; i < PROGRAM_COUNT; ++i)
      if (fscanf(p, "%lf", &out[r][i]) != 1) {
        pclose(p);
        return false;
      }
    if (pclose(p) != 0) return false;
  }
  return true;
}

void sort(double* v, int n) {
  for (int i = 1; i < n; ++i)
    for (int j = i; j > 0 && v[j] < v[j - 1]; --j) {
      double t = v[j];
      v[j] = v[j - 1];
      v[j - 1] = t;
    }
}

struct Spread {
  double median, low, high;
};
Spread spread(double* v, int n) {
  sort(v, n);
  return {v[n / 2], v[0], v[n - 1]};
}

// The system calls of one run: their total and "name count, ..." from
// strace -c -f; a total of -1 without strace.
struct Calls {
  long total = -1;
  char list[512] = "";
};
Calls syscalls(const Program& p) {
  Calls c;
  char out[64];
  snprintf(out, sizeof out, "/tmp/vesk-startup-%d.strace", int(getpid()));
  char path[512];
  path_of(p, path, sizeof path);
  char cmd[1200];
  snprintf(cmd, sizeof cmd, "%s%sstrace -f -c -S name -o %s '%s'%s >/dev/null 2>&1", p.libvesk ? lib_path_var : "",
           p.libvesk ? " " : "", out, path, p.self ? " hello" : "");
  if (system(cmd) != 0) return c;
  FILE* f = fopen(out, "r");
  if (f == nullptr) return c;
  char line[256];
  while (fgets(line, sizeof line, f) != nullptr) {
    // "  0.00    0.000000           0         1         1 ioctl": time,
    // seconds, microseconds per call, calls, errors (when any), name.
    char* tok[8];
    int n = 0;
    for (char* t = strtok(line, " \n"); t != nullptr && n < 8; t = strtok(nullptr, " \n")) tok[n++] = t;
    if (n < 5 || tok[0][0] == '%' || tok[0][0] == '-') continue;
    long calls = atol(tok[3]);
    if (strcmp(tok[n - 1], "total") == 0) {
      c.total = calls;
    } else {
      size_t len = strlen(c.list);
      snprintf(c.list + len, sizeof c.list - len, "%s%s %ld", len ? ", " : "", tok[n - 1], calls);
    }
  }
  fclose(f);
  unlink(out);
  return c;
}

int bench_main() {
  if (g_argc > 1 && strcmp(g_argv[1], "hello") == 0) {
    VESK_PRINTLN("hello, world");
    return 0;
  }
  ssize_t n = readlink("/proc/self/exe", self_path, sizeof self_path - 1);
  if (n < 0) return 1;
  self_path[n] = 0;
  if (g_argc > 2 && strcmp(g_argv[1], "round") == 0) {
    snprintf(run_dir, sizeof run_dir, "%s", g_argv[2]);
    make_lib_env();
    return round_main();
  }
  for (const Program& p : PROGRAMS)
    if (!p.self && access(p.built, X_OK) != 0) {
      fprintf(stderr, "startup: %s is missing\n", p.built);
      return 1;
    }
  if (!copy_programs()) return 1;
  make_lib_env();

  double figures[ROUNDS][PROGRAM_COUNT];
  if (!run_rounds(figures)) {
    fprintf(stderr, "startup: a round failed\n");
    remove_programs();
    return 1;
  }
  printf("\nprogram start-up: ns per run, the best batch of 100 of 1000 runs, in each of %d processes\n", ROUNDS);
  printf("%-24s %12s %12s %12s\n", "program", "median", "min", "max");
  for (int i = 0; i < PROGRAM_COUNT; ++i) {
    double v[ROUNDS];
    for (int r = 0; r < ROUNDS; ++r) v[r] = figures[r][i];
    Spread s = spread(v, ROUNDS);
    printf("%-24s %12.0f %12.0f %12.0f\n", PROGRAMS[i].label, s.median, s.low, s.high);
  }
  // Ratios are taken within each process, then summarised.
  struct Pair {
    int ours, peer;
    double target;
  };
  const Pair pairs[] = {{0, 1, 1.3}, {0, 2, 1.0}, {3, 4, 1.1}, {5, 1, 0}};
  printf("\n%-50s %8s %8s %8s %8s\n", "ratio (same process)", "median", "min", "max", "target");
  for (const Pair& pr : pairs) {
    double v[ROUNDS];
    for (int r = 0; r < ROUNDS; ++r) v[r] = figures[r][pr.ours] / figures[r][pr.peer];
    Spread s = spread(v, ROUNDS);
    char name[80];
    snprintf(name, sizeof name, "%s / %s", PROGRAMS[pr.ours].label, PROGRAMS[pr.peer].label);
    char target[16] = "";
    if (pr.target > 0) snprintf(target, sizeof target, "<= %.1f", pr.target);
    printf("%-50s %8.3f %8.3f %8.3f %8s\n", name, s.median, s.low, s.high, target);
  }
  printf("\nsystem calls of one run (strace -c -f)\n");
  for (const Program& p : PROGRAMS) {
    Calls c = syscalls(p);
    if (c.total < 0) {
      printf("%-24s (strace failed)\n", p.label);
      continue;
    }
    printf("%-24s %3ld: %s\n", p.label, c.total, c.list);
  }
  remove_programs();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  g_argc = argc;
  g_argv = argv;
  return int(vesk::std::rt::lang_start(bench_main, argc, reinterpret_cast<const vesk::u8* const*>(argv)));
}
