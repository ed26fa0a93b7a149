// Scoped threads: borrowing, waiting, panics, and the scope's counters.
#include <stdio.h>

#include <atomic>
#include <limits>

#include "sync_threads.hpp"
#include "vesk/core/macros.hpp"
#include "vesk/std/thread/mod.hpp"

namespace vstd = vesk::std;
namespace vthread = vesk::std::thread;
using vesk::usize;
using vesk::core::str;

namespace {
bool contains(str hay, str needle) { return hay.contains(needle); }
}  // namespace

// Threads of a scope borrow the caller's locals, each its own part or a
// shared atomic, and are all finished when scope returns its value.
VESK_TEST(threads_borrow_locals) {
  int slots[12] = {};
  std::atomic<int> sum{0};
  int got = vthread::scope([&](const vthread::Scope& s) {
    for (int i = 0; i < 12; ++i)
      s.spawn([&slots, &sum, i] {
        vthread::sleep_ms(i % 3);
        slots[i] = i + 1;
        sum.fetch_add(i);
      });
    // One is joined for its value; the others are left to the scope.
    auto h = s.spawn([&sum] { return 100; });
    return vesk::core::Some(std::move(h).join()).unwrap_unchecked().unwrap_unchecked();
  });
  CHECK_EQ(got, 100);
  for (int i = 0; i < 12; ++i) CHECK_EQ(slots[i], i + 1);
  CHECK_EQ(sum.load(), 66);

  // A scoped thread may spawn more threads in the same scope.
  std::atomic<int> count{0};
  vthread::scope([&](const vthread::Scope& s) {
    s.spawn([&s, &count] {
      for (int i = 0; i < 4; ++i)
        s.spawn([&count] {
          vthread::sleep_ms(5);
          count.fetch_add(1);
        });
    });
  });
  CHECK_EQ(count.load(), 4);

  // An empty scope returns at once.
  CHECK_EQ(vthread::scope([](const vthread::Scope&) { return 7; }), 7);
}

// A scoped thread that panics without being joined makes the scope panic,
// after every other thread has finished; a joined one hands its payload to
// the joiner instead, and the scope is content.
VESK_TEST(panicking_scoped_thread) {
  const auto& o = vesk_test::forked([] {
    std::atomic<int> done{0};
    auto r = vstd::panic::catch_unwind([&] {
      vthread::scope([&](const vthread::Scope& s) {
        s.spawn([] { VESK_PANIC("scoped boom"); });
        for (int i = 0; i < 3; ++i)
          s.spawn([&done] {
            vthread::sleep_ms(20);
            done.fetch_add(1);
          });
      });
    });
    CHECK(r.is_err());
    CHECK_EQ(done.load(), 3);
    str scratch;
    const str* text = vstd::panic::payload_str(r.unwrap_err_unchecked(), &scratch);
    CHECK(text != nullptr && *text == str("a scoped thread panicked"));

    // Joined: no panic of the scope.
    bool joined_err = vthread::scope([](const vthread::Scope& s) {
      auto h = s.spawn([] { VESK_PANIC("joined boom"); });
      return std::move(h).join().is_err();
    });
    CHECK(joined_err);
  });
  CHECK(o.exited_with(0));
  CHECK(contains(o.stderr_text(), "scoped boom"));
  CHECK(contains(o.stderr_text(), "joined boom"));
  CHECK(!contains(o.stderr_text(), "check failed"));
}

// A panic of the scope's own function waits for the threads, then goes on
// with that payload (not the scope's own panic).
VESK_TEST(panic_in_scope_function_waits_then_resumes) {
  const auto& o = vesk_test::forked([] {
    std::atomic<int> done{0};
    auto r = vstd::panic::catch_unwind([&] {
      vthread::scope([&](const vthread::Scope& s) {
        s.spawn([&done] {
          vthread::sleep_ms(30);
          done.store(1);
        });
        s.spawn([] { VESK_PANIC("also"); });
        VESK_PANIC("from the scope");
      });
    });
    CHECK(r.is_err());
    CHECK_EQ(done.load(), 1);
    str scratch;
    const str* text = vstd::panic::payload_str(r.unwrap_err_unchecked(), &scratch);
    CHECK(text != nullptr && *text == str("from the scope"));
  });
  CHECK(o.exited_with(0));
  CHECK(!contains(o.stderr_text(), "check failed"));
}

