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
//   slope of a least-squares line through its whole-process times for
//   batches of 1, 1 000, 10 000 and 100 000 addresses, the object's
//   addresses repeated as needed; the median of 5 rounds, each round its
//   own fit, with the rounds' spread). A difference of two single runs
//   would let start-up noise outweigh the lookups, even below zero.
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

// Runs llvm-symbolizer over n addresses, cycling through the object's
// n_addrs; wall time in ns, or < 0.
double llvm_run(const char* obj, const unsigned long* addrs, size_t n_addrs, size_t n) {
  char in_path[] = "/tmp/bench-symbolize-XXXXXX";
  int fd = mkstemp(in_path);
  if (fd < 0) return -1;
  FILE* f = fdopen(fd, "w");
  for (size_t i = 0; i < n; i++) fprintf(f, "0x%lx\n", addrs[i % n_addrs]);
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

// The batch sizes of the peer's fit, and the rounds of it.
constexpr size_t FIT_COUNTS[] = {1, 1000, 10000, 100000};
constexpr int FIT_N = int(sizeof FIT_COUNTS / sizeof FIT_COUNTS[0]);
constexpr int ROUNDS = 5;

// The least-squares slope of t over k.
double slope(const double* k, const double* t, int n) {
  double mk = 0, mt = 0;
  for (int i = 0; i < n; i++) mk += k[i] / n, mt += t[i] / n;
  double num = 0, den = 0;
  for (int i = 0; i < n; i++) num += (k[i] - mk) * (t[i] - mt), den += (k[i] - mk) * (k[i] - mk);
  return num / den;
}

void sort(double* v, int n) {
  for (int i = 1; i < n; i++)
    for (int j = i; j > 0 && v[j] < v[j - 1]; j--) {
      double x = v[j];
      v[j] = v[j - 1];
      v[j - 1] = x;
    }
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

  // Rounds of every batch size in turn, so that drift in the machine's load
  // reaches all sizes of a round alike.
  double slopes[ROUNDS], l1 = 1e300;
  for (int r = 0; r < ROUNDS; r++) {
    double k[FIT_N], t[FIT_N];
    for (int i = 0; i < FIT_N; i++) {
      k[i] = double(FIT_COUNTS[i]);
      t[i] = llvm_run(obj, addrs, n, FIT_COUNTS[i]);
      if (t[i] < 0) {
        printf("%s: llvm-symbolizer did not run\n", label);
        return;
      }
    }
    if (t[0] < l1) l1 = t[0];
    slopes[r] = slope(k, t, FIT_N);
  }
  sort(slopes, ROUNDS);
  const double llvm_warm = slopes[ROUNDS / 2];
  char title[256];
  snprintf(title, sizeof title, "symbolize %s (%zu return addresses)", label, n);
  {
    bench::Table t(title, "vesk", "llvm-symb");
    t.result("cold: open, parse, first answer", cold, l1);
    if (llvm_warm > 0) {
      t.result("warm: per address", warm, llvm_warm);
      t.result("first pass over all: per address", first_pass, llvm_warm);
    }
  }
  // A fit over 1 to 100 000 addresses cannot come out at or below zero
  // unless the runs are broken; say so rather than print a ratio.
  if (llvm_warm <= 0) printf("llvm-symbolizer warm cost not measurable: slope %.2f ns\n", llvm_warm);
  printf("llvm-symbolizer warm fit over %d rounds: median %.2f ns/address, min %.2f, max %.2f (spread %.1f%%)\n",
         ROUNDS, llvm_warm, slopes[0], slopes[ROUNDS - 1],
         llvm_warm > 0 ? 100.0 * (slopes[ROUNDS - 1] - slopes[0]) / llvm_warm : 0.0);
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
