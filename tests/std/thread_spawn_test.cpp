// Spawning, joining and detaching threads; the native thread's stack size,
// name and record; sleeping.
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>

#include <atomic>

#include "sync_threads.hpp"
#include "sys/unix/stack_overflow.hpp"
#include "sys/unix/thread_guard.hpp"
#include "sys_common/thread.hpp"
#include "sys_common/thread_info.hpp"
#include "vesk/alloc/string.hpp"
#include "vesk/core/macros.hpp"
#include "vesk/std/thread/mod.hpp"

namespace vstd = vesk::std;
namespace vthread = vesk::std::thread;
using vesk::usize;
using vesk::core::str;

namespace {

// A forked child that must end normally without a failed check.
void check_child_ok(const vesk_test::Outcome& o) {
  if (!o.exited_with(0) || o.err_len != 0) {
    fprintf(stderr, "child: exited=%d code=%d, stderr:\n%.*s\n", o.exited, o.code, int(o.err_len), o.err);
    CHECK(false);
  }
}

// The value of an Ok (or Some), moved out.
template <class R>
auto ok_of(R&& r) {
  if (!r.is_ok()) {
    CHECK(r.is_ok());
    abort();
  }
  return std::move(r.unwrap_unchecked());
}
template <class T>
T some_of(vesk::core::Option<T>&& o) {
  if (o.is_none()) abort();
  return std::move(o.unwrap_unchecked());
}

bool contains(str hay, str needle) { return hay.contains(needle); }

double now_secs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The calling thread's stack size as the C library reports it.
usize own_stack_size() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) abort();
  void* addr;
  size_t size;
  pthread_attr_getstack(&attr, &addr, &size);
  pthread_attr_destroy(&attr);
  return size;
}

// The kernel's name of the calling thread.
vesk::alloc::String own_comm() {
  char path[64];
  snprintf(path, sizeof path, "/proc/self/task/%ld/comm", long(syscall(SYS_gettid)));
  FILE* f = fopen(path, "r");
  if (f == nullptr) abort();
  char buf[64] = {};
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  if (n > 0 && buf[n - 1] == '\n') --n;
  return vesk::alloc::String::from(str::from_utf8_unchecked(buf, n));
}

// Counts the destructions of live (not moved-from) copies.
struct Tracked {
  std::atomic<int>* drops;
  explicit Tracked(std::atomic<int>* d) : drops(d) {}
  Tracked(Tracked&& o) noexcept : drops(o.drops) { o.drops = nullptr; }
  ~Tracked() {
    if (drops != nullptr) drops->fetch_add(1);
  }
};

}  // namespace

// join hands back the thread's value, whatever its type; a void function
// gives Unit.
VESK_TEST(join_returns_the_value) {
  auto h1 = vthread::spawn([] { return 42; });
  auto r1 = std::move(h1).join();
  CHECK(r1.is_ok());
  CHECK_EQ(r1.unwrap_unchecked(), 42);

  auto h2 = vthread::spawn([] { return vesk::alloc::String::from(str("from a thread")); });
  auto r2 = std::move(h2).join();
  CHECK(r2.is_ok());
  CHECK(r2.unwrap_unchecked().as_str() == str("from a thread"));

  std::atomic<int> ran{0};
  auto h3 = vthread::spawn([&ran] { ran.store(1); });
  auto r3 = std::move(h3).join();
  CHECK(r3.is_ok());
  CHECK_EQ(ran.load(), 1);

  // Many at once, each with its own value.
  constexpr int N = 16;
  vesk::core::Option<vthread::JoinHandle<int>> hs[N];
  for (int i = 0; i < N; ++i) hs[i] = vesk::core::Some(vthread::spawn([i] { return i * i; }));
  for (int i = 0; i < N; ++i) CHECK_EQ(ok_of(some_of(hs[i].take()).join()), i * i);
}

