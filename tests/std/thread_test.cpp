#include <algorithm>
#include <atomic>

#include "sync_threads.hpp"
#include "sys_common/thread_info.hpp"
#include "vesk/std/sync/mutex.hpp"
#include "vesk/std/thread/local.hpp"
#include "vesk/std/thread/mod.hpp"

namespace vstd = vesk::std;
using vesk::core::str;
using vstd::thread::Thread;
using vstd::thread::ThreadId;

namespace {
// Its destructor asks for the current thread.
struct Late {
  ~Late() { (void)vstd::thread::current(); }
};
VESK_THREAD_LOCAL(Late, LATE, Late{});
}  // namespace

// The first identity handed out in a process is 1; the handle of a thread
// the library did not start is unnamed and stable.
VESK_TEST(first_id_is_one_and_current_is_stable) {
  Thread a = vstd::thread::current();
  CHECK_EQ(a.id().as_u64(), 1u);
  CHECK(a.name().is_none());
  CHECK(a.cname().is_none());
  Thread b = vstd::thread::current();
  CHECK(a.id() == b.id());
  CHECK(a.inner() == b.inner());
  vesk_test::FixedSink sink;
  CHECK(sync_test::text_of<vesk::core::fmt::Debug>(a, sink) == str("Thread { id: ThreadId(1), name: None, .. }"));
  CHECK(sync_test::text_of<vesk::core::fmt::Debug>(a.id(), sink) == str("ThreadId(1)"));
  CHECK(vstd::thread::current_name().is_none());
}

// Identities never repeat, across 16 threads each making handles.
VESK_TEST(ids_are_unique_across_threads) {
  constexpr int n = 16, per = 200;
  static vesk::u64 ids[n][per + 1];
  sync_test::run_threads(n, [&](int i) {
    ids[i][0] = vstd::thread::current().id().as_u64();
    for (int k = 1; k <= per; ++k) ids[i][k] = ThreadId::new_().as_u64();
  });
  static vesk::u64 all[n * (per + 1)];
  int count = 0;
  for (auto& row : ids)
    for (vesk::u64 v : row) all[count++] = v;
  std::sort(all, all + count);
  for (int k = 0; k < count; ++k) {
    CHECK(all[k] != 0);
    if (k > 0) CHECK(all[k] != all[k - 1]);
  }
}

// A record filled by the thread itself carries its name; every handle of the
// thread shares the record.
VESK_TEST(named_record) {
  sync_test::run_threads(1, [](int) {
    Thread t = Thread::new_named("worker");
    ThreadId id = t.id();
    vstd::sys_common::thread_info::set(vesk::core::None, t);
    Thread c = vstd::thread::current();
    CHECK(c.id() == id);
    CHECK(c.name().unwrap() == str("worker"));
    CHECK(vstd::thread::current_name().unwrap() == str("worker"));
    CHECK(str::from_c_unchecked(c.cname().unwrap().as_ptr()) == str("worker"));
    vesk_test::FixedSink sink;
    CHECK(sync_test::contains(sync_test::text_of<vesk::core::fmt::Debug>(c, sink), "name: Some(\"worker\"), .. }"));
  });
}

VESK_TEST(setting_the_record_twice_aborts) {
  const auto& o = vesk_test::forked([] {
    (void)vstd::thread::current();  // creates the record
    vstd::sys_common::thread_info::set(vesk::core::None, Thread::new_(vesk::core::None));
  });
  CHECK(o.aborted());
  CHECK(sync_test::contains(o.stderr_text(), "fatal runtime error: assertion failed: thread_info.is_none()"));
}

VESK_TEST(name_with_zero_byte_panics) {
  const auto& o = vesk_test::forked([] { (void)Thread::new_named(str::from_utf8_unchecked("a\0b", 3)); });
  CHECK(!o.exited);
  CHECK(sync_test::contains(o.stderr_text(), "thread name may not contain interior null bytes"));
}

// A thread-local value registered after the record is destroyed after it:
// thread::current then panics, and the panic cannot leave the destructor, so
// the process aborts.
VESK_TEST(current_after_record_destroyed_panics) {
  const auto& o = vesk_test::forked([] {
    sync_test::run_threads(1, [](int) {
      (void)vstd::thread::current();  // the record: registered first, destroyed first
      LATE.with([](Late&) {});
    });
  });
  CHECK(o.aborted());
  CHECK(sync_test::contains(
      o.stderr_text(),
      "use of std::thread::current() is not possible after the thread's local data has been destroyed"));
}
