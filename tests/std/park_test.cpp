#include <atomic>

#include "sync_threads.hpp"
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
