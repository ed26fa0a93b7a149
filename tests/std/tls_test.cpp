#include <atomic>

#include "sync_threads.hpp"
#include "vesk/std/thread/local.hpp"

namespace vstd = vesk::std;
using vesk::core::str;
using vstd::thread::AccessError;

namespace {

// What the destructors did, in order, per test run. Threads that end
// together add at the same time: each takes its own slot.
struct Log {
  char events[64];
  int len;
  void add(char c) { events[__atomic_fetch_add(&len, 1, __ATOMIC_RELAXED)] = c; }
  str text() const { return str::from_utf8_unchecked(events, vesk::usize(len)); }
};
Log g_log;

struct Noisy {
  char tag;
  ~Noisy() { g_log.add(tag); }
};

VESK_THREAD_LOCAL(Noisy, A, Noisy{'a'});
VESK_THREAD_LOCAL(Noisy, B, Noisy{'b'});
VESK_THREAD_LOCAL(Noisy, C, Noisy{'c'});
VESK_THREAD_LOCAL(Noisy, D, Noisy{'d'});
VESK_THREAD_LOCAL(Noisy, E, Noisy{'e'});
VESK_THREAD_LOCAL(Noisy, F, Noisy{'f'});
VESK_THREAD_LOCAL(long, PLAIN, 5L);

// Its destructor reaches a key that the thread never used before.
struct Reviver {
  ~Reviver() {
    g_log.add('r');
    C.with([](Noisy&) { g_log.add('+'); });
  }
};
VESK_THREAD_LOCAL(Reviver, REVIVER, Reviver{});

// Its destructor tries its own key.
struct SelfCheck {
  ~SelfCheck();
};
VESK_THREAD_LOCAL(SelfCheck, SELF, SelfCheck{});

// Built from A's value and reaching A again when destroyed.
struct User {
  ~User() {
    auto r = A.try_with([](Noisy& n) { return n.tag; });
    g_log.add(r.is_ok() ? 'u' : '!');
  }
};
User make_user() {
  A.with([](Noisy&) {});
  return User{};
}
VESK_THREAD_LOCAL(User, USER, make_user());

struct Late {
  ~Late() { A.with([](Noisy&) {}); }
};
VESK_THREAD_LOCAL(Late, LATE, Late{});

struct BadDrop {
  ~BadDrop() noexcept(false) { vesk::core::panicking::panic("key destructor failed"); }
};
VESK_THREAD_LOCAL(BadDrop, BAD, BadDrop{});
SelfCheck::~SelfCheck() {
  auto r = SELF.try_with([](SelfCheck&) { return 1; });
  g_log.add(r.is_err() ? 'x' : '!');
}

}  // namespace

// Values are destroyed at thread exit in order of registration.
VESK_TEST(destroyed_in_order_of_registration) {
  g_log.len = 0;
  sync_test::run_threads(1, [](int) {
    A.with([](Noisy&) {});
    C.with([](Noisy&) {});
    B.with([](Noisy&) {});
    A.with([](Noisy&) {});  // already registered: no second destruction
  });
  CHECK(g_log.text() == str("acb"));
}

// More registrations than the thread's list holds in place: the list grows
// and keeps the order.
VESK_TEST(many_values_destroyed_in_order_of_registration) {
  g_log.len = 0;
  sync_test::run_threads(1, [](int) {
    for (auto* key : {&F, &A, &E, &B, &D, &C}) key->with([](Noisy&) {});
  });
  CHECK(g_log.text() == str("faebdc"));
}

// A value whose initialiser uses another key registers first (a key
// registers before it builds its value), so it is destroyed first, while the
// key its destructor reaches is still alive.
VESK_TEST(value_built_from_another_key_outlives_nothing_it_uses) {
  g_log.len = 0;
  sync_test::run_threads(1, [](int) { USER.with([](User&) {}); });
  CHECK(g_log.text() == str("ua"));
}

// Each thread has its own value; a type without a destructor needs no
// registration and keeps its value per thread.
VESK_TEST(values_are_per_thread) {
  std::atomic<long> sum{0};
  sync_test::run_threads(8, [&](int i) {
    PLAIN.with([&](long& v) { v += i; });
    PLAIN.with([&](long& v) { sum.fetch_add(v); });
  });
  CHECK_EQ(sum.load(), 8 * 5L + 28);
  g_log.len = 0;
  sync_test::run_threads(4, [](int) { B.with([](Noisy&) {}); });
  CHECK(g_log.text() == str("bbbb"));
}

// A destructor that touches a fresh key still gets that value destroyed
// before the thread ends.
VESK_TEST(value_registered_during_destruction_is_destroyed) {
  g_log.len = 0;
  sync_test::run_threads(1, [](int) { REVIVER.with([](Reviver&) {}); });
  CHECK(g_log.text() == str("r+c"));
}

// While its destructor runs, a key reports AccessError.
VESK_TEST(key_is_gone_during_its_destructor) {
  g_log.len = 0;
  sync_test::run_threads(1, [](int) { SELF.with([](SelfCheck&) {}); });
  CHECK(g_log.text() == str("x"));
  vesk_test::FixedSink sink;
  CHECK(sync_test::text_of<vesk::core::fmt::Display>(AccessError{}, sink) == str("already destroyed"));
  CHECK(sync_test::text_of<vesk::core::fmt::Debug>(AccessError{}, sink) == str("AccessError"));
}

// The panicking form names the error; the panic cannot leave a destructor,
// so the process aborts.
VESK_TEST(with_after_destruction_panics) {
  const auto& o = vesk_test::forked([] {
    sync_test::run_threads(1, [](int) {
      A.with([](Noisy&) {});     // registered first, destroyed first
      LATE.with([](Late&) {});  // its destructor then finds A gone
    });
  });
  CHECK(o.aborted());
  CHECK(sync_test::contains(o.stderr_text(),
                            "cannot access a Thread Local Storage value during or after destruction: AccessError"));
}

// C++ thread_local objects with destructors go through the same
// registration.
VESK_TEST(cxx_thread_local_destructors_run) {
  // One thread after another: threads that end together would interleave
  // their destructors in the log.
  g_log.len = 0;
  for (int i = 0; i < 3; ++i)
    sync_test::run_threads(1, [](int) {
      static thread_local Noisy first{'1'};
      static thread_local Noisy second{'2'};
      (void)&first;
      (void)&second;
    });
  CHECK(g_log.text() == str("212121"));
}

// A panic cannot escape a thread-local destructor: the process aborts.
VESK_TEST(panicking_destructor_aborts) {
  const auto& o = vesk_test::forked([] {
    sync_test::run_threads(1, [](int) {
      struct Bad {
        ~Bad() noexcept(false) { vesk::core::panicking::panic("destructor failed"); }
      };
      static thread_local Bad bad;
      (void)&bad;
    });
    _exit(7);  // not reached: the thread's exit aborts the process
  });
  CHECK(o.aborted());
  CHECK(sync_test::contains(o.stderr_text(), "destructor failed"));
}

// The same for a key's value: the panic is reported, then the no-unwind
// abort names why the process ends.
VESK_TEST(panicking_key_destructor_is_a_no_unwind_abort) {
  const auto& o = vesk_test::forked([] {
    sync_test::run_threads(1, [](int) { BAD.with([](BadDrop&) {}); });
    _exit(7);
  });
  CHECK(o.aborted());
  CHECK(sync_test::contains(o.stderr_text(), "key destructor failed"));
  CHECK(sync_test::contains(o.stderr_text(), "panic in a function that cannot unwind"));
  CHECK(!sync_test::contains(o.stderr_text(), "failed to initiate panic"));
}
