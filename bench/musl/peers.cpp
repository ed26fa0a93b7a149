// The library's side of the rows that are measured against peers built by
// g++ -O2 for glibc (bench-peers-glibc, bench/musl/peers/glibc.cpp): a peer
// cannot share this process, so each row is one run of a process here and
// one there, alternated and repeated by bench/musl/peers/run.py, which prints
// the table (medians, ratios and their spread over the processes).
//   bench-peers read_line FILE      BufReader::read_line over the file (ns per line)
//   bench-peers read_dir DIR        read_dir: the name and type of each entry (ns per entry)
//   bench-peers c_readdir DIR       the same with musl's readdir
//   bench-peers walk ROOT           read_dir + metadata without following links, recursively (ns per entry)
//   bench-peers c_walk ROOT         the same walk in C on musl: opendir/readdir/fstatat
//   bench-peers panic               raise + catch through 10 frames with destructors
//   bench-peers scope               thread::scope with one thread
//   bench-peers c_thread            pthread_create + pthread_join on musl (2 MiB stack)
//   bench-peers c_thread_detached   the C calls a scope with one thread makes on musl:
//                                   pthread_create (2 MiB), pthread_detach, a futex
//                                   wait for the thread's last word, sigaltstack on/off
//   bench-peers c_thread_kept       the same with stacks the program keeps
//                                   (pthread_attr_setstack; pthread_tryjoin_np reaps)
//   bench-peers stack_pieces        a thread stack's mapping, first touch and unmapping,
//                                   the sigaltstack pair, a futex wake (ns each)
//   bench-peers bounded|unbounded   8 senders x 1 receiver through a channel (ns per message)
//   bench-peers println             println of 1 M short lines to a pipe
//   bench-peers c_printf            the same with musl's printf, line-buffered
//   bench-peers c_write             the same lines by musl's write, one call each
//   bench-peers btree               BTreeMap insert, then remove, of 1 M u64 keys
// Each prints "<row> <ns per op>" lines (one per figure), the row names being
// those of its peer.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "panic_peer/frames.hpp"
#include "peers/shared.hpp"
#include "vesk/alloc/collections/btree/map.hpp"
#include "vesk/std/env.hpp"
#include "vesk/std/fs.hpp"
#include "vesk/std/io/buffered/mod.hpp"
#include "vesk/std/io/print.hpp"
#include "vesk/std/io/stdio.hpp"
#include "vesk/std/main.hpp"
#include "vesk/std/panic.hpp"
#include "vesk/std/sync/mpsc.hpp"
#include "vesk/std/sys/unix/fd.hpp"
#include "vesk/std/thread/mod.hpp"

using vesk::u64;
using vesk::usize;
namespace alloc = vesk::alloc;
namespace core = vesk::core;
namespace io = vesk::std::io;
namespace fs = vesk::std::fs;
namespace mpsc = vesk::std::sync::mpsc;
namespace vthread = vesk::std::thread;

