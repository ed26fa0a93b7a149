#include "sync_threads.hpp"
#include "vesk/std/sys_common/remutex.hpp"
#include "vesk/std/panic.hpp"
#include "vesk/std/sync/mutex.hpp"

namespace vstd = vesk::std;
using vesk::core::str;
using vstd::sync::Mutex;
using vstd::sync::MutexGuard;

namespace {
constinit Mutex<long> GLOBAL_COUNTER{0};
}

// Every thread count from 2 to 16 increments one counter; nothing is lost.
VESK_TEST(counter_is_exact_for_2_to_16_threads) {
  const long per_thread = sync_test::under_valgrind() ? 500 : 20000;
  for (int n : {2, 3, 4, 8, 16}) {
    Mutex<long> m(0);
    long plain = 0;  // guarded by m too: torn updates would show
    sync_test::run_threads(n, [&](int) {
      for (long i = 0; i < per_thread; ++i) {
        auto g = m.lock().unwrap();
        *g += 1;
        ++plain;
      }
    });
    CHECK_EQ(*m.lock().unwrap(), n * per_thread);
    CHECK_EQ(plain, n * per_thread);
    CHECK(!m.is_poisoned());
  }
}

// A constinit global, reached from many threads with try_lock and lock.
VESK_TEST(global_mutex_with_try_lock) {
  const long per_thread = sync_test::under_valgrind() ? 300 : 10000;
  sync_test::run_threads(8, [&](int i) {
    for (long k = 0; k < per_thread; ++k) {
      if (i % 2 == 0) {
        for (;;) {
          auto r = GLOBAL_COUNTER.try_lock();
          if (r.is_ok()) {
            *r.unwrap_unchecked() += 1;
            break;
          }
          CHECK(r.unwrap_err_unchecked().is_would_block());
        }
      } else {
        *GLOBAL_COUNTER.lock().unwrap() += 1;
      }
    }
  });
  CHECK_EQ(*GLOBAL_COUNTER.lock().unwrap(), 8 * per_thread);
}

VESK_TEST(try_lock_would_block_while_held) {
  Mutex<int> m(7);
  auto g = m.lock().unwrap();
  auto r = m.try_lock();
  CHECK(r.is_err());
  CHECK(r.unwrap_err_unchecked().is_would_block());
  vesk_test::FixedSink sink;
  CHECK(sync_test::text_of<vesk::core::fmt::Display>(r.unwrap_err_unchecked(), sink) ==
        str("try_lock failed because the operation would block"));
  CHECK(sync_test::text_of<vesk::core::fmt::Debug>(m, sink) == str("Mutex { data: <locked>, poisoned: false, .. }"));
}

// A panic while the guard is held poisons the mutex; the data stays
// reachable through the PoisonError, and clear_poison lifts it.
VESK_TEST(panic_while_locked_poisons) {
  Mutex<int> m(1);
  auto caught = vstd::panic::catch_unwind([&] {
    auto g = m.lock().unwrap();
    *g = 2;
    vesk::core::panicking::panic("boom");
  });
  CHECK(caught.is_err());
  CHECK(m.is_poisoned());
  auto r = m.lock();
  CHECK(r.is_err());
  vesk_test::FixedSink sink;
  CHECK(sync_test::text_of<vesk::core::fmt::Display>(r.unwrap_err_unchecked(), sink) ==
        str("poisoned lock: another task failed inside"));
  CHECK(sync_test::text_of<vesk::core::fmt::Debug>(r.unwrap_err_unchecked(), sink) == str("PoisonError { .. }"));
  {
    MutexGuard<int> g = std::move(r.unwrap_err_unchecked()).into_inner();
    CHECK_EQ(*g, 2);
  }
  auto t = m.try_lock();
  CHECK(t.is_err() && t.unwrap_err_unchecked().is_poisoned());
  CHECK(sync_test::text_of<vesk::core::fmt::Display>(t.unwrap_err_unchecked(), sink) ==
        str("poisoned lock: another task failed inside"));
  t = vesk::core::Err(vstd::sync::TryLockError<MutexGuard<int>>::would_block());  // release the guard
  CHECK(sync_test::text_of<vesk::core::fmt::Debug>(m, sink) == str("Mutex { data: 2, poisoned: true, .. }"));
  m.clear_poison();
  CHECK(m.lock().is_ok());
}

