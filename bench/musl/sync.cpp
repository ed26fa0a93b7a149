// Locks, one-time initialisation and condition variables against musl's
// pthread primitives: uncontended lock/unlock, the Once fast path, a
// two-thread condvar ping-pong, and contended counting on 2, 4 and 8 threads.
// The contended rows include starting and joining the threads on both sides.
#include <pthread.h>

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
    vsync::Mutex<uint64_t> m(0);
    pthread_mutex_t pm = PTHREAD_MUTEX_INITIALIZER;
    uint64_t pcount = 0;
    t.row(
        "Mutex lock+unlock",
        [&](uint64_t n) {
          // The guard is a temporary that dies at the end of the statement, so each iteration
          // locks, adds and unlocks. A guard kept beyond its iteration would make the next lock()
          // wait on its own thread.
          for (uint64_t i = 0; i < n; ++i) *m.lock().unwrap() += 1;
        },
        [&](uint64_t n) {
          for (uint64_t i = 0; i < n; ++i) {
            pthread_mutex_lock(&pm);
            pcount += 1;
            // Makes the compiler treat memory as read and changed here, so the new count is really
            // stored while the lock is held instead of staying in a register.
            bench::clobber();
            pthread_mutex_unlock(&pm);
          }
        });
    vsync::RwLock<uint64_t> l(0);
    pthread_rwlock_t pl = PTHREAD_RWLOCK_INITIALIZER;
    t.row(
        "RwLock read+unlock",
        [&](uint64_t n) {
          // The value is copied out while the temporary read guard is still alive; the lock is
          // released at the end of the statement.
          for (uint64_t i = 0; i < n; ++i) use(*l.read().unwrap());
        },
        [&](uint64_t n) {
          for (uint64_t i = 0; i < n; ++i) {
            pthread_rwlock_rdlock(&pl);
            use(pcount);
            pthread_rwlock_unlock(&pl);
          }
        });
    t.row(
        "RwLock write+unlock",
        [&](uint64_t n) {
          for (uint64_t i = 0; i < n; ++i) *l.write().unwrap() += 1;
        },
        [&](uint64_t n) {
          for (uint64_t i = 0; i < n; ++i) {
            pthread_rwlock_wrlock(&pl);
            pcount += 1;
            bench::clobber();
            pthread_rwlock_unlock(&pl);
          }
        });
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
    vsync::Mutex<uint64_t> m(1);
    vsync::RwLock<uint64_t> l(1);
    pthread_mutex_t pm = PTHREAD_MUTEX_INITIALIZER;
    pthread_rwlock_t pl = PTHREAD_RWLOCK_INITIALIZER;
    uint64_t pv = 1;
    t.row(
        "Mutex lock+work+unlock",
        [&](uint64_t n) {
          for (uint64_t i = 0; i < n; ++i) {
            // Named, unlike in the empty rows, so that the lock is held across the read, the
            // multiplies and the store, until the end of the loop body.
            auto g = m.lock().unwrap();
            *g = work(*g);
          }
        },
        [&](uint64_t n) {
          for (uint64_t i = 0; i < n; ++i) {
            pthread_mutex_lock(&pm);
            pv = work(pv);
            bench::clobber();
            pthread_mutex_unlock(&pm);
          }
        });
    t.row(
        "RwLock read+work+unlock",
        [&](uint64_t n) {
          // The temporary guard lives until the whole expression is done, so work() runs under the
          // read lock, as it does between the explicit calls on the pthread side.
          for (uint64_t i = 0; i < n; ++i) use(work(*l.read().unwrap()));
        },
        [&](uint64_t n) {
          for (uint64_t i = 0; i < n; ++i) {
            pthread_rwlock_rdlock(&pl);
            use(work(pv));
            pthread_rwlock_unlock(&pl);
          }
        });
    t.row(
        "RwLock write+work+unlock",
        [&](uint64_t n) {
          for (uint64_t i = 0; i < n; ++i) {
            auto g = l.write().unwrap();
            *g = work(*g);
          }
        },
        [&](uint64_t n) {
          for (uint64_t i = 0; i < n; ++i) {
            pthread_rwlock_wrlock(&pl);
            pv = work(pv);
            bench::clobber();
            pthread_rwlock_unlock(&pl);
          }
        });
  }
  {
    bench::Table t("condvar ping-pong, 2 threads (per hand-over)", "vesk", "pthread");
    t.row(
        "Condvar, notify under the lock",
        [](uint64_t n) {
          // Fresh for each run, since the value decides whose turn it is: side 0 moves when it is
          // even, side 1 when it is odd. Starting at 0 gives side 0 the first move.
          vsync::Mutex<uint64_t> m(0);
          vsync::Condvar cv;
          auto side = [&](uint64_t me) {
            // Each side makes n / 2 hand-overs: for n = 10 both add 1 five times and the value
            // ends at 10. With n = 1 neither loop runs, and only starting and joining the thread
            // is timed.
            for (uint64_t k = 0; k < n / 2; ++k) {
              // wait() takes the guard and gives one back, so the parity is tested again under the
              // lock after every wake-up; a condition variable may wake without a notification.
              auto g = m.lock().unwrap();
              while (*g % 2 != me) g = cv.wait(std::move(g)).unwrap();
              *g += 1;
              // g is still alive here, so the woken thread can't go on until this iteration ends
              // and the mutex is released. One notification is enough, as only the other side can
              // be waiting.
              cv.notify_one();
            }
          };
          // pthread_create takes a plain function and one pointer, so the closure's address
          // travels in this struct. Both stay on this frame until the join.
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
          // Has to run before the join: side 1 first waits for the value to become odd, which only
          // side 0 can bring about, so joining first would block forever once n is at least 2.
          side(0);
          pthread_join(other, nullptr);
        },
        [](uint64_t n) {
          pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
          pthread_cond_t cv = PTHREAD_COND_INITIALIZER;
          uint64_t v = 0;
          auto side = [&](uint64_t me) {
            for (uint64_t k = 0; k < n / 2; ++k) {
              // Held from the test of v to the unlock; pthread_cond_wait gives it up while blocked
              // and takes it again before returning, so v is only touched by the thread that owns
              // m.
              pthread_mutex_lock(&m);
              while (v % 2 != me) pthread_cond_wait(&cv, &m);
              v += 1;
              pthread_cond_signal(&cv);
              pthread_mutex_unlock(&m);
            }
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
        });
    t.row(
        "Condvar, notify after unlock",
        [](uint64_t n) {
          vsync::Mutex<uint64_t> m(0);
          vsync::Condvar cv;
          auto side = [&](uint64_t me) {
            for (uint64_t k = 0; k < n / 2; ++k) {
              {
                auto g = m.lock().unwrap();
                while (*g % 2 != me) g = cv.wait(std::move(g)).unwrap();
                *g += 1;
              }
              // The inner block has already released the mutex. No wake-up is lost: the value
              // changed under the lock, so the other side either sees the new parity before it
              // waits or is already waiting when this arrives.
              cv.notify_one();
            }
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
        },
        [](uint64_t n) {
          pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
          pthread_cond_t cv = PTHREAD_COND_INITIALIZER;
          uint64_t v = 0;
          auto side = [&](uint64_t me) {
            for (uint64_t k = 0; k < n / 2; ++k) {
              pthread_mutex_lock(&m);
              while (v % 2 != me) pthread_cond_wait(&cv, &m);
              v += 1;
              pthread_mutex_unlock(&m);
              // Signalled after the unlock, to match the library side of this row; the woken
              // thread need not find the mutex still held by the signaller.
              pthread_cond_signal(&cv);
            }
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
        });
  }
  {
    bench::Table t("contended counting (per increment, all threads)", "vesk", "pthread");
    const char* mutex_names[] = {"Mutex, 2 threads", "Mutex, 4 threads", "Mutex, 8 threads"};
    const char* rw_names[] = {"RwLock write, 2 threads", "RwLock write, 4 threads", "RwLock write, 8 threads"};
    const char* mix_names[] = {"RwLock 3:1 read:write, 2 threads", "RwLock 3:1 read:write, 4 threads",
                               "RwLock 3:1 read:write, 8 threads"};
    // Runs parallel to the three name arrays, so an added count needs a name at the same index in
    // each of them, and must not exceed the 16 threads on_threads has room for.
    int counts[] = {2, 4, 8};
    for (int k = 0; k < 3; ++k) {
      int threads = counts[k];
      t.row(
          mutex_names[k],
          [&](uint64_t n) {
            vsync::Mutex<uint64_t> m(0);
            // Hides the multiply function of the same name: here it is one thread's share of the
            // increments. All threads share this closure and, through its reference capture, the
            // one mutex.
            auto work = [&](uint64_t share) {
              for (uint64_t i = 0; i < share; ++i) *m.lock().unwrap() += 1;
            };
            // Returns only when all threads are joined, so the time is wall time over the total: n
            // = 1,000,000 finished in 40 ms counts as 40 ns, however many threads took part.
            on_threads(threads, n, work);
          },
          [&](uint64_t n) {
            pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
            uint64_t v = 0;
            auto work = [&](uint64_t share) {
              for (uint64_t i = 0; i < share; ++i) {
                pthread_mutex_lock(&m);
                v += 1;
                bench::clobber();
                pthread_mutex_unlock(&m);
              }
            };
            on_threads(threads, n, work);
          });
      t.row(
          rw_names[k],
          [&](uint64_t n) {
            vsync::RwLock<uint64_t> l(0);
            auto work = [&](uint64_t share) {
              for (uint64_t i = 0; i < share; ++i) *l.write().unwrap() += 1;
            };
            on_threads(threads, n, work);
          },
          [&](uint64_t n) {
            pthread_rwlock_t l = PTHREAD_RWLOCK_INITIALIZER;
            uint64_t v = 0;
            auto work = [&](uint64_t share) {
              for (uint64_t i = 0; i < share; ++i) {
                pthread_rwlock_wrlock(&l);
                v += 1;
                bench::clobber();
                pthread_rwlock_unlock(&l);
              }
            };
            on_threads(threads, n, work);
          });
      t.row(
          mix_names[k],
          [&](uint64_t n) {
            vsync::RwLock<uint64_t> l(0);
            auto work = [&](uint64_t share) {
              for (uint64_t i = 0; i < share; ++i) {
                // Every fourth operation of a thread writes. A share of 10 writes at i = 3 and 7
                // and reads the other 8 times, so the 3:1 mix is exact only for shares divisible
                // by 4.
                if (i % 4 == 3)
                  *l.write().unwrap() += 1;
                else
                  use(*l.read().unwrap());
              }
            };
            on_threads(threads, n, work);
          },
          [&](uint64_t n) {
            pthread_rwlock_t l = PTHREAD_RWLOCK_INITIALIZER;
            uint64_t v = 0;
            auto work = [&](uint64_t share) {
              for (uint64_t i = 0; i < share; ++i) {
                if (i % 4 == 3) {
                  pthread_rwlock_wrlock(&l);
                  v += 1;
                  bench::clobber();
                } else {
                  pthread_rwlock_rdlock(&l);
                  bench::keep(v);
                }
                // One call releases either kind of hold, so both branches meet here; v is read or
                // changed before it.
                pthread_rwlock_unlock(&l);
              }
            };
            on_threads(threads, n, work);
          });
    }
  }
  return 0;
}
