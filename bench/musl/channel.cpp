// Channels against queues built on musl's pthread primitives, in the same
// process: one producer and one consumer thread through an unbounded
// channel (peer: a mutex + growable ring + condvar queue), the same through
// a bounded channel of 1024, and a ping-pong through two rendezvous
// channels (peer: a mutex + condvar turn flag). Every row includes starting
// and joining the second thread on both sides.
#include <pthread.h>
#include <stdlib.h>

#include "bench.hpp"
#include "vesk/std/sync/mpsc.hpp"

namespace mpsc = vesk::std::sync::mpsc;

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
}
