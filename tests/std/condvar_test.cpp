#include <signal.h>

#include <atomic>

#include "sync_threads.hpp"
#include "vesk/std/sync/condvar.hpp"

namespace vstd = vesk::std;
using vesk::core::str;
using vstd::sync::Condvar;
using vstd::sync::Mutex;

namespace {
constinit Mutex<int> G_LOCK{0};
constinit Condvar G_CV;
}  // namespace

// A bounded queue of 4 slots between producers and consumers: every wait is
// a predicate loop, so spurious wake-ups cannot matter. Every item produced
// is consumed exactly once.
VESK_TEST(bounded_queue_producers_consumers) {
  struct Queue {
    long items[4];
    int head, len;
    long produced_sum, consumed_sum, consumed;
  };
  const long per_producer = sync_test::under_valgrind() ? 200 : 5000;
  for (int pairs : {1, 2, 4, 8}) {
    Mutex<Queue> m(Queue{});
    Condvar not_full, not_empty;
    const long total = pairs * per_producer;
    sync_test::run_threads(2 * pairs, [&](int i) {
      if (i < pairs) {
        for (long k = 1; k <= per_producer; ++k) {
          auto g = m.lock().unwrap();
          while (g->len == 4) g = not_full.wait(std::move(g)).unwrap();
          g->items[(g->head + g->len) % 4] = k;
          g->len += 1;
          g->produced_sum += k;
          not_empty.notify_one();
        }
      } else {
        for (;;) {
          auto g = m.lock().unwrap();
          while (g->len == 0 && g->consumed < total) g = not_empty.wait(std::move(g)).unwrap();
          if (g->consumed == total) {
            not_empty.notify_all();  // let the other consumers see the end
            return;
          }
          g->consumed_sum += g->items[g->head];
          g->head = (g->head + 1) % 4;
          g->len -= 1;
          g->consumed += 1;
          not_full.notify_one();
          if (g->consumed == total) not_empty.notify_all();
        }
      }
    });
    auto g = m.lock().unwrap();
    CHECK_EQ(g->consumed, total);
    CHECK_EQ(g->consumed_sum, g->produced_sum);
    CHECK_EQ(g->produced_sum, pairs * per_producer * (per_producer + 1) / 2);
  }
}

// notify_all releases every waiter of a generation (constinit globals).
VESK_TEST(notify_all_wakes_every_waiter) {
  const int rounds = sync_test::under_valgrind() ? 5 : 100;
  std::atomic<int> woken{0};
  for (int round = 1; round <= rounds; ++round) {
    std::atomic<int> waiting{0};
    sync_test::run_threads(9, [&](int i) {
      if (i > 0) {
        auto g = G_LOCK.lock().unwrap();
        waiting.fetch_add(1);
        g = G_CV.wait_while(std::move(g), [&](int& gen) { return gen < round; }).unwrap();
        woken.fetch_add(1);
        return;
      }
      while (waiting.load() < 8) sched_yield();
      *G_LOCK.lock().unwrap() = round;
      G_CV.notify_all();
    });
  }
  CHECK_EQ(woken.load(), 8 * rounds);
}

// Two threads hand a token back and forth; each hand-over is one notify.
VESK_TEST(ping_pong_exact_turns) {
  const int turns = sync_test::under_valgrind() ? 500 : 20000;
  Mutex<int> m(0);
  Condvar cv;
  sync_test::run_threads(2, [&](int me) {
    for (int k = 0; k < turns; ++k) {
      auto g = m.lock().unwrap();
      while (*g % 2 != me) g = cv.wait(std::move(g)).unwrap();
      *g += 1;
      cv.notify_one();
    }
  });
  CHECK_EQ(*m.lock().unwrap(), 2 * turns);
}

