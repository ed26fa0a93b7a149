// Symbolization speed beside llvm-symbolizer, for a real program and for
// libvesk.so. The addresses are the return addresses of every call in the
// object (from objdump), up to 10 000, each less 1 as the resolver takes
// them. Both sides read files from a warm page cache.
//
// - cold: opening and parsing the object and answering the first address
//   (ours in process; llvm-symbolizer run with one address, whole process
//   time);
// - warm: one address once the object is open and every unit it touches is
//   loaded (ours: best of 5 passes over all addresses; llvm-symbolizer: the
//   time for all addresses in one batch, less its one-address run, per
//   address).
//
//   bench-symbolize [OBJECT...]   (default: the probe program and libvesk.so)
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "bench.hpp"
#include "symbolize/mapping.hpp"

namespace sym = vesk::backtrace::symbolize;

extern char** environ;

namespace {

double now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
}

constexpr size_t MAX_ADDRS = 10000;

// Return addresses of the object's calls, from objdump's listing.
size_t return_addresses(const char* obj, unsigned long* out) {
  char cmd[1024];
  snprintf(cmd, sizeof cmd, "objdump -d --no-show-raw-insn '%s'", obj);
  FILE* p = popen(cmd, "r");
  if (p == nullptr) return 0;
  char line[4096];
  bool after_call = false;
  size_t n = 0;
  while (n < MAX_ADDRS && fgets(line, sizeof line, p) != nullptr) {
    unsigned long a;
    char c;
    if (sscanf(line, " %lx%c", &a, &c) != 2 || c != ':') {
      after_call = false;
      continue;
    }
    if (after_call) out[n++] = a - 1;
    after_call = strstr(line, "\tcall") != nullptr;
  }
  while (fgets(line, sizeof line, p) != nullptr) {
  }
  pclose(p);
  return n;
}

// Runs llvm-symbolizer over the first n addresses; wall time in ns, or < 0.
double llvm_run(const char* obj, const unsigned long* addrs, size_t n) {
  char in_path[] = "/tmp/bench-symbolize-XXXXXX";
  int fd = mkstemp(in_path);
  if (fd < 0) return -1;
  FILE* f = fdopen(fd, "w");
  for (size_t i = 0; i < n; i++) fprintf(f, "0x%lx\n", addrs[i]);
  fclose(f);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in_path, O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  char obj_arg[1100];
  snprintf(obj_arg, sizeof obj_arg, "--obj=%s", obj);
  char* argv[] = {const_cast<char*>("llvm-symbolizer"), const_cast<char*>("--inlines"), obj_arg, nullptr};
  double t0 = now_ns();
  pid_t pid;
  int rc = posix_spawnp(&pid, "llvm-symbolizer", &fa, nullptr, argv, environ);
  int status = 0;
  if (rc == 0) waitpid(pid, &status, 0);
  double dt = now_ns() - t0;
  posix_spawn_file_actions_destroy(&fa);
  unlink(in_path);
  return rc == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? dt : -1;
}

void count(void* p, const sym::FoundFrame& f) { *static_cast<size_t*>(p) += 1 + f.name.size(); }

void measure(const char* label, const char* obj) {
  static unsigned long addrs[MAX_ADDRS];
  size_t n = return_addresses(obj, addrs);
  if (n == 0) {
    printf("%s: no addresses (objdump missing?)\n", label);
    return;
  }
  size_t frames = 0;
  double cold = 1e300;
  for (int r = 0; r < 5; r++) {
    double t0 = now_ns();
    sym::Mapping* m = sym::open_mapping(obj);
    if (m == nullptr) {
      printf("%s: cannot open %s\n", label, obj);
      return;
    }
    sym::frames_at(*m, addrs[0], count, &frames);
    double dt = now_ns() - t0;
    if (dt < cold) cold = dt;
    delete m;
  }
  sym::Mapping* m = sym::open_mapping(obj);
  double first_pass = now_ns();
  for (size_t i = 0; i < n; i++) sym::frames_at(*m, addrs[i], count, &frames);
  first_pass = (now_ns() - first_pass) / double(n);
  double warm = 1e300;
  for (int r = 0; r < 5; r++) {
    double t0 = now_ns();
    for (size_t i = 0; i < n; i++) sym::frames_at(*m, addrs[i], count, &frames);
    double dt = (now_ns() - t0) / double(n);
    if (dt < warm) warm = dt;
  }
  delete m;
  bench::keep(frames);

  double l1 = 1e300, ln = 1e300;
  for (int r = 0; r < 5; r++) {
    double a = llvm_run(obj, addrs, 1), b = llvm_run(obj, addrs, n);
    if (a < 0 || b < 0) {
      printf("%s: llvm-symbolizer did not run\n", label);
      return;
    }
    if (a < l1) l1 = a;
    if (b < ln) ln = b;
  }
  double llvm_warm = (ln - l1) / double(n - 1 > 0 ? n - 1 : 1);
  char title[256];
  snprintf(title, sizeof title, "symbolize %s (%zu return addresses)", label, n);
  bench::Table t(title, "vesk", "llvm-symb");
  t.result("cold: open, parse, first answer", cold, l1);
  t.result("warm: per address", warm, llvm_warm);
  t.result("first pass over all: per address", first_pass, llvm_warm);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    for (int i = 1; i < argc; i++) measure(argv[i], argv[i]);
    return 0;
  }
  measure("probe program", VESK_BENCH_PROGRAM);
  measure("libvesk.so", VESK_BENCH_LIBRARY);
  return 0;
}
