#include <atomic>

#include "sync_threads.hpp"
#include "vesk/std/sync/condvar.hpp"
#include "vesk/std/thread/mod.hpp"

namespace vstd = vesk::std;
using vstd::thread::Thread;

// A token given before the park is consumed by it: park returns at once.
VESK_TEST(unpark_before_park_returns_at_once) {
  Thread me = vstd::thread::current();
  me.unpark();
  vstd::thread::park();
}

// Two unparks leave one token: the first park returns at once, the second
// sleeps until another thread unparks again.
VESK_TEST(double_unpark_leaves_one_token) {
  struct Shared {
    Thread main;
    std::atomic<int> stage;
  } shared{vstd::thread::current(), {0}};
  shared.main.unpark();
  shared.main.unpark();
  vstd::thread::park();
  pthread_t helper;
  pthread_create(
      &helper, nullptr,
      [](void* p) -> void* {
        Shared* s = static_cast<Shared*>(p);
        while (s->stage.load() == 0) sched_yield();
        for (int i = 0; i < 200; ++i) sched_yield();  // time for a wrong second token to show
        s->stage.store(2);
        s->main.unpark();
        return nullptr;
      },
      &shared);
  shared.stage.store(1);
  vstd::thread::park();
  CHECK_EQ(shared.stage.load(), 2);
  pthread_join(helper, nullptr);
}

// A hand-over chain: each of 8 threads parks until its predecessor unparks
// it; the tokens move round the ring an exact number of times.
VESK_TEST(park_ring_exact_hand_overs) {
  const int laps = sync_test::under_valgrind() ? 50 : 2000;
  constexpr int n = 8;
  vesk::core::Option<Thread> handles[n];
  std::atomic<int> ready{0};
  std::atomic<long> turn{0};
  sync_test::run_threads(n, [&](int i) {
    handles[i].emplace(vstd::thread::current());
    ready.fetch_add(1);
    while (ready.load() < n) sched_yield();
    for (int lap = 0; lap < laps; ++lap) {
      long mine = long(lap) * n + i;
      while (turn.load(std::memory_order_acquire) != mine) vstd::thread::park();  // spurious-safe
      turn.store(mine + 1, std::memory_order_release);
      handles[(i + 1) % n].unwrap_unchecked().unpark();
    }
  });
  CHECK_EQ(turn.load(), long(laps) * n);
}

using vesk::core::time::Duration;

// A timed park without a token times out and leaves the parker empty: a later
// token is then the only one.
VESK_TEST(park_timeout_times_out_and_leaves_parker_empty) {
  Thread me = vstd::thread::current();
  vesk::u64 start = vstd::sync::detail::monotonic_nanos();
  vstd::thread::park_timeout(Duration::from_millis(10));
  vstd::thread::park_timeout_ms(5);
  CHECK(vstd::sync::detail::monotonic_nanos() - start >= 15'000'000u);
  me.unpark();
  vstd::thread::park_timeout(Duration::from_secs(1000));  // consumes the token at once
  start = vstd::sync::detail::monotonic_nanos();
  vstd::thread::park_timeout(Duration::from_millis(5));  // no token left
  CHECK(vstd::sync::detail::monotonic_nanos() - start >= 5'000'000u);
}

// Unparks that race with timed parks are never lost: every round either the
// park saw the token or the final swap consumed it, so the counts add up.
VESK_TEST(unpark_during_timed_park_is_consumed) {
  const int rounds = sync_test::under_valgrind() ? 50 : 2000;
  struct Shared {
    Thread parker;
    std::atomic<int> sent;
  } shared{vstd::thread::current(), {0}};
  pthread_t helper;
  pthread_create(
      &helper, nullptr,
      [](void* p) -> void* {
        Shared* s = static_cast<Shared*>(p);
        for (;;) {
          int k = s->sent.load();
          if (k < 0) return nullptr;
          if (k % 2 == 1) {
            s->parker.unpark();
            s->sent.store(k + 1);
          }
          sched_yield();
        }
      },
      &shared);
  for (int k = 0; k < rounds; ++k) {
    shared.sent.store(2 * k + 1);  // ask for one token
    while (shared.sent.load() != 2 * k + 2) vstd::thread::park_timeout(Duration::from_micros(50));
  }
  shared.sent.store(-1);
  pthread_join(helper, nullptr);
  // At most one token can be left from the last round: a park returns at
  // once, the next one times out.
  vstd::thread::park_timeout(Duration::ZERO);
  vesk::u64 start = vstd::sync::detail::monotonic_nanos();
  vstd::thread::park_timeout(Duration::from_millis(10));
  CHECK(vstd::sync::detail::monotonic_nanos() - start >= 10'000'000u);
}