namespace {

template <class T>
void keep(T const& v) {
  asm volatile("" : : "r,m"(v) : "memory");
}

fs::Path path_of(const char* p) { return fs::Path(core::str::from_c_unchecked(p)); }

void read_line(const char* file) {
  usize lines = 0, bytes = 0;
  auto once = [&] {
    lines = bytes = 0;
    int fd = open(file, O_RDONLY | O_CLOEXEC);
    io::BufReader<vesk::std::sys::unix::fd::FileDesc> r(vesk::std::sys::unix::fd::FileDesc::from_raw_fd(fd));
    alloc::String line;
    for (;;) {
      usize n = r.read_line(line).unwrap();
      if (n == 0) break;
      ++lines;
      bytes += line.len();
      line.clear();
    }
  };
  once();  // the count of lines, and the file in the page cache
  usize count = lines;
  double t = peers::best_ns_per_op(count, once);
  if (lines != count) abort();
  printf("read_line %.3f\nlines %zu %zu\n", t, lines, bytes);
}

void read_dir(const char* dir) {
  usize entries = 0, sum = 0;
  auto once = [&] {
    entries = sum = 0;
    auto rd = fs::read_dir(path_of(dir)).unwrap();
    for (;;) {
      auto e = rd.next();
      if (e.is_none()) break;
      fs::DirEntry d = std::move(e.unwrap_unchecked()).unwrap();
      sum += d.file_name_ref().len() + usize(d.file_type().unwrap().is_file());
      ++entries;
    }
  };
  once();
  usize count = entries;
  double t = peers::best_ns_per_op(count, once);
  printf("read_dir %.3f\nentries %zu %zu\n", t, entries, sum);
}

struct WalkCount {
  u64 entries = 0, dirs = 0, files = 0, bytes = 0;
};

void walk_vesk(fs::Path dir, WalkCount& c) {
  auto rd = fs::read_dir(dir);
  if (rd.is_err()) return;
  auto& list = rd.unwrap_unchecked();
  for (;;) {
    auto e = list.next();
    if (e.is_none()) break;
    if (e.unwrap_unchecked().is_err()) continue;
    fs::DirEntry& d = e.unwrap_unchecked().unwrap_unchecked();
    auto m = d.metadata();
    if (m.is_err()) continue;
    ++c.entries;
    const fs::Metadata& md = m.unwrap_unchecked();
    if (md.is_dir()) {
      ++c.dirs;
      walk_vesk(d.path().as_path(), c);
    } else if (md.is_file()) {
      ++c.files;
      c.bytes += md.len();
    }
  }
}

void walk_c(const char* dir, WalkCount& c) {
  DIR* d = opendir(dir);
  if (d == nullptr) return;
  int dfd = dirfd(d);
  size_t dl = strlen(dir);
  while (struct dirent* e = readdir(d)) {
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    struct stat st;
    if (fstatat(dfd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    ++c.entries;
    if (S_ISDIR(st.st_mode)) {
      ++c.dirs;
      size_t nl = strlen(n);
      char* sub = static_cast<char*>(malloc(dl + nl + 2));
      memcpy(sub, dir, dl);
      sub[dl] = '/';
      memcpy(sub + dl + 1, n, nl + 1);
      walk_c(sub, c);
      free(sub);
    } else if (S_ISREG(st.st_mode)) {
      ++c.files;
      c.bytes += u64(st.st_size);
    }
  }
  closedir(d);
}

template <class Walk>
void walk(const char* row, Walk w) {
  WalkCount c;
  w(c);
  u64 count = c.entries;
  double t = peers::best_ns_per_op(count, [&] {
    c = WalkCount{};
    w(c);
  });
  printf("%s %.3f\nentries %llu dirs %llu files %llu\n", row, t, (unsigned long long)c.entries,
         (unsigned long long)c.dirs, (unsigned long long)c.files);
}

[[gnu::noinline]] int panic_down(int depth) {
  Held h;
  if (never) return 0;
  if (depth == 0) vesk::core::panicking::panic("bench");
  return panic_down(depth - 1) + 1;
}
[[gnu::noinline]] void one_panic() {
  auto r = vesk::std::panic::catch_unwind([] { return panic_down(10); });
  keep(r.is_err());
}

void panic_row() {
  // The reports go nowhere: the row measures raising and catching.
  int saved = dup(2);
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  dup2(null, 2);
  for (int i = 0; i < 100; ++i) one_panic();
  double t = peers::best_ns_per_op(peers::PANICS, [] {
    for (u64 i = 0; i < peers::PANICS; ++i) one_panic();
  });
  dup2(saved, 2);
  printf("panic %.3f\n", t);
}

void scope_row() {
  for (int i = 0; i < 50; ++i) vthread::scope([](const vthread::Scope& s) { s.spawn([] {}); });
  double t = peers::best_ns_per_op(peers::THREADS, [] {
    for (u64 i = 0; i < peers::THREADS; ++i) vthread::scope([](const vthread::Scope& s) { s.spawn([] {}); });
  });
  printf("thread %.3f\n", t);
}

void* empty(void*) { return nullptr; }
// musl's own thread creation, with the stack size the library asks for.
void c_thread_row() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 2 << 20);
  auto once = [&](u64 n) {
    for (u64 i = 0; i < n; ++i) {
      pthread_t t;
      if (pthread_create(&t, &attr, &empty, nullptr) != 0) abort();
      pthread_join(t, nullptr);
    }
  };
  once(50);
  double t = peers::best_ns_per_op(peers::THREADS, [&] { once(peers::THREADS); });
  pthread_attr_destroy(&attr);
  printf("c_thread %.3f\n", t);
}

// What a scope with one thread amounts to in C calls on musl, so that the
// scope row can be split into musl's part and the library's: the spawner
// creates a thread with a 2 MiB stack and detaches it (a dropped scoped
// handle), the thread sets up and removes an alternate signal stack and
// then stores its last word and wakes the spawner, which waits on that word
// with the futex (the scope's park).
namespace c_scope {
constexpr usize STACK = 2 << 20;
constexpr usize SIG_STACK = 8192;
std::atomic<int> done{0};
alignas(4096) char alt_stack[4096 + SIG_STACK];

void futex(std::atomic<int>* w, int op, int v) {
  syscall(SYS_futex, reinterpret_cast<int*>(w), op | 128 /* FUTEX_PRIVATE_FLAG */, v, nullptr, nullptr, 0);
}
void altstack_on() {
  stack_t st{};
  st.ss_sp = alt_stack + 4096;
  st.ss_size = SIG_STACK;
  stack_t old;
  sigaltstack(&st, &old);
}
void altstack_off() {
  stack_t st{};
  st.ss_flags = SS_DISABLE;
  st.ss_size = SIG_STACK;
  sigaltstack(&st, nullptr);
}
void* body(void*) {
  altstack_on();
  altstack_off();
  done.store(1, std::memory_order_release);
  futex(&done, 1 /* FUTEX_WAKE */, 1);
  return nullptr;
}
void wait_done() {
  while (done.load(std::memory_order_acquire) == 0) futex(&done, 0 /* FUTEX_WAIT */, 0);
}

void detached_row() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, STACK);
  auto once = [&](u64 n) {
    for (u64 i = 0; i < n; ++i) {
      done.store(0, std::memory_order_relaxed);
      pthread_t t;
      if (pthread_create(&t, &attr, &body, nullptr) != 0) abort();
      pthread_detach(t);
      wait_done();
    }
  };
  once(50);
  double t = peers::best_ns_per_op(peers::THREADS, [&] { once(peers::THREADS); });
  pthread_attr_destroy(&attr);
  printf("c_thread_detached %.3f\n", t);
}

