/*
 * Exercises Once, OnceLock and Barrier with racing threads and with initialisers that panic.
 * Threads are started through sync_test::run_threads and record what they see in atomics, which
 * are checked after it returns. Panics are caught in place where the test goes on with the same
 * object, and a call expected to bring the process down runs in a forked child.
 */
#include <atomic>

#include "sync_threads.hpp"
#include "vesk/std/panic.hpp"
#include "vesk/std/sync/barrier.hpp"
#include "vesk/std/sync/once.hpp"
#include "vesk/std/sync/once_lock.hpp"

namespace vstd = vesk::std;
using vesk::core::str;
using vstd::sync::Barrier;
using vstd::sync::Once;
using vstd::sync::OnceLock;
using vstd::sync::OnceState;

namespace {
// constinit requires constant initialisation, so the build fails if Once cannot be constructed at
// compile time.
constinit Once G_ONCE;
constinit std::atomic<int> G_RUNS{0};
}  // namespace

// 16 threads race on one Once, repeatedly: exactly one initialiser runs, and
// every caller returns only after it has finished.
VESK_TEST(racing_threads_run_one_initialiser) {
  const int rounds = sync_test::under_valgrind() ? 3 : 50;
  for (int round = 0; round < rounds; ++round) {
    Once once;
    std::atomic<int> runs{0};
    std::atomic<int> saw_unfinished{0};
    // A plain int on purpose: only the Once orders the write of 42 before the reads in the other
    // threads.
    int value = 0;
    sync_test::run_threads(16, [&](int) {
      once.call_once([&] {
        runs.fetch_add(1);
        // Yielding between the count and the write widens the window in which a caller released
        // too early would see 0.
        sched_yield();
        value = 42;
      });
      if (value != 42) saw_unfinished.fetch_add(1);
      CHECK(once.is_completed());
    });
    CHECK_EQ(runs.load(), 1);
    CHECK_EQ(saw_unfinished.load(), 0);
  }
  sync_test::run_threads(8, [&](int) { G_ONCE.call_once([] { G_RUNS.fetch_add(1); }); });
  CHECK_EQ(G_RUNS.load(), 1);
}

// A panicking initialiser poisons; call_once then panics, call_once_force
// runs with the poisoned state and completes the Once.
VESK_TEST(poisoned_once) {
  Once once;
  auto c = vstd::panic::catch_unwind([&] { once.call_once([] { vesk::core::panicking::panic("init failed"); }); });
  CHECK(c.is_err());
  CHECK(!once.is_completed());
  // The child works on its own copy, so the parent's Once is still poisoned for the forced call
  // below.
  const auto& o = vesk_test::forked([&] { once.call_once([] {}); });
  CHECK(!o.exited);
  CHECK(sync_test::contains(o.stderr_text(), "Once instance has previously been poisoned"));
  bool saw_poisoned = false;
  vesk_test::FixedSink sink;
  bool debug_ok = false;
  once.call_once_force([&](OnceState& s) {
    saw_poisoned = s.is_poisoned();
    debug_ok = sync_test::text_of<vesk::core::fmt::Debug>(s, sink) == str("OnceState { poisoned: true }");
  });
  CHECK(saw_poisoned);
  CHECK(debug_ok);
  CHECK(once.is_completed());
  // The Once is complete by now, so neither kind of call runs its closure and runs stays 0.
  int runs = 0;
  once.call_once_force([&](OnceState&) { ++runs; });
  once.call_once([&] { ++runs; });
  CHECK_EQ(runs, 0);
  CHECK(sync_test::text_of<vesk::core::fmt::Debug>(once, sink) == str("Once { .. }"));
}

// Waiters queued behind a panicking initialiser are released, and one of
// them (through call_once_force) completes the Once.
VESK_TEST(waiters_released_after_panicking_initialiser) {
  Once once;
  std::atomic<int> started{0};
  std::atomic<int> forced{0};
  sync_test::run_threads(6, [&](int i) {
    if (i == 0) {
      auto c = vstd::panic::catch_unwind([&] {
        once.call_once([&] {
          // Thread 0 sets 1 and the other five add one each, so its wait ends at 6. They hold back
          // until they see the 1; an earlier increment would be overwritten by this store and the
          // wait would not end.
          started.store(1);
          while (started.load() < 6) sched_yield();  // the others queue up
          vesk::core::panicking::panic("first initialiser fails");
        });
      });
      CHECK(c.is_err());
      return;
    }
    while (started.load() == 0) sched_yield();
    started.fetch_add(1);
    once.call_once_force([&](OnceState& s) {
      CHECK(s.is_poisoned());
      forced.fetch_add(1);
    });
  });
  CHECK_EQ(forced.load(), 1);
  CHECK(once.is_completed());
}

VESK_TEST(once_lock_initialises_once) {
  OnceLock<long> cell;
  CHECK(cell.get() == nullptr);
  std::atomic<int> runs{0};
  // The winner stores 100 plus its index, so any value from 100 to 111 is valid.
  sync_test::run_threads(12, [&](int i) {
    long& v = cell.get_or_init([&] {
      runs.fetch_add(1);
      return 100L + i;
    });
    CHECK(v >= 100 && v < 112);
  });
  CHECK_EQ(runs.load(), 1);
  CHECK(cell.get() != nullptr);
  CHECK(cell.set(5).is_err());
  // A panicking initialiser leaves the cell empty; the next access retries.
  OnceLock<int> retry;
  auto c = vstd::panic::catch_unwind([&] { retry.get_or_init([]() -> int { vesk::core::panicking::panic("no"); }); });
  CHECK(c.is_err());
  CHECK(retry.get() == nullptr);
  // Unlike a poisoned Once, the cell needs no forced call to try again.
  CHECK_EQ(retry.get_or_init([] { return 7; }), 7);
  CHECK(retry.set(8).is_err());
  // take moves the value out and empties the cell, which is why the next set succeeds.
  CHECK_EQ(retry.take().unwrap(), 7);
  CHECK(retry.set(9).is_ok());
  CHECK_EQ(*retry.get(), 9);
}

// One leader per generation, release at the n-th arrival, reusable.
VESK_TEST(barrier_generations) {
  const int rounds = sync_test::under_valgrind() ? 10 : 200;
  for (int n : {2, 5, 16}) {
    Barrier b(n);
    std::atomic<int> leaders{0};
    std::atomic<int> arrived{0};
    std::atomic<int> early{0};
    sync_test::run_threads(n, [&](int) {
      for (int r = 0; r < rounds; ++r) {
        // Counted before waiting, so after round r at least (r + 1) * n arrivals are visible: 15
        // for n = 5 and r = 2. Faster threads may have added more, hence a lower bound only.
        arrived.fetch_add(1);
        if (b.wait().is_leader()) leaders.fetch_add(1);
        // Nobody leaves round r before all n arrived in it.
        if (arrived.load() < (r + 1) * n) early.fetch_add(1);
      }
    });
    CHECK_EQ(leaders.load(), rounds);
    CHECK_EQ(early.load(), 0);
  }
  // A barrier for 0 threads acts like one for 1: the first arrival passes at once as leader.
  Barrier single(1), none(0);
  CHECK(single.wait().is_leader());
  CHECK(none.wait().is_leader());
  vesk_test::FixedSink sink;
  CHECK(sync_test::text_of<vesk::core::fmt::Debug>(single, sink) == str("Barrier { .. }"));
  CHECK(sync_test::text_of<vesk::core::fmt::Debug>(single.wait(), sink) ==
        str("BarrierWaitResult { is_leader: true }"));
}
