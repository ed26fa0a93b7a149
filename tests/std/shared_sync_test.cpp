// The synchronisation types used the way they are shared: through an Arc,
// which hands out only const references, and as const globals. Every
// operation meant for sharing is callable there, and the guards still give
// write access to the value.
#include "harness.hpp"
#include "sync_threads.hpp"
#include "vesk/alloc/sync.hpp"
#include "vesk/alloc/vec.hpp"
#include "vesk/std/sync/mod.hpp"
#include "vesk/std/sys_common/remutex.hpp"
#include "vesk/std/thread/mod.hpp"

namespace vstd = vesk::std;
namespace vsync = vesk::std::sync;
using vesk::usize;
using vesk::alloc::Arc;

namespace {

// Each operation compiles on a const object (and so through an Arc).
template <class T>
concept SharedMutex = requires(const vsync::Mutex<T>& m) {
  m.lock();
  m.try_lock();
  m.clear_poison();
  { *m.lock().unwrap_unchecked() } -> ::std::same_as<T&>;
};
template <class T>
concept SharedRwLock = requires(const vsync::RwLock<T>& l) {
  l.read();
  l.try_read();
  l.try_write();
  { *l.write().unwrap_unchecked() } -> ::std::same_as<T&>;
  { *l.read().unwrap_unchecked() } -> ::std::same_as<const T&>;
};
static_assert(SharedMutex<int> && SharedRwLock<int>);
static_assert(requires(const vsync::Condvar& c, const vsync::Once& o, const vsync::OnceLock<int>& cell,
                       const vsync::Barrier& b, vsync::MutexGuard<int> g) {
  c.notify_one();
  c.notify_all();
  c.wait(::std::move(g));
  c.wait_while(::std::move(g), [](int&) { return false; });
  c.wait_timeout(::std::move(g), vesk::core::time::Duration::from_millis(1));
  o.call_once([] {});
  o.call_once_force([](vsync::OnceState&) {});
  { cell.get_or_init([] { return 1; }) } -> ::std::same_as<const int&>;
  cell.set(1);
  b.wait();
});

struct Shared {
  vsync::Mutex<vesk::alloc::Vec<usize>> arrivals;
  vsync::Condvar all_in;
  vsync::RwLock<usize> writes{0};
  vsync::Once once;
  vsync::OnceLock<usize> first;
  vsync::Barrier barrier{4};
};
usize once_runs;  // written only inside the Once


}  // namespace

// Four threads meet at the barrier (exactly one leader), run the Once once,
// race for the OnceLock (one value wins, everybody reads it), write through
// the RwLock and register under the Mutex; the main thread waits on the
// Condvar until all four arrived. Nothing of it is reached but through Arc.
VESK_TEST(threads_share_every_primitive_through_an_arc) {
  constexpr usize THREADS = 4;
  Arc<Shared> shared = Arc<Shared>::make();
  vesk::alloc::Vec<vstd::thread::JoinHandle<bool>> handles;
  for (usize i = 0; i < THREADS; ++i) {
    Arc<Shared> s = shared.clone();
    handles.push(vstd::thread::spawn([s = ::std::move(s), i]() {
      bool leader = s->barrier.wait().is_leader();
      s->once.call_once([] { once_runs += 1; });
      usize winner = s->first.get_or_init([&] { return i; });
      (void)s->first.set(100 + i);  // always refused: the cell is full
      *s->writes.write().unwrap() += 1;
      auto g = s->arrivals.lock().unwrap();
      g->push(winner);
      s->all_in.notify_all();
      return leader;
    }));
  }
  const Shared& view = *shared;
  {
    auto g = view.all_in.wait_while(view.arrivals.lock().unwrap(), [&](auto& v) { return v.len() < THREADS; })
                 .unwrap();
    // Every thread saw the same winner.
    for (usize w : g->as_slice()) CHECK_EQ(w, g->as_slice()[0]);
    CHECK(g->as_slice()[0] < THREADS);
  }
  usize leaders = 0;
  while (handles.len() > 0) {
    auto r = handles.pop().unwrap().join();
    CHECK(r.is_ok());
    if (r.is_ok() && r.unwrap_unchecked()) ++leaders;
  }
  CHECK_EQ(leaders, usize(1));
  CHECK_EQ(once_runs, usize(1));
  CHECK_EQ(*view.writes.read().unwrap(), THREADS);
  CHECK(view.once.is_completed());
}

// A const global lock is writable memory (its state is mutable), so locking
// it and writing through the guard works.
VESK_TEST(const_global_lock) {
  static const vsync::Mutex<int> counter{0};
  static const vsync::RwLock<int> table{0};
  sync_test::run_threads(4, [](int) {
    for (int k = 0; k < 100; ++k) {
      *counter.lock().unwrap() += 1;
      *table.write().unwrap() += 1;
    }
  });
  CHECK_EQ(*counter.lock().unwrap(), 400);
  CHECK_EQ(*table.read().unwrap(), 400);
  auto held = counter.try_lock();
  CHECK(held.is_ok());
  CHECK(counter.try_lock().is_err());
}

// The re-entrant mutex of the standard streams locks through a const
// reference too, and nests on one thread.
VESK_TEST(reentrant_mutex_through_const) {
  static const vesk::std::sys_common::ReentrantMutex<int> streams{7};
  auto outer = streams.lock();
  auto inner = streams.try_lock();
  CHECK(inner.is_some());
  CHECK_EQ(*outer + **inner.as_ptr(), 14);
  CHECK_EQ(streams.lock_count(), vesk::u32(2));
}