VESK_TEST(debug_forms) {
  vesk_test::FixedSink sink;
  Condvar cv;
  CHECK(sync_test::text_of<vesk::core::fmt::Debug>(cv, sink) == str("Condvar { .. }"));
  CHECK(sync_test::text_of<vesk::core::fmt::Debug>(vstd::sync::WaitTimeoutResult(true), sink) ==
        str("WaitTimeoutResult(true)"));
}

using vesk::core::time::Duration;

// A zero time-out returns at once, timed out; a short one times out too,
// after at least its length.
VESK_TEST(timed_wait_times_out) {
  Mutex<int> m(0);
  Condvar cv;
  auto g = m.lock().unwrap();
  auto [g1, r1] = cv.wait_timeout(std::move(g), Duration::ZERO).unwrap();
  CHECK(r1.timed_out());
  vesk::u64 start = vstd::sync::detail::monotonic_nanos();
  auto [g2, r2] = cv.wait_timeout(std::move(g1), Duration::from_millis(20)).unwrap();
  CHECK(r2.timed_out());
  CHECK(vstd::sync::detail::monotonic_nanos() - start >= 20'000'000u);
  auto [g3, r3] =
      cv.wait_timeout_while(std::move(g2), Duration::from_millis(5), [](int& v) { return v == 0; }).unwrap();
  CHECK(r3.timed_out());
  CHECK_EQ(*g3, 0);
}

// A time-out too large for the clock is a wait without time-out: only the
// notify ends it. The waits loop over the predicate (spurious wake-ups).
VESK_TEST(huge_timeout_waits_for_notify) {
  Mutex<int> m(0);
  Condvar cv;
  const int rounds = sync_test::under_valgrind() ? 20 : 500;
  sync_test::run_threads(2, [&](int i) {
    for (int k = 1; k <= rounds; ++k) {
      if (i == 0) {
        auto g = m.lock().unwrap();
        while (*g < 2 * k - 1) {
          auto [g2, r] = cv.wait_timeout(std::move(g), Duration::MAX).unwrap();
          CHECK(!r.timed_out());
          g = std::move(g2);
        }
        *g += 1;
        cv.notify_one();
      } else {
        auto g = m.lock().unwrap();
        auto [g2, r] = cv.wait_timeout_while(std::move(g), Duration::from_secs(vesk::u64(1) << 62), [&](int& v) {
                           return v < 2 * k - 2;
                         }).unwrap();
        CHECK(!r.timed_out());
        *g2 += 1;
        cv.notify_one();
      }
    }
  });
  CHECK_EQ(*m.lock().unwrap(), 2 * rounds);
}

// Signals interrupting a timed wait do not shorten or lengthen it: the wait
// goes on towards the same absolute deadline.
VESK_TEST(timed_wait_survives_signals) {
  struct sigaction sa = {};
  sa.sa_handler = [](int) {};
  sigaction(SIGUSR1, &sa, nullptr);  // no SA_RESTART: the futex call fails with EINTR
  Mutex<int> m(0);
  Condvar cv;
  std::atomic<bool> done{false};
  pthread_t self = pthread_self();
  struct Arg {
    pthread_t target;
    std::atomic<bool>* done;
  } arg{self, &done};
  pthread_t pest;
  pthread_create(
      &pest, nullptr,
      [](void* p) -> void* {
        Arg* a = static_cast<Arg*>(p);
        while (!a->done->load()) {
          pthread_kill(a->target, SIGUSR1);
          usleep(2000);
        }
        return nullptr;
      },
      &arg);
  vesk::u64 start = vstd::sync::detail::monotonic_nanos();
  // One timed wait: an interrupted futex call must neither return early as a
  // wake-up nor start the time-out again.
  auto [g, r] = cv.wait_timeout(m.lock().unwrap(), Duration::from_millis(60)).unwrap();
  vesk::u64 spent = vstd::sync::detail::monotonic_nanos() - start;
  done.store(true);
  pthread_join(pest, nullptr);
  CHECK(r.timed_out());
  CHECK(spent >= 60'000'000u);
}