// Locking and unlocking during unwinding (in a destructor) is not a reason
// to poison: the thread was already panicking when it locked.
VESK_TEST(lock_taken_while_unwinding_does_not_poison) {
  Mutex<int> m(0);
  struct LocksOnUnwind {
    Mutex<int>* m;
    ~LocksOnUnwind() {
      CHECK(vstd::thread::panicking());
      *m->lock().unwrap() += 1;
    }
  };
  auto caught = vstd::panic::catch_unwind([&] {
    LocksOnUnwind l{&m};
    vesk::core::panicking::panic("boom");
  });
  CHECK(caught.is_err());
  CHECK(!m.is_poisoned());
  CHECK_EQ(*m.lock().unwrap(), 1);
}

// An unwrap of a poisoned lock panics with the unwrap form.
VESK_TEST(unwrap_of_poisoned_lock_panics) {
  const auto& o = vesk_test::forked([] {
    Mutex<int> m(0);
    (void)vstd::panic::catch_unwind([&] {
      auto g = m.lock().unwrap();
      vesk::core::panicking::panic("first");
    });
    (void)m.lock().unwrap();
  });
  CHECK(o.exited_with(101) || o.aborted() || !o.exited);
  CHECK(sync_test::contains(o.stderr_text(), "called `Result::unwrap()` on an `Err` value: PoisonError { .. }"));
}

VESK_TEST(into_inner_and_get_mut) {
  Mutex<int> m(5);
  *m.get_mut().unwrap() += 1;
  CHECK_EQ(std::move(m).into_inner().unwrap(), 6);
}

// The re-entrant mutex: the owner nests, other threads are kept out; all
// increments happen under nested guards of each thread.
VESK_TEST(reentrant_mutex_nests_and_excludes) {
  struct Counter {
    mutable long n;
  };
  vstd::sys_common::ReentrantMutex<Counter> m(Counter{0});
  const long per_thread = sync_test::under_valgrind() ? 300 : 10000;
  sync_test::run_threads(8, [&](int) {
    for (long i = 0; i < per_thread; ++i) {
      auto outer = m.lock();
      auto inner = m.lock();
      CHECK_EQ(m.lock_count(), 2u);
      inner->n += 1;
      CHECK(m.try_lock().is_some());
    }
  });
  CHECK_EQ(m.lock()->n, 8 * per_thread);
  // Held by this thread: another thread's try_lock fails.
  auto g = m.lock();
  bool other_got_it = true;
  sync_test::run_threads(1, [&](int) { other_got_it = m.try_lock().is_some(); });
  CHECK(!other_got_it);
}

// The owner can hold 2^32 - 1 guards at once; one more lock panics. The count
// is moved close to the limit instead of taking four billion guards.
VESK_TEST(reentrant_mutex_count_overflow_panics) {
  const auto& o = vesk_test::forked([] {
    static vstd::sys_common::ReentrantMutex<int> m(0);
    auto first = m.lock();
    m.set_lock_count_for_tests(0xFFFF'FFFEu);
    {
      auto last = m.lock();
      if (m.lock_count() != 0xFFFF'FFFFu) _exit(3);
    }
    if (m.lock_count() != 0xFFFF'FFFEu) _exit(4);
    m.set_lock_count_for_tests(0xFFFF'FFFFu);
    auto overflow = m.lock();
    _exit(5);
  });
  CHECK(!o.exited);
  CHECK(sync_test::contains(o.stderr_text(), "lock count overflow in reentrant mutex"));
}
