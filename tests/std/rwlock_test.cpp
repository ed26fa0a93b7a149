#include <sched.h>

#include <atomic>

#include "sync_threads.hpp"
#include "vesk/std/panic.hpp"
#include "vesk/std/sync/rwlock.hpp"

namespace vstd = vesk::std;
using vesk::core::str;
using vstd::sync::RwLock;

namespace {
constinit RwLock<long> GLOBAL{0};
}

// Mixed readers and writers on 2..16 threads: writers increment two fields
// together, readers must never see them differ; the final count is exact.
VESK_TEST(readers_and_writers_exact_count) {
  const long per_thread = sync_test::under_valgrind() ? 300 : 10000;
  struct Pair {
    long a, b;
  };
  for (int n : {2, 4, 8, 16}) {
    RwLock<Pair> l(Pair{0, 0});
    std::atomic<long> torn{0};
    sync_test::run_threads(n, [&](int i) {
      for (long k = 0; k < per_thread; ++k) {
        if ((i + k) % 4 == 0) {
          auto g = l.write().unwrap();
          g->a += 1;
          g->b += 1;
        } else {
          auto g = l.read().unwrap();
          if (g->a != g->b) torn.fetch_add(1);
        }
      }
    });
    long writes = 0;
    for (int i = 0; i < n; ++i)
      for (long k = 0; k < per_thread; ++k) writes += (i + k) % 4 == 0;
    auto g = l.read().unwrap();
    CHECK_EQ(g->a, writes);
    CHECK_EQ(g->b, writes);
    CHECK_EQ(torn.load(), 0L);
  }
}

VESK_TEST(global_rwlock_write_count) {
  const long per_thread = sync_test::under_valgrind() ? 300 : 10000;
  sync_test::run_threads(8, [&](int) {
    for (long k = 0; k < per_thread; ++k) *GLOBAL.write().unwrap() += 1;
  });
  CHECK_EQ(*GLOBAL.read().unwrap(), 8 * per_thread);
}

// A writer that waits keeps new readers out, and gets the lock while
// readers keep coming: 4 readers overlap their read locks without pause,
// and the writer still completes all its writes.
VESK_TEST(waiting_writer_is_not_starved) {
  RwLock<long> l(0);
  std::atomic<bool> writer_done{false};
  std::atomic<long> reads{0};
  const long writes = sync_test::under_valgrind() ? 20 : 500;
  sync_test::run_threads(5, [&](int i) {
    if (i == 0) {
      for (long k = 0; k < writes; ++k) *l.write().unwrap() += 1;
      writer_done.store(true);
      return;
    }
    while (!writer_done.load()) {
      auto g = l.read().unwrap();
      reads.fetch_add(1);
      sched_yield();  // hold the read lock across a reschedule: readers overlap
    }
  });
  CHECK_EQ(*l.read().unwrap(), writes);
}

// With a reader inside and a writer queued, try_read fails although only a
// reader holds the lock; when the reader leaves, the writer gets in.
VESK_TEST(queued_writer_blocks_new_readers) {
  RwLock<int> l(0);
  std::atomic<int> stage{0};
  sync_test::run_threads(2, [&](int i) {
    if (i == 0) {
      while (stage.load() != 1) sched_yield();
      auto w = l.write().unwrap();  // queues behind the reader
      *w = 1;
      return;
    }
    {
      auto first = l.read().unwrap();
      stage.store(1);
      // Once the writer has set its waiting bit, new readers are refused.
      for (;;) {
        auto r = l.try_read();
        if (r.is_err()) {
          CHECK(r.unwrap_err_unchecked().is_would_block());
          break;
        }
        sched_yield();
      }
      CHECK(l.try_write().is_err());
    }
  });
  CHECK_EQ(*l.read().unwrap(), 1);
}

VESK_TEST(try_forms_and_debug) {
  RwLock<int> l(3);
  vesk_test::FixedSink sink;
  {
    auto r1 = l.read().unwrap();
    auto r2 = l.try_read();
    CHECK(r2.is_ok());
    CHECK(l.try_write().is_err());
    CHECK(sync_test::text_of<vesk::core::fmt::Debug>(l, sink) == str("RwLock { data: 3, poisoned: false, .. }"));
  }
  {
    auto w = l.try_write();
    CHECK(w.is_ok());
    CHECK(l.try_read().is_err());
    CHECK(sync_test::text_of<vesk::core::fmt::Debug>(l, sink) == str("RwLock { data: <locked>, poisoned: false, .. }"));
  }
  CHECK(l.try_write().is_ok());
}

// A write guard dropped by a panic poisons; a read guard never does.
VESK_TEST(only_write_guards_poison) {
  RwLock<int> l(0);
  auto c1 = vstd::panic::catch_unwind([&] {
    auto g = l.read().unwrap();
    vesk::core::panicking::panic("reader");
  });
  CHECK(c1.is_err());
  CHECK(!l.is_poisoned());
  auto c2 = vstd::panic::catch_unwind([&] {
    auto g = l.write().unwrap();
    *g = 9;
    vesk::core::panicking::panic("writer");
  });
  CHECK(c2.is_err());
  CHECK(l.is_poisoned());
  {
    auto r = l.read();
    CHECK(r.is_err());
    CHECK_EQ(*r.unwrap_err_unchecked().get_ref(), 9);
  }
  CHECK(l.write().is_err());
  CHECK(l.try_read().unwrap_err_unchecked().is_poisoned());
}

// At the largest reader count, try_read refuses and read panics.
VESK_TEST(reader_limit) {
  namespace raw = vstd::sys::unix::locks::futex_rwlock;
  raw::RwLock l;
  l.state_.store(raw::MAX_READERS - 1);
  CHECK(l.try_read());  // the last reader that fits
  CHECK_EQ(l.state_.load(), raw::MAX_READERS);
  CHECK(!l.try_read());
  CHECK(!l.try_write());
  const auto& o = vesk_test::forked([&] { l.read(); });
  CHECK(!o.exited);
  CHECK(sync_test::contains(o.stderr_text(), "too many active read locks on RwLock"));
  l.read_unlock();
  CHECK(l.try_read());
}