// A panic ends only its thread: join gives the payload, after the hook has
// reported it under the thread's name.
VESK_TEST(join_gives_the_panic_payload) {
  const auto& o = vesk_test::forked([] {
    auto h = vthread::Builder::new_().name(str("worker")).spawn([]() -> int { VESK_PANIC("boom {}", 7); });
    CHECK(h.is_ok());
    auto r = std::move(h.unwrap_unchecked()).join();
    CHECK(r.is_err());
    str scratch;
    const str* text = vstd::panic::payload_str(r.unwrap_err_unchecked(), &scratch);
    CHECK(text != nullptr && *text == str("boom 7"));
    // A static-text payload too.
    auto r2 = std::move(vthread::spawn([] { VESK_PANIC("static"); })).join();
    CHECK(r2.is_err());
    text = vstd::panic::payload_str(r2.unwrap_err_unchecked(), &scratch);
    CHECK(text != nullptr && *text == str("static"));
    CHECK(!vthread::panicking());
  });
  CHECK(o.exited_with(0));
  CHECK(contains(o.stderr_text(), "thread 'worker' panicked at "));
  CHECK(contains(o.stderr_text(), "boom 7"));
  CHECK(contains(o.stderr_text(), "thread '<unnamed>' panicked at "));
  CHECK(!contains(o.stderr_text(), "check failed"));
}

// The new thread's record: its handle (the one the spawner holds), its name
// and its stack-guard range just below its stack.
VESK_TEST(new_thread_has_its_record) {
  auto h = vthread::Builder::new_().name(str("rec")).spawn([] {
    vthread::Thread me = vthread::current();
    CHECK(me.name().is_some() && me.name().unwrap_unchecked() == str("rec"));
    CHECK(vthread::current_name().is_some() && vthread::current_name().unwrap_unchecked() == str("rec"));
    auto guard = vstd::sys_common::thread_info::stack_guard();
    CHECK(guard.is_some());
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    void* addr;
    size_t size;
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    if (guard.is_some()) {
      CHECK_EQ(guard.unwrap_unchecked().end, reinterpret_cast<usize>(addr));
      CHECK(guard.unwrap_unchecked().start < guard.unwrap_unchecked().end);
    }
    return me.id().as_u64();
  });
  CHECK(h.is_ok());
  auto handle = std::move(h.unwrap_unchecked());
  vesk::u64 id = handle.thread().id().as_u64();
  CHECK(handle.thread().name().unwrap_unchecked() == str("rec"));
  CHECK_EQ(std::move(handle).join().unwrap_unchecked(), id);
}

// The kernel keeps 15 bytes of a name; the handle keeps all of it.
VESK_TEST(name_is_cut_to_15_bytes_for_the_kernel) {
  struct Case {
    const char* name;
    const char* comm;
  } cases[] = {
      {"a", "a"},
      {"fifteen-bytes-x", "fifteen-bytes-x"},
      {"sixteen-bytes-xy", "sixteen-bytes-x"},
      {"twenty-bytes-long-xy", "twenty-bytes-lo"},
      // Bytes, not characters: the cut may fall inside one.
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
       "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3"},
  };
  for (const Case& c : cases) {
    str name = str::from_c_unchecked(c.name);
    auto h = vthread::Builder::new_().name(name).spawn([name] {
      CHECK(vthread::current().name().unwrap_unchecked() == name);
      return own_comm();
    });
    vesk::alloc::String comm = ok_of(ok_of(std::move(h)).join());
    CHECK_EQ(comm.as_str(), str::from_c_unchecked(c.comm));
  }
  // Naming the calling thread directly cuts the same way.
  sync_test::run_threads(1, [](int) {
    vstd::sys::unix::thread::Thread::set_name(vesk::core::ffi::CStr::from_ptr("0123456789abcdefghij"));
    CHECK_EQ(own_comm().as_str(), str("0123456789abcde"));
  });
}

// A zero byte in a name is a panic of the spawner, before anything starts.
VESK_TEST(name_with_zero_byte_panics_in_the_spawner) {
  const auto& o = vesk_test::forked([] {
    (void)vthread::Builder::new_().name(str::from_utf8_unchecked("a\0b", 3)).spawn([] { fprintf(stderr, "ran\n"); });
  });
  CHECK(!o.exited_with(0));
  CHECK(contains(o.stderr_text(), "thread name may not contain interior null bytes"));
  CHECK(!contains(o.stderr_text(), "ran"));
}

