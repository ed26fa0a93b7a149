// The peers of bench-peers (bench/musl/peers.cpp), built by g++ -O2 for the
// host's glibc with its own C++ runtime, as a C++ user's program would be:
//   bench-peers-glibc getline FILE    getline over the file (ns per line)
//   bench-peers-glibc readdir DIR     readdir: the name and type of each entry
//   bench-peers-glibc walk ROOT       std::filesystem::recursive_directory_iterator
//                                     with symlink_status of each entry
//   bench-peers-glibc throw           g++ throw/catch through 10 frames with destructors
//   bench-peers-glibc thread          pthread_create + pthread_join
//   bench-peers-glibc condq           8 senders x 1 receiver through a bounded
//                                     queue of a mutex and two condition variables
//   bench-peers-glibc printf          printf of 1 M short lines to a pipe, line-buffered
//   bench-peers-glibc write           the same lines by glibc's write, one call each
//   bench-peers-glibc btree           absl::btree_map insert, then erase, of 1 M u64 keys
// Output as bench-peers: "<row> <ns per op>" lines.
#include <absl/container/btree_map.h>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "../panic_peer/frames.hpp"
#include "shared.hpp"

namespace {

template <class T>
void keep(T const& v) {
  asm volatile("" : : "r,m"(v) : "memory");
}

void getline_row(const char* file) {
  size_t lines = 0, bytes = 0;
  auto once = [&] {
    lines = bytes = 0;
    FILE* f = fopen(file, "re");
    char* buf = nullptr;
    size_t cap = 0;
    for (;;) {
      ssize_t n = getline(&buf, &cap, f);
      if (n <= 0) break;
      ++lines;
      bytes += size_t(n);
    }
    free(buf);
    fclose(f);
  };
  once();
  size_t count = lines;
  double t = peers::best_ns_per_op(count, once);
  printf("read_line %.3f\nlines %zu %zu\n", t, lines, bytes);
}

void walk_row(const char* root) {
  namespace sfs = std::filesystem;
  unsigned long long entries = 0, dirs = 0, files = 0;
  auto once = [&] {
    entries = dirs = files = 0;
    std::error_code ec;
    auto opts = sfs::directory_options::skip_permission_denied;
    for (auto it = sfs::recursive_directory_iterator(root, opts, ec); it != sfs::recursive_directory_iterator();
         it.increment(ec)) {
      if (ec) continue;
      sfs::file_status st = it->symlink_status(ec);
      if (ec) continue;
      ++entries;
      if (sfs::is_directory(st))
        ++dirs;
      else if (sfs::is_regular_file(st))
        ++files;
    }
  };
  once();
  double t = peers::best_ns_per_op(entries, once);
  printf("walk %.3f\nentries %llu dirs %llu files %llu\n", t, entries, dirs, files);
}

[[gnu::noinline]] int throw_down(int depth) {
  Held h;
  if (never) return 0;
  if (depth == 0) throw "bench";
  return throw_down(depth - 1) + 1;
}
[[gnu::noinline]] void one_throw() {
  try {
    throw_down(10);
  } catch (const char* message) { keep(message); }
}

void throw_row() {
  for (int i = 0; i < 100; ++i) one_throw();
  double t = peers::best_ns_per_op(peers::PANICS, [] {
    for (uint64_t i = 0; i < peers::PANICS; ++i) one_throw();
  });
  printf("panic %.3f\n", t);
}

void* empty(void*) { return nullptr; }
void thread_row() {
  auto once = [](uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) {
      pthread_t t;
      if (pthread_create(&t, nullptr, &empty, nullptr) != 0) abort();
      pthread_join(t, nullptr);
    }
  };
  once(50);
  double t = peers::best_ns_per_op(peers::THREADS, [&] { once(peers::THREADS); });
  printf("thread %.3f\n", t);
}