// The same, but each thread runs on a stack the program mapped (with a guard
// page) once and keeps: a thread is not detached but reaped with
// pthread_tryjoin_np before a later spawn, and only then is its stack handed
// on. This is the part of the scope row that musl's own mapping, first touch
// and unmapping of every thread's stack costs.
void kept_row() {
  constexpr int POOL = 4;
  void* stacks[POOL];
  pthread_t owner[POOL];
  bool busy[POOL] = {};
  for (void*& st : stacks) {
    char* m = static_cast<char*>(
        mmap(nullptr, 4096 + STACK, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0));
    if (m == MAP_FAILED || mprotect(m, 4096, PROT_NONE) != 0) abort();
    st = m + 4096;
  }
  auto once = [&](u64 n) {
    for (u64 i = 0; i < n; ++i) {
      int k = -1;
      for (int j = 0; j < POOL; ++j) {
        if (busy[j] && pthread_tryjoin_np(owner[j], nullptr) == 0) busy[j] = false;
        if (!busy[j] && k < 0) k = j;
      }
      if (k < 0) abort();
      pthread_attr_t attr;
      pthread_attr_init(&attr);
      pthread_attr_setstack(&attr, stacks[k], STACK);
      done.store(0, std::memory_order_relaxed);
      if (pthread_create(&owner[k], &attr, &body, nullptr) != 0) abort();
      pthread_attr_destroy(&attr);
      busy[k] = true;
      wait_done();
    }
  };
  once(50);
  double t = peers::best_ns_per_op(peers::THREADS, [&] { once(peers::THREADS); });
  for (int j = 0; j < POOL; ++j)
    if (busy[j]) pthread_join(owner[j], nullptr);
  printf("c_thread_kept %.3f\n", t);
}