// Requested sizes below the C library's minimum use the minimum; others are
// given at least what was asked.
VESK_TEST(stack_size_rules) {
  const usize sizes[] = {0, 1, 2048, 5000, 16384 + 1, 1 << 20, 3 << 20};
  for (usize want : sizes) {
    auto h = vthread::Builder::new_().stack_size(want).spawn([] { return own_stack_size(); });
    CHECK(h.is_ok());
    usize got = std::move(h.unwrap_unchecked()).join().unwrap_unchecked();
    usize floor = want < 2048 ? 2048 : want;
    CHECK(got >= floor);
    CHECK(got < floor + (1 << 20));
  }
}

// A default thread has room for 1.5 MiB of frames.
VESK_TEST(default_thread_recurses_through_1_5_mib) {
  struct Deep {
    __attribute__((noinline)) static usize go(usize left) {
      volatile char pad[1024];
      pad[left % 1024] = char(left);
      if (left == 0) return pad[0];
      return go(left - 1) + pad[(left + 1) % 1024];
    }
  };
  auto r = std::move(vthread::spawn([] { return Deep::go(1536); })).join();
  CHECK(r.is_ok());
}

// "VESK_MIN_STACK" fixes the default once per process: a number is taken as
// it is (0 too, which gives the minimum), anything else gives 2 MiB.
VESK_TEST(min_stack_from_the_environment) {
  struct Case {
    const char* value;  // null: unset
    usize size;
  } cases[] = {
      {nullptr, 2 << 20}, {"65536", 65536}, {"0", 0},           {"abc", 2 << 20},
      {"", 2 << 20},      {"-1", 2 << 20},  {" 4096", 2 << 20}, {"99999999999999999999999", 2 << 20},
  };
  for (const Case& c : cases) {
    const auto& o = vesk_test::forked([&c] {
      if (c.value == nullptr)
        unsetenv("VESK_MIN_STACK");
      else
        setenv("VESK_MIN_STACK", c.value, 1);
      CHECK_EQ(vstd::sys_common::thread::min_stack(), c.size);
      // Read once: a later change has no effect.
      setenv("VESK_MIN_STACK", "12345", 1);
      CHECK_EQ(vstd::sys_common::thread::min_stack(), c.size);
      // And a default thread gets it (the minimum for 0).
      usize got = std::move(vthread::spawn([] { return own_stack_size(); })).join().unwrap_unchecked();
      usize floor = c.size < 2048 ? 2048 : c.size;
      CHECK(got >= floor && got < floor + (1 << 20));
    });
    check_child_ok(o);
  }
}

// The function object travels with the thread's result cell: whatever its
// size and alignment, the thread sees it whole and aligned, and it is
// destroyed once, before join returns, whether the handle is joined or
// dropped first.
namespace {
template <usize Align, usize Size>
struct alignas(Align) Capture {
  unsigned char bytes[Size];
  std::atomic<int>* drops;
  explicit Capture(std::atomic<int>* d) : drops(d) {
    for (usize i = 0; i < Size; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 1);
  }
  Capture(Capture&& o) noexcept : drops(o.drops) {
    __builtin_memcpy(bytes, o.bytes, Size);
    o.drops = nullptr;
  }
  ~Capture() {
    if (drops != nullptr) drops->fetch_add(1);
  }
  bool intact() const {
    if (reinterpret_cast<usize>(this) % Align != 0) return false;
    for (usize i = 0; i < Size; ++i)
      if (bytes[i] != static_cast<unsigned char>(i * 7 + 1)) return false;
    return true;
  }
};

template <usize Align, usize Size>
void check_capture() {
  std::atomic<int> drops{0};
  auto h = vthread::spawn([c = Capture<Align, Size>(&drops)] { return c.intact(); });
  CHECK(ok_of(std::move(h).join()));
  CHECK_EQ(drops.load(), 1);
  // Dropped while the thread runs, then the thread ends: it frees the cell.
  static std::atomic<int> go{0};
  go.store(0);
  std::atomic<bool> seen{false};
  {
    auto d = vthread::spawn([c = Capture<Align, Size>(&drops), &seen] {
      while (go.load() == 0) vthread::yield_now();
      seen.store(c.intact());
    });
  }
  go.store(1);
  for (int i = 0; i < 100000 && drops.load() != 2; ++i) vthread::sleep_ms(1);
  CHECK_EQ(drops.load(), 2);
  CHECK(seen.load());
  // In a scope, joined or left to the scope.
  vthread::scope([&](const vthread::Scope& s) {
    auto j = s.spawn([c = Capture<Align, Size>(&drops)] { return c.intact(); });
    s.spawn([c = Capture<Align, Size>(&drops), &seen] { seen.store(c.intact()); });
    CHECK(ok_of(std::move(j).join()));
  });
  CHECK_EQ(drops.load(), 4);
  CHECK(seen.load());
}
}  // namespace