// The counters: an increment past the largest signed word is undone and
// panics; the last decrement wakes the scope's thread; a panicked flag
// sticks.
VESK_TEST(scope_data_counters) {
  using vthread::scoped::ScopeData;
  const auto& o = vesk_test::forked([] {
    ScopeData d(vthread::current());
    usize top = usize(std::numeric_limits<vesk::isize>::max());
    d.num_running_threads.store(top);
    d.increment_num_running_threads();  // reaches top + 1: still allowed
    CHECK_EQ(d.num_running_threads.load(), top + 1);
    auto r = vstd::panic::catch_unwind([&] { d.increment_num_running_threads(); });
    CHECK(r.is_err());
    CHECK_EQ(d.num_running_threads.load(), top + 1);
    str scratch;
    const str* text = vstd::panic::payload_str(r.unwrap_err_unchecked(), &scratch);
    CHECK(text != nullptr && *text == str("too many running threads in thread scope"));
  });
  CHECK(o.exited_with(0));
  CHECK(!contains(o.stderr_text(), "check failed"));

  // The same refusal through spawn_scoped: the count is left as it was (not
  // counted down a second time for the thread that never started), and the
  // function does not run.
  const auto& s = vesk_test::forked([] {
    usize full = usize(std::numeric_limits<vesk::isize>::max()) + 1;
    std::atomic<int> ran{0};
    vthread::scope([&](const vthread::Scope& sc) {
      sc.data()->num_running_threads.store(full);
      auto r = vstd::panic::catch_unwind([&] { (void)sc.spawn([&ran] { ran.store(1); }); });
      CHECK(r.is_err());
      CHECK_EQ(sc.data()->num_running_threads.load(), full);
      sc.data()->num_running_threads.store(0);  // lets the scope end
    });
    CHECK_EQ(ran.load(), 0);
  });
  CHECK(s.exited_with(0));
  CHECK(contains(s.stderr_text(), "too many running threads in thread scope"));
  CHECK(!contains(s.stderr_text(), "check failed"));

  ScopeData d(vthread::current());
  d.increment_num_running_threads();
  d.increment_num_running_threads();
  d.decrement_num_running_threads(false);
  CHECK(!d.a_thread_panicked.load());
  d.decrement_num_running_threads(true);  // the last: leaves a wake-up token
  CHECK(d.a_thread_panicked.load());
  CHECK_EQ(d.num_running_threads.load(), usize(0));
  vthread::park();  // returns at once with that token
}

// Scope { num_running_threads, a_thread_panicked, main_thread, .. }
VESK_TEST(scope_debug) {
  vesk_test::FixedSink sink;
  std::atomic<bool> go{false};  // outlives the scope: its threads borrow it
  vthread::scope([&](const vthread::Scope& s) {
    vthread::Thread me = vthread::current();
    char want[256];
    snprintf(want, sizeof want,
             "Scope { num_running_threads: 0, a_thread_panicked: false, main_thread: Thread { id: ThreadId(%llu), "
             "name: None, .. }, .. }",
             (unsigned long long)me.id().as_u64());
    CHECK_EQ(sync_test::text_of<vesk::core::fmt::Debug>(s, sink), str::from_c_unchecked(want));
    auto h = s.spawn([&go] {
      while (!go.load()) vthread::yield_now();
    });
    CHECK(sync_test::text_of<vesk::core::fmt::Debug>(s, sink).starts_with("Scope { num_running_threads: 1, "));
    CHECK_EQ(sync_test::text_of<vesk::core::fmt::Debug>(h, sink), str("ScopedJoinHandle { .. }"));
    go.store(true);
  });
}