// A bounded ring under one mutex: senders wait on not_full, the receiver on
// not_empty; each side signals the other's condition after its change.
struct CondQueue {
  pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t not_empty = PTHREAD_COND_INITIALIZER;
  pthread_cond_t not_full = PTHREAD_COND_INITIALIZER;
  uint64_t buf[peers::CHANNEL_BOUND];
  size_t head = 0, len = 0;
  void push(uint64_t v) {
    pthread_mutex_lock(&m);
    while (len == peers::CHANNEL_BOUND) pthread_cond_wait(&not_full, &m);
    buf[(head + len) % peers::CHANNEL_BOUND] = v;
    ++len;
    pthread_cond_signal(&not_empty);
    pthread_mutex_unlock(&m);
  }
  uint64_t pop() {
    pthread_mutex_lock(&m);
    while (len == 0) pthread_cond_wait(&not_empty, &m);
    uint64_t v = buf[head];
    head = (head + 1) % peers::CHANNEL_BOUND;
    --len;
    pthread_cond_signal(&not_full);
    pthread_mutex_unlock(&m);
    return v;
  }
};

struct Sender {
  CondQueue* q;
  uint64_t first, n;
};

void condq_row() {
  constexpr uint64_t each = peers::CHANNEL_MESSAGES / peers::SENDERS;
  uint64_t sum = 0;
  double t = peers::best_ns_per_op(peers::CHANNEL_MESSAGES, [&] {
    CondQueue q;
    pthread_t th[peers::SENDERS];
    Sender s[peers::SENDERS];
    for (int k = 0; k < peers::SENDERS; ++k) {
      s[k] = Sender{&q, uint64_t(k) * each, each};
      pthread_create(
          &th[k], nullptr,
          [](void* p) -> void* {
            Sender* s = static_cast<Sender*>(p);
            for (uint64_t i = 0; i < s->n; ++i) s->q->push(s->first + i);
            return nullptr;
          },
          &s[k]);
    }
    sum = 0;
    for (uint64_t i = 0; i < each * peers::SENDERS; ++i) sum += q.pop();
    for (int k = 0; k < peers::SENDERS; ++k) pthread_join(th[k], nullptr);
  });
  uint64_t n = peers::CHANNEL_MESSAGES;
  if (sum != n * (n - 1) / 2) abort();
  printf("condq %.3f\n", t);
}

void printf_row() {
  peers::Drain drain;
  drain.start();
  setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  double t = peers::best_ns_per_op(peers::PRINT_LINES, [] {
    for (uint64_t i = 0; i < peers::PRINT_LINES; ++i) printf("line %llu\n", (unsigned long long)i);
  });
  fflush(stdout);
  drain.finish();
  printf("println %.3f\n", t);
}

void btree_row() {
  peers::MapKeys keys;
  double ins = 1e300, rem = 1e300;
  for (int r = 0, n = peers::reps(); r < n; ++r) {
    absl::btree_map<uint64_t, uint64_t> m;
    double t0 = peers::now_ns();
    for (uint64_t i = 0; i < peers::MAP_KEYS; ++i) m.insert({keys.insert_order[i], i});
    double t1 = peers::now_ns();
    for (uint64_t i = 0; i < peers::MAP_KEYS; ++i) keep(m.erase(keys.remove_order[i]));
    double t2 = peers::now_ns();
    if (!m.empty()) abort();
    double a = (t1 - t0) / double(peers::MAP_KEYS), b = (t2 - t1) / double(peers::MAP_KEYS);
    ins = a < ins ? a : ins;
    rem = b < rem ? b : rem;
  }
  printf("btree_insert %.3f\nbtree_remove %.3f\n", ins, rem);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: bench-peers-glibc ROW [PATH]\n");
    return 2;
  }
  const char* row = argv[1];
  const char* path = argc > 2 ? argv[2] : "";
  if (!strcmp(row, "getline")) getline_row(path);
  else if (!strcmp(row, "readdir")) peers::c_readdir_row("read_dir", path);
  else if (!strcmp(row, "walk")) walk_row(path);
  else if (!strcmp(row, "throw")) throw_row();
  else if (!strcmp(row, "thread")) thread_row();
  else if (!strcmp(row, "condq")) condq_row();
  else if (!strcmp(row, "printf")) printf_row();
  else if (!strcmp(row, "write")) peers::write_loop_row("write");
  else if (!strcmp(row, "btree")) btree_row();
  else {
    fprintf(stderr, "bench-peers-glibc: unknown row %s\n", row);
    return 2;
  }
  fflush(stdout);
  return 0;
}