VESK_TEST(function_object_of_any_size_and_alignment) {
  check_capture<1, 1>();
  check_capture<64, 8>();
  check_capture<256, 100>();
  check_capture<8, 64 * 1024>();
}

// When the native thread cannot be created, the function object is destroyed
// exactly once, without running, and the OS error comes back.
VESK_TEST(failed_create_destroys_the_closure_once) {
  const auto& o = vesk_test::forked([] {
    // No room for a 1 GiB stack.
    rlimit lim{usize(512) << 20, usize(512) << 20};
    CHECK_EQ(setrlimit(RLIMIT_AS, &lim), 0);
    std::atomic<int> drops{0}, ran{0};
    {
      Tracked t(&drops);
      auto h = vthread::Builder::new_().stack_size(usize(1) << 30).spawn([t = std::move(t), &ran] { ran.store(1); });
      CHECK(h.is_err());
      if (h.is_err()) CHECK(h.unwrap_err_unchecked().raw_os_error().unwrap_unchecked() == EAGAIN);
    }
    CHECK_EQ(drops.load(), 1);
    CHECK_EQ(ran.load(), 0);
    // The same through a scope: the scope does not wait for it.
    vthread::scope([&](const vthread::Scope& s) {
      Tracked t(&drops);
      auto h = vthread::Builder::new_().stack_size(usize(1) << 30).spawn_scoped(s, [t = std::move(t), &ran] {
        ran.store(1);
      });
      CHECK(h.is_err());
    });
    CHECK_EQ(drops.load(), 2);
    CHECK_EQ(ran.load(), 0);
  });
  check_child_ok(o);

  // thread::spawn turns the error into its panic.
  const auto& p = vesk_test::forked([] {
    rlimit lim{usize(512) << 20, usize(512) << 20};
    setrlimit(RLIMIT_AS, &lim);
    setenv("VESK_MIN_STACK", "1073741824", 1);
    (void)vthread::spawn([] {});
  });
  CHECK(!p.exited_with(0));
  CHECK(contains(p.stderr_text(), "failed to spawn thread: Os { code: 11, kind: WouldBlock"));
}

// A size the C library refuses even in whole pages is the equality
// assertion's panic (the rounding does not wrap to a small size), and the
// function object is still destroyed once without running.
VESK_TEST(refused_stack_size_is_an_assertion_panic) {
  const auto& o = vesk_test::forked([] {
    std::atomic<int> drops{0};
    auto r = vstd::panic::catch_unwind([&] {
      Tracked t(&drops);
      (void)vthread::Builder::new_().stack_size(~usize(0)).spawn([t = std::move(t)] { fprintf(stderr, "ran\n"); });
    });
    CHECK(r.is_err());
    CHECK_EQ(drops.load(), 1);
    // A scope is not left waiting for the thread that never started.
    auto r2 = vstd::panic::catch_unwind([&] {
      vthread::scope([&](const vthread::Scope& s) {
        Tracked t(&drops);
        (void)vthread::Builder::new_().stack_size(~usize(0) - 100).spawn_scoped(s, [t = std::move(t)] {});
      });
    });
    CHECK(r2.is_err());
    CHECK_EQ(drops.load(), 2);
  });
  CHECK(o.exited_with(0));
  CHECK(contains(o.stderr_text(), "assertion failed: `(left == right)`\n  left: `22`,\n right: `0`"));
  CHECK(!contains(o.stderr_text(), "ran"));
  CHECK(!contains(o.stderr_text(), "check failed"));
}

