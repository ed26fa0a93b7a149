// Channels against queues built on musl's pthread primitives, in the same
// process: one producer and one consumer thread through an unbounded
// channel (peer: a mutex + growable ring + condvar queue), the same through
// a bounded channel of 1024, and a ping-pong through two rendezvous
// channels (peer: a mutex + condvar turn flag). Every row includes starting
// and joining the second thread on both sides.
//
// A last table compares the unbounded channel with moodycamel's
// BlockingConcurrentQueue, a glibc library that cannot share this process:
// the glibc host build's hbench-channel_peer does the same 10 M values in a
// process of its own, started alternately with this side's runs (found as
// $VESK_HOST_BUILD/hbench-channel_peer, by default build-host/ under the
// current directory; the row is skipped without it).
#include <pthread.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "bench.hpp"
#include "vesk/std/sync/mpsc.hpp"

namespace mpsc = vesk::std::sync::mpsc;
extern "C" char** environ;

namespace {

template <class F>
void with_thread(F&& body_of_thread, void (*main_side)(void*), void* arg) {
  using Fn = std::remove_reference_t<F>;
  pthread_t t;
  pthread_create(
      &t, nullptr,
      [](void* p) -> void* {
        (*static_cast<Fn*>(p))();
        return nullptr;
      },
      &body_of_thread);
  main_side(arg);
  pthread_join(t, nullptr);
}

// The C-style peer: a deque of u64 (a ring that doubles) under one mutex,
// with a condvar for the consumer.
struct CQueue {
  pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t not_empty = PTHREAD_COND_INITIALIZER;
  pthread_cond_t not_full = PTHREAD_COND_INITIALIZER;
  uint64_t* buf = nullptr;
  size_t cap = 0, head = 0, len = 0, bound = ~size_t(0);
  ~CQueue() { free(buf); }
  void push(uint64_t v) {
    pthread_mutex_lock(&m);
    while (len == bound) pthread_cond_wait(&not_full, &m);
    if (len == cap) {
      size_t nc = cap ? cap * 2 : 32;
      uint64_t* nb = static_cast<uint64_t*>(malloc(nc * sizeof(uint64_t)));
      for (size_t i = 0; i < len; ++i) nb[i] = buf[(head + i) % cap];
      free(buf);
      buf = nb;
      cap = nc;
      head = 0;
    }
    buf[(head + len) % cap] = v;
    ++len;
    pthread_cond_signal(&not_empty);
    pthread_mutex_unlock(&m);
  }
  uint64_t pop() {
    pthread_mutex_lock(&m);
    while (len == 0) pthread_cond_wait(&not_empty, &m);
    uint64_t v = buf[head];
    head = (head + 1) % cap;
    --len;
    if (bound != ~size_t(0)) pthread_cond_signal(&not_full);
    pthread_mutex_unlock(&m);
    return v;
  }
};

template <class Tx>
void channel_run(Tx& tx, mpsc::Receiver<uint64_t>& rx, uint64_t n) {
  struct Main {
    mpsc::Receiver<uint64_t>* rx;
    uint64_t n, sum;
  } m{&rx, n, 0};
  with_thread(
      [&] {
        for (uint64_t i = 0; i < n; ++i) (void)tx.send(i);
      },
      [](void* p) {
        Main* m = static_cast<Main*>(p);
        for (uint64_t i = 0; i < m->n; ++i) m->sum += m->rx->recv().unwrap_unchecked();
      },
      &m);
  bench::keep(m.sum);
}

void cqueue_run(CQueue& q, uint64_t n) {
  struct Main {
    CQueue* q;
    uint64_t n, sum;
  } m{&q, n, 0};
  with_thread(
      [&] {
        for (uint64_t i = 0; i < n; ++i) q.push(i);
      },
      [](void* p) {
        Main* m = static_cast<Main*>(p);
        for (uint64_t i = 0; i < m->n; ++i) m->sum += m->q->pop();
      },
      &m);
  bench::keep(m.sum);
}

double now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
}

// Runs the peer program for n values; its figure in ns per value, or a
// negative number when it cannot run.
double run_peer(const char* path, uint64_t n) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  char count[32];
  snprintf(count, sizeof count, "%llu", static_cast<unsigned long long>(n));
  char* argv[] = {const_cast<char*>(path), count, const_cast<char*>("1"), nullptr};
  pid_t pid;
  int rc = posix_spawn(&pid, path, &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  char buf[64] = {};
  size_t len = 0;
  ssize_t got;
  while (rc == 0 && len + 1 < sizeof buf && (got = read(fds[0], buf + len, sizeof buf - 1 - len)) > 0) len += size_t(got);
  close(fds[0]);
  int status = 0;
  if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return strtod(buf, nullptr);
}