// The pieces one at a time, in a loop of the main thread: the mapping musl
// makes for a 2 MiB stack (guard and thread area included: PROT_NONE, then
// all but the 8 KiB guard made writable) with and without the first touch
// of its top page, and its unmapping; the sigaltstack pair; a futex wake
// that finds nobody.
void pieces_row() {
  constexpr u64 N = 20000;
  constexpr usize MAP = STACK + 3 * 4096, GUARD = 8192;
  auto map = [](bool touch) {
    for (u64 i = 0; i < N; ++i) {
      char* p = static_cast<char*>(mmap(nullptr, MAP, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
      if (p == MAP_FAILED) abort();
      mprotect(p + GUARD, MAP - GUARD, PROT_READ | PROT_WRITE);
      if (touch) *reinterpret_cast<volatile char*>(p + MAP - 64) = 1;
      munmap(p, MAP);
    }
  };
  double touched = peers::best_ns_per_op(N, [&] { map(true); });
  double untouched = peers::best_ns_per_op(N, [&] { map(false); });
  double alt = peers::best_ns_per_op(N, [] {
    for (u64 i = 0; i < N; ++i) {
      altstack_on();
      altstack_off();
    }
  });
  double wake = peers::best_ns_per_op(N, [] {
    for (u64 i = 0; i < N; ++i) futex(&done, 1, 1);
  });
  printf("stack_map_touch_unmap %.1f\nstack_map_unmap %.1f\nsigaltstack_pair %.1f\nfutex_wake_nobody %.1f\n", touched,
         untouched, alt, wake);
}
}  // namespace c_scope

template <class Tx, class Rx>
u64 fan_in(Tx& tx, Rx& rx) {
  constexpr u64 each = peers::CHANNEL_MESSAGES / peers::SENDERS;
  u64 sum = 0;
  vthread::scope([&](const vthread::Scope& s) {
    for (int k = 0; k < peers::SENDERS; ++k) {
      Tx mine = tx.clone();
      s.spawn([mine = std::move(mine), k] {
        for (u64 i = 0; i < each; ++i) (void)mine.send(u64(k) * each + i);
      });
    }
    for (u64 i = 0; i < each * peers::SENDERS; ++i) sum += rx.recv().unwrap();
  });
  return sum;
}

void channel_row(bool bounded) {
  u64 sum = 0;
  double t = peers::best_ns_per_op(peers::CHANNEL_MESSAGES, [&] {
    if (bounded) {
      auto [tx, rx] = mpsc::sync_channel<u64>(peers::CHANNEL_BOUND);
      sum = fan_in(tx, rx);
    } else {
      auto [tx, rx] = mpsc::channel<u64>();
      sum = fan_in(tx, rx);
    }
  });
  u64 n = peers::CHANNEL_MESSAGES;
  if (sum != n * (n - 1) / 2) abort();
  printf("%s %.3f\n", bounded ? "bounded" : "unbounded", t);
}

void println_row() {
  peers::Drain drain;
  drain.start();
  double t = peers::best_ns_per_op(peers::PRINT_LINES, [] {
    for (u64 i = 0; i < peers::PRINT_LINES; ++i) VESK_PRINTLN("line {}", i);
  });
  io::stdio::shutdown_stdout();
  drain.finish();
  printf("println %.3f\n", t);
}

void c_printf_row() {
  peers::Drain drain;
  drain.start();
  setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  double t = peers::best_ns_per_op(peers::PRINT_LINES, [] {
    for (u64 i = 0; i < peers::PRINT_LINES; ++i) printf("line %llu\n", (unsigned long long)i);
  });
  fflush(stdout);
  drain.finish();
  printf("c_printf %.3f\n", t);
}

void btree_row() {
  peers::MapKeys keys;
  double ins = 1e300, rem = 1e300;
  for (int r = 0, n = peers::reps(); r < n; ++r) {
    alloc::BTreeMap<u64, u64> m;
    double t0 = peers::now_ns();
    for (u64 i = 0; i < peers::MAP_KEYS; ++i) m.insert(keys.insert_order[i], i);
    double t1 = peers::now_ns();
    for (u64 i = 0; i < peers::MAP_KEYS; ++i) keep(m.remove(keys.remove_order[i]));
    double t2 = peers::now_ns();
    if (m.len() != 0) abort();
    ins = (t1 - t0) / double(peers::MAP_KEYS) < ins ? (t1 - t0) / double(peers::MAP_KEYS) : ins;
    rem = (t2 - t1) / double(peers::MAP_KEYS) < rem ? (t2 - t1) / double(peers::MAP_KEYS) : rem;
  }
  printf("btree_insert %.3f\nbtree_remove %.3f\n", ins, rem);
}

int bench_main() {
  auto args = vesk::std::env::args();
  (void)args.next();
  auto a1 = args.next();
  auto a2 = args.next();
  if (a1.is_none()) {
    fprintf(stderr, "usage: bench-peers ROW [PATH] (see bench/musl/peers.cpp)\n");
    return 2;
  }
  // The arguments as C strings.
  alloc::String arg2 = a2.is_some() ? std::move(a2.unwrap_unchecked()) : alloc::String();
  arg2.push('\0');
  const char* path = reinterpret_cast<const char*>(arg2.as_str().as_ptr());
  alloc::String rowz = alloc::String::from(a1.unwrap_unchecked().as_str());
  rowz.push('\0');
  const char* row = reinterpret_cast<const char*>(rowz.as_str().as_ptr());
  if (!strcmp(row, "read_line")) read_line(path);
  else if (!strcmp(row, "read_dir")) read_dir(path);
  else if (!strcmp(row, "c_readdir")) peers::c_readdir_row("c_readdir", path);
  else if (!strcmp(row, "walk")) walk("walk", [&](WalkCount& c) { walk_vesk(path_of(path), c); });
  else if (!strcmp(row, "c_walk")) walk("c_walk", [&](WalkCount& c) { walk_c(path, c); });
  else if (!strcmp(row, "panic")) panic_row();
  else if (!strcmp(row, "scope")) scope_row();
  else if (!strcmp(row, "bounded")) channel_row(true);
  else if (!strcmp(row, "unbounded")) channel_row(false);
  else if (!strcmp(row, "println")) println_row();
  else if (!strcmp(row, "btree")) btree_row();
  else if (!strcmp(row, "c_thread")) c_thread_row();
  else if (!strcmp(row, "c_thread_detached")) c_scope::detached_row();
  else if (!strcmp(row, "c_thread_kept")) c_scope::kept_row();
  else if (!strcmp(row, "stack_pieces")) c_scope::pieces_row();
  else if (!strcmp(row, "c_printf")) c_printf_row();
  else if (!strcmp(row, "c_write")) peers::write_loop_row("c_write");
  else {
    fprintf(stderr, "bench-peers: unknown row %s\n", row);
    return 2;
  }
  fflush(stdout);
  return 0;
}

}  // namespace

VESK_MAIN(bench_main)