// Dropping the handle detaches the thread; it runs to its end regardless.
VESK_TEST(dropped_handle_detaches) {
  static std::atomic<int> state{0};
  state.store(0);
  {
    auto h = vthread::spawn([] {
      while (state.load() == 0) vthread::yield_now();
      state.store(2);
    });
    CHECK(!h.is_finished());
  }
  state.store(1);
  for (int i = 0; i < 100000 && state.load() != 2; ++i) vthread::sleep_ms(1);
  CHECK_EQ(state.load(), 2);

  // is_finished turns true once the function is done, before any join.
  auto h = vthread::spawn([] { return 5; });
  while (!h.is_finished()) vthread::yield_now();
  CHECK_EQ(std::move(h).join().unwrap_unchecked(), 5);
}

// A stack overflow in a spawned thread is reported under its name.
VESK_TEST(overflow_in_spawned_thread_names_it) {
  const auto& o = vesk_test::forked([] {
    vstd::sys::unix::stack_overflow::init();
    struct Down {
#pragma GCC diagnostic ignored "-Winfinite-recursion"
      __attribute__((noinline)) static long go(long depth) {
        volatile char pad[256];
        pad[depth % 256] = char(depth);
        return go(depth + 1) + pad[(depth + 1) % 256];
      }
    };
    (void)ok_of(vthread::Builder::new_().name(str("deep")).spawn([] { return Down::go(0); })).join();
  });
  CHECK(o.aborted());
  CHECK(contains(o.stderr_text(), "\nthread 'deep' has overflowed its stack\nfatal runtime error: stack overflow\n"));
}

// Debug forms.
VESK_TEST(builder_and_handle_debug) {
  vesk_test::FixedSink sink;
  using vesk::core::fmt::Debug;
  CHECK_EQ(sync_test::text_of<Debug>(vthread::Builder::new_(), sink), str("Builder { name: None, stack_size: None }"));
  CHECK_EQ(sync_test::text_of<Debug>(vthread::Builder::new_().name(str("w\"1")).stack_size(4096), sink),
           str("Builder { name: Some(\"w\\\"1\"), stack_size: Some(4096) }"));
  auto h = vthread::spawn([] {});
  CHECK_EQ(sync_test::text_of<Debug>(h, sink), str("JoinHandle { .. }"));
  (void)std::move(h).join();
}

// Sleeping: nothing for zero; at least the time asked; a signal arriving
// every 100 ms does not cut it short.
VESK_TEST(sleep_lasts_at_least_the_duration) {
  double t0 = now_secs();
  vthread::sleep(vesk::core::time::Duration::ZERO);
  vthread::sleep_ms(0);
  // "At once": far below the shortest sleep measured next, with room for a
  // loaded machine.
  CHECK(now_secs() - t0 < 0.5);

  t0 = now_secs();
  vthread::sleep(vesk::core::time::Duration::new_(0, 30'000'000));
  CHECK(now_secs() - t0 >= 0.030);
  t0 = now_secs();
  vthread::sleep_ms(1020);  // 1 s and 20 ms: both parts count
  CHECK(now_secs() - t0 >= 1.020);

  static std::atomic<int> alarms{0};
  alarms.store(0);
  struct sigaction sa = {};
  sa.sa_handler = [](int) { alarms.fetch_add(1); };
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no restart: nanosleep returns EINTR
  struct sigaction old;
  sigaction(SIGALRM, &sa, &old);
  itimerval every{{0, 100'000}, {0, 100'000}};
  setitimer(ITIMER_REAL, &every, nullptr);
  t0 = now_secs();
  vthread::sleep(vesk::core::time::Duration::new_(0, 450'000'000));
  double slept = now_secs() - t0;
  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &old, nullptr);
  CHECK(slept >= 0.450);
  // Interrupted (more than once, whatever the load) and resumed each time.
  CHECK(alarms.load() >= 2);
}