void moodycamel_table() {
  const char* dir = getenv("VESK_HOST_BUILD");
  char path[4096];
  snprintf(path, sizeof path, "%s/hbench-channel_peer", dir ? dir : "build-host");
  if (access(path, X_OK) != 0) {
    printf("\n(no %s: the moodycamel comparison needs the glibc host build)\n", path);
    return;
  }
  const uint64_t n = 10000000;
  double ours = 1e300, peer = 1e300;
  for (int r = 0; r < 7; ++r) {
    double start = now_ns();
    {
      auto [tx, rx] = mpsc::channel<uint64_t>();
      channel_run(tx, rx, n);
    }
    double t = (now_ns() - start) / double(n);
    if (t < ours) ours = t;
    double p = run_peer(path, n);
    if (p < 0) {
      printf("\n(%s did not run)\n", path);
      return;
    }
    if (p < peer) peer = p;
  }
  bench::Table t("unbounded channel, 1 producer + 1 consumer, 10 M u64 (peer in its own glibc process)", "vesk",
                 "moodycamel");
  t.result("BlockingConcurrentQueue, per message", ours, peer);
}

struct CPingPong {
  pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cv = PTHREAD_COND_INITIALIZER;
  int turn = 0;
  uint64_t value = 0;
};

}  // namespace

int main() {
  bench::Table t("channels, one producer and one consumer thread", "vesk", "pthread queue");
  t.row(
      "unbounded, u64 per message",
      [](uint64_t n) {
        auto [tx, rx] = mpsc::channel<uint64_t>();
        channel_run(tx, rx, n);
      },
      [](uint64_t n) {
        CQueue q;
        cqueue_run(q, n);
      });
  t.row(
      "bounded 1024, u64 per message",
      [](uint64_t n) {
        auto [tx, rx] = mpsc::sync_channel<uint64_t>(1024);
        channel_run(tx, rx, n);
      },
      [](uint64_t n) {
        CQueue q;
        q.bound = 1024;
        cqueue_run(q, n);
      });
  t.row(
      "rendezvous ping-pong, per round trip",
      [](uint64_t n) {
        auto [ping_tx, ping_rx] = mpsc::sync_channel<uint64_t>(0);
        auto [pong_tx, pong_rx] = mpsc::sync_channel<uint64_t>(0);
        struct Main {
          mpsc::SyncSender<uint64_t>* tx;
          mpsc::Receiver<uint64_t>* rx;
          uint64_t n;
        } m{&ping_tx, &pong_rx, n};
        with_thread(
            [&] {
              for (uint64_t i = 0; i < n; ++i) (void)pong_tx.send(ping_rx.recv().unwrap_unchecked() + 1);
            },
            [](void* p) {
              Main* m = static_cast<Main*>(p);
              uint64_t v = 0;
              for (uint64_t i = 0; i < m->n; ++i) {
                (void)m->tx->send(v);
                v = m->rx->recv().unwrap_unchecked();
              }
              bench::keep(v);
            },
            &m);
      },
      [](uint64_t n) {
        CPingPong s;
        struct Main {
          CPingPong* s;
          uint64_t n;
        } m{&s, n};
        with_thread(
            [&] {
              for (uint64_t i = 0; i < n; ++i) {
                pthread_mutex_lock(&s.m);
                while (s.turn != 1) pthread_cond_wait(&s.cv, &s.m);
                s.value += 1;
                s.turn = 0;
                pthread_cond_signal(&s.cv);
                pthread_mutex_unlock(&s.m);
              }
            },
            [](void* p) {
              Main* m = static_cast<Main*>(p);
              CPingPong& s = *m->s;
              for (uint64_t i = 0; i < m->n; ++i) {
                pthread_mutex_lock(&s.m);
                s.turn = 1;
                pthread_cond_signal(&s.cv);
                while (s.turn != 0) pthread_cond_wait(&s.cv, &s.m);
                pthread_mutex_unlock(&s.m);
              }
              bench::keep(s.value);
            },
            &m);
      });
  moodycamel_table();
}
