// Locks, one-time initialisation and condition variables against musl's
// pthread primitives: uncontended lock/unlock, the Once fast path, a
// two-thread condvar ping-pong, and contended counting on 2, 4 and 8 threads.
// The contended rows include starting and joining the threads on both sides.
#include <pthread.h>
#include <stdio.h>

#include "bench.hpp"
#include "vesk/std/sync/condvar.hpp"
#include "vesk/std/sync/mutex.hpp"
#include "vesk/std/sync/once.hpp"
#include "vesk/std/sync/rwlock.hpp"

namespace vsync = vesk::std::sync;

namespace {

// Runs f(share) on `threads` threads at once, where the shares add up to n.
template <class F>
void on_threads(int threads, uint64_t n, F& f) {
  struct Arg {
    F* f;
    uint64_t share;
  };
  pthread_t t[16];
  // Each thread holds a pointer into this array and, through it, to the caller's f, so both must
  // outlive the threads; the joins below see to that. The fixed size limits `threads` to 16.
  Arg args[16];
  for (int i = 0; i < threads; ++i) {
    // The first n % threads threads take one extra call: n = 10 on 4 threads gives shares of 3, 3,
    // 2 and 2.
    args[i] = Arg{&f, n / threads + (uint64_t(i) < n % threads ? 1 : 0)};
    pthread_create(
        &t[i], nullptr,
        [](void* p) -> void* {
          Arg* a = static_cast<Arg*>(p);
          (*a->f)(a->share);
          return nullptr;
        },
        &args[i]);
  }
  for (int i = 0; i < threads; ++i) pthread_join(t[i], nullptr);
}

// Keeps a value alive without forcing everything else out to memory (the
// lock words and guards stay in registers, as in real code); both sides use it.
template <class T>
inline void use(T v) {
  asm volatile("" : : "r"(v));
}

// A short critical section: eight dependent multiplies (about 25 cycles).
// On the AMD EPYC machines this was measured on, back-to-back locked
// instructions with nothing between them run slower than the same ones with
// a little work in between, which favours an out-of-line peer in the empty
// rows; this is the same comparison with a body.
inline uint64_t work(uint64_t v) {
  for (int k = 0; k < 8; ++k) {
    v = v * 6364136223846793005ull + 1;
    // Tells the compiler that v may have changed, so it can't fold the eight steps into a single
    // multiply and add; each multiply has to wait for the one before.
    asm volatile("" : "+r"(v));
  }
  return v;
}

// The two sides of each row behind one interface, so that every row is
// written once. write(f) and read(f) run f on the protected value under the
// lock; the pthread side clobbers memory before unlocking, as a real critical
// section's stores must be visible then.
struct VeskMutex {
  vsync::Mutex<uint64_t> m{0};
  template <class F>
  void write(F f) {
    f(*m.lock().unwrap());
  }
};
struct PthreadMutex {
  pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
  uint64_t v = 0;
  template <class F>
  void write(F f) {
    pthread_mutex_lock(&m);
    f(v);
    bench::clobber();
    pthread_mutex_unlock(&m);
  }
};
struct VeskRwLock {
  vsync::RwLock<uint64_t> l{0};
  template <class F>
  void write(F f) {
    f(*l.write().unwrap());
  }
  template <class F>
  void read(F f) {
    f(*l.read().unwrap());
  }
};
struct PthreadRwLock {
  pthread_rwlock_t l = PTHREAD_RWLOCK_INITIALIZER;
  uint64_t v = 0;
  template <class F>
  void write(F f) {
    pthread_rwlock_wrlock(&l);
    f(v);
    bench::clobber();
    pthread_rwlock_unlock(&l);
  }
  template <class F>
  void read(F f) {
    pthread_rwlock_rdlock(&l);
    f(static_cast<const uint64_t&>(v));
    pthread_rwlock_unlock(&l);
  }
};

// One side of a two-thread ping-pong over a counter: each thread waits for
// its parity, counts and wakes the other, n/2 times; notify_after_unlock moves
// the wake-up out of the critical section.
struct VeskTurns {
  vsync::Mutex<uint64_t> m{0};
  vsync::Condvar cv;
  void take(uint64_t me, bool notify_after_unlock) {
    {
      auto g = m.lock().unwrap();
      while (*g % 2 != me) g = cv.wait(std::move(g)).unwrap();
      *g += 1;
      if (!notify_after_unlock) cv.notify_one();
    }
    if (notify_after_unlock) cv.notify_one();
  }
};
struct PthreadTurns {
  pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cv = PTHREAD_COND_INITIALIZER;
  uint64_t v = 0;
  void take(uint64_t me, bool notify_after_unlock) {
    pthread_mutex_lock(&m);
    while (v % 2 != me) pthread_cond_wait(&cv, &m);
    v += 1;
    if (!notify_after_unlock) pthread_cond_signal(&cv);
    pthread_mutex_unlock(&m);
    if (notify_after_unlock) pthread_cond_signal(&cv);
  }
};

template <class Turns>
void ping_pong(uint64_t n, bool notify_after_unlock) {
  Turns turns;
  auto side = [&](uint64_t me) {
    for (uint64_t k = 0; k < n / 2; ++k) turns.take(me, notify_after_unlock);
  };
  struct Arg {
    decltype(side)* f;
  } arg{&side};
  pthread_t other;
  pthread_create(
      &other, nullptr,
      [](void* p) -> void* {
        (*static_cast<Arg*>(p)->f)(1);
        return nullptr;
      },
      &arg);
  side(0);
  pthread_join(other, nullptr);
}

// Contended counting: `threads` threads add up to n under one lock; every
// fourth operation a write and the rest reads when read_share is set.
template <class Lock>
void count_on_threads(int threads, uint64_t n, bool read_share) {
  Lock lock;
  auto body = [&](uint64_t share) {
    for (uint64_t i = 0; i < share; ++i) {
      if constexpr (requires { lock.read([](const uint64_t&) {}); }) {
        if (read_share && i % 4 != 3) {
          lock.read([](const uint64_t& v) { use(v); });
          continue;
        }
      }
      lock.write([](uint64_t& v) { v += 1; });
    }
  };
  on_threads(threads, n, body);
}

// Static, so it stays completed across runs. The first call happens while the iteration count is
// being calibrated, which leaves only completed calls in the timed runs; the same holds for PONCE.
constinit vsync::Once ONCE;
pthread_once_t PONCE = PTHREAD_ONCE_INIT;
int once_value;
void pthread_init() { once_value = 1; }

}  // namespace

