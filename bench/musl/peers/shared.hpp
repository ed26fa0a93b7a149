// What bench-peers (the library, on musl) and bench-peers-glibc (its peers,
// g++ -O2 on glibc) share, so that both sides do the same work on the same
// data: the clock, the key sequences of the map rows, the sizes, and the
// pipe drain of the printing rows. Each side prints "<row> <ns per op>"
// lines; bench/musl/peers/run.py pairs them up.
#pragma once

#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace peers {

constexpr uint64_t MAP_KEYS = 1'000'000;
constexpr uint64_t PRINT_LINES = 1'000'000;
constexpr int SENDERS = 8;
constexpr uint64_t CHANNEL_MESSAGES = 2'000'000;  // in all, over the senders
constexpr uint64_t CHANNEL_BOUND = 1024;
constexpr uint64_t THREADS = 2000;
constexpr uint64_t PANICS = 20000;

inline double now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
}

// Repetitions inside one process ($PEERS_REPS, default 3); each row keeps
// its best (least disturbed) repetition. The spread is taken across
// processes by the driver.
inline int reps() {
  const char* r = getenv("PEERS_REPS");
  int n = r ? atoi(r) : 3;
  return n > 0 ? n : 1;
}

template <class F>
double best_ns_per_op(uint64_t ops, F&& f) {
  double best = 1e300;
  for (int i = 0, n = reps(); i < n; ++i) {
    double t0 = now_ns();
    f();
    double t = (now_ns() - t0) / double(ops);
    if (t < best) best = t;
  }
  return best;
}

inline uint64_t splitmix(uint64_t& s) {
  uint64_t z = (s += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The map rows' keys: an insertion order and, for removal, the same keys in
// another order. Both sides build exactly these arrays.
struct MapKeys {
  uint64_t* insert_order;
  uint64_t* remove_order;
  MapKeys() {
    insert_order = static_cast<uint64_t*>(malloc(MAP_KEYS * sizeof(uint64_t)));
    remove_order = static_cast<uint64_t*>(malloc(MAP_KEYS * sizeof(uint64_t)));
    uint64_t s = 0x5EED;
    for (uint64_t i = 0; i < MAP_KEYS; ++i) insert_order[i] = remove_order[i] = splitmix(s);
    for (uint64_t i = MAP_KEYS - 1; i > 0; --i) {
      uint64_t j = splitmix(s) % (i + 1);
      uint64_t t = remove_order[i];
      remove_order[i] = remove_order[j];
      remove_order[j] = t;
    }
  }
  ~MapKeys() {
    free(insert_order);
    free(remove_order);
  }
};

// Points descriptor 1 at a pipe whose other end a child process reads and
// throws away (it runs on the same CPUs as the parent, as the benchmark is
// pinned). finish() closes the pipe, waits for the child and restores 1.
struct Drain {
  int saved = -1;
  pid_t child = -1;
  void start() {
    int fds[2];
    if (pipe(fds) != 0) abort();
    child = fork();
    if (child == 0) {
      close(fds[1]);
      static char buf[1 << 16];
      while (read(fds[0], buf, sizeof buf) > 0) {
      }
      _exit(0);
    }
    close(fds[0]);
    saved = dup(1);
    dup2(fds[1], 1);
    close(fds[1]);
  }
  void finish() {
    dup2(saved, 1);
    close(saved);
    int status;
    waitpid(child, &status, 0);
  }
};

// The printing rows' lines without a formatter or a buffer: "line <i>\n",
// one write call each, into the drained pipe. Both sides run this same loop,
// so the two figures differ only by the C library's write wrapper; set
// against the printing rows it tells the wrapper from the rest of a print.
inline void write_loop_row(const char* row) {
  Drain drain;
  drain.start();
  double t = best_ns_per_op(PRINT_LINES, [] {
    char buf[32];
    for (uint64_t i = 0; i < PRINT_LINES; ++i) {
      char* end = buf + sizeof buf;
      char* p = end;
      *--p = '\n';
      uint64_t v = i;
      do {
        *--p = char('0' + v % 10);
        v /= 10;
      } while (v != 0);
      p -= 5;
      memcpy(p, "line ", 5);
      if (write(1, p, size_t(end - p)) != end - p) abort();
    }
  });
  drain.finish();
  printf("%s %.3f\n", row, t);
}

// One listing of dir with the C library's readdir (dot entries skipped),
// timed; prints "<row> <ns per entry>" and the entry count and check sum.
// The glibc peer and musl's own reference row are this same loop.
inline void c_readdir_row(const char* row, const char* dir) {
  size_t entries = 0, sum = 0;
  auto once = [&] {
    entries = sum = 0;
    DIR* d = opendir(dir);
    while (struct dirent* e = readdir(d)) {
      const char* n = e->d_name;
      if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
      sum += strlen(n) + size_t(e->d_type == DT_REG);
      ++entries;
    }
    closedir(d);
  };
  once();
  size_t count = entries;
  double t = best_ns_per_op(count, once);
  printf("%s %.3f\nentries %zu %zu\n", row, t, entries, sum);
}

}  // namespace peers