int main() {
  {
    bench::Table t("uncontended", "vesk", "pthread");
    VeskMutex vm;
    PthreadMutex pm;
    VeskRwLock vl;
    PthreadRwLock pl;
    auto increments = [](auto& lock) {
      return [&lock](uint64_t n) {
        for (uint64_t i = 0; i < n; ++i) lock.write([](uint64_t& v) { v += 1; });
      };
    };
    auto reads = [](auto& lock) {
      return [&lock](uint64_t n) {
        for (uint64_t i = 0; i < n; ++i) lock.read([](const uint64_t& v) { use(v); });
      };
    };
    t.row("Mutex lock+unlock", increments(vm), increments(pm));
    t.row("RwLock read+unlock", reads(vl), reads(pl));
    t.row("RwLock write+unlock", increments(vl), increments(pl));
    t.row(
        "Once, completed",
        [&](uint64_t n) {
          for (uint64_t i = 0; i < n; ++i) {
            ONCE.call_once([] { once_value = 1; });
            bench::clobber();
          }
        },
        [&](uint64_t n) {
          for (uint64_t i = 0; i < n; ++i) {
            pthread_once(&PONCE, pthread_init);
            bench::clobber();
          }
        });
  }
  {
    bench::Table t("uncontended, short critical section", "vesk", "pthread");
    VeskMutex vm;
    PthreadMutex pm;
    VeskRwLock vl;
    PthreadRwLock pl;
    auto updates = [](auto& lock) {
      return [&lock](uint64_t n) {
        for (uint64_t i = 0; i < n; ++i) lock.write([](uint64_t& v) { v = work(v); });
      };
    };
    auto reads = [](auto& lock) {
      return [&lock](uint64_t n) {
        for (uint64_t i = 0; i < n; ++i) lock.read([](const uint64_t& v) { use(work(v)); });
      };
    };
    t.row("Mutex lock+work+unlock", updates(vm), updates(pm));
    t.row("RwLock read+work+unlock", reads(vl), reads(pl));
    t.row("RwLock write+work+unlock", updates(vl), updates(pl));
  }
  {
    bench::Table t("condvar ping-pong, 2 threads (per hand-over)", "vesk", "pthread");
    for (bool after : {false, true})
      t.row(after ? "Condvar, notify after unlock" : "Condvar, notify under the lock",
            [&](uint64_t n) { ping_pong<VeskTurns>(n, after); },
            [&](uint64_t n) { ping_pong<PthreadTurns>(n, after); });
  }
  {
    bench::Table t("contended counting (per increment, all threads)", "vesk", "pthread");
    for (int threads : {2, 4, 8}) {
      char mutex_name[40], rw_name[40], mix_name[48];
      snprintf(mutex_name, sizeof mutex_name, "Mutex, %d threads", threads);
      snprintf(rw_name, sizeof rw_name, "RwLock write, %d threads", threads);
      snprintf(mix_name, sizeof mix_name, "RwLock 3:1 read:write, %d threads", threads);
      t.row(mutex_name, [&](uint64_t n) { count_on_threads<VeskMutex>(threads, n, false); },
            [&](uint64_t n) { count_on_threads<PthreadMutex>(threads, n, false); });
      t.row(rw_name, [&](uint64_t n) { count_on_threads<VeskRwLock>(threads, n, false); },
            [&](uint64_t n) { count_on_threads<PthreadRwLock>(threads, n, false); });
      t.row(mix_name, [&](uint64_t n) { count_on_threads<VeskRwLock>(threads, n, true); },
            [&](uint64_t n) { count_on_threads<PthreadRwLock>(threads, n, true); });
    }
  }
  return 0;
}
