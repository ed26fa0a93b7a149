// Panics unwinding through frames to catch boundaries, the payload kinds, the
// counts, and the paths that end the process.
#include <pthread.h>
#include <stdlib.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <exception>

#include "harness.hpp"
#include "sync_threads.hpp"
#include "sys_common/thread_info.hpp"
#include "vesk/core/macros.hpp"
#include "vesk/panic_unwind/reason.hpp"
#include "vesk/std/env.hpp"
#include "vesk/std/io/stdio.hpp"
#include "vesk/std/panic.hpp"
#include "vesk/std/thread/local.hpp"
#include "vesk/std/thread/mod.hpp"

using namespace vesk;
namespace vpanic = vesk::std::panic;
using alloc::Any;
using alloc::Box;
using alloc::String;
using core::str;

namespace {

int drops;
struct Counted {
  ~Counted() { ++drops; }
};

volatile bool never;

[[gnu::noinline]] int descend(int depth, str msg) {
  Counted c;
  if (never) return 0;
  if (depth == 0) core::panicking::panic(msg);
  return descend(depth - 1, msg) + 1;  // not a tail call: the frame stays
}

str text_of(const Box<Any>& payload) {
  str scratch;
  const str* t = vpanic::payload_str(payload, &scratch);
  return t ? *t : str("<not text>");
}

bool contains(str hay, const char* needle) {
  usize n = __builtin_strlen(needle);
  for (usize i = 0; i + n <= hay.len(); ++i)
    if (__builtin_memcmp(hay.data() + i, needle, n) == 0) return true;
  return false;
}

}  // namespace

VESK_TEST(panic_unwinds_through_frames_running_destructors) {
  drops = 0;
  auto r = vpanic::catch_unwind([] { return descend(10, "deep"); });
  CHECK(r.is_err());
  CHECK_EQ(drops, 11);
  CHECK(r.unwrap_err_unchecked().is<str>());
  CHECK_EQ(text_of(r.unwrap_err_unchecked()), str("deep"));
  CHECK(!vesk::std::thread::panicking());
  CHECK_EQ(GLOBAL_PANIC_COUNT, usize(0));
  CHECK_EQ(vesk::std::panicking::panic_count::get_count(), usize(0));
}

namespace {
void foreign_cleanup(_Unwind_Reason_Code, _Unwind_Exception*) {}

// A program's catch (...) handlers, depth deep, each holding an exception
// of another runtime (not a panic, so the panic count stays 0 and a panic
// inside the handler is allowed); the innermost handler catches a panic
// through a boundary. Then that handler ends, which swallows its foreign
// exception: the library refuses that and aborts.
[[gnu::noinline]] void foreign_handlers(int depth) {
  static _Unwind_Exception e[8];
  if (depth == 0) {
    auto r = vpanic::catch_unwind([] { return descend(1, "inside the handlers"); });
    char line[64];
    int n = ::snprintf(line, sizeof line, "caught: %.*s, uncaught %d\n", int(text_of(r.unwrap_err_unchecked()).len()),
                       text_of(r.unwrap_err_unchecked()).data(), ::std::uncaught_exceptions());
    (void)::write(2, line, usize(n));
    return;
  }
  e[depth].exception_class = 0x474E5543432B2B00;  // "GNUCC++\0"
  e[depth].exception_cleanup = &foreign_cleanup;
  try {
    _Unwind_RaiseException(&e[depth]);
  } catch (...) {
    foreign_handlers(depth - 1);
  }
}
}  // namespace

// The caught-exception stack holds one handler in its word and spills the
// rest to the heap (four entries, then grown): with one to six handlers
// around it, a boundary inside them still takes its own panic, and the
// stack still knows the handlers' exceptions when they end.
VESK_TEST(boundary_inside_nested_catch_handlers_gets_its_own_panic) {
  for (int depth : {1, 3, 4, 6}) {
    const auto& o = vesk_test::forked([depth] { foreign_handlers(depth); });
    CHECK(o.aborted());
    str err = o.stderr_text();
    CHECK(contains(err, "caught: inside the handlers, uncaught 0\n"));
    CHECK(contains(err, "fatal runtime error: Vesk cannot catch foreign exceptions\n"));
  }
}

VESK_TEST(catch_unwind_passes_values_through) {
  auto r = vpanic::catch_unwind([] { return 41 + 1; });
  CHECK(r.is_ok());
  CHECK_EQ(r.unwrap_unchecked(), 42);
  int side = 0;
  auto v = vpanic::catch_unwind([&] { side = 7; });
  CHECK(v.is_ok());
  CHECK_EQ(side, 7);
  // A move-only value comes out intact.
  auto s = vpanic::catch_unwind([] { return String::from("kept"); });
  CHECK(s.is_ok());
  CHECK_EQ(s.unwrap_unchecked().as_str(), str("kept"));
}

VESK_TEST(nested_catch_boundaries) {
  int stage = 0;
  auto outer = vpanic::catch_unwind([&] {
    auto inner = vpanic::catch_unwind([&] {
      stage = 1;
      core::panicking::panic("inner");
    });
    CHECK(inner.is_err());
    CHECK_EQ(text_of(inner.unwrap_err_unchecked()), str("inner"));
    CHECK(!vesk::std::thread::panicking());
    stage = 2;
    core::panicking::panic("outer");
  });
  CHECK_EQ(stage, 2);
  CHECK(outer.is_err());
  CHECK_EQ(text_of(outer.unwrap_err_unchecked()), str("outer"));
}

VESK_TEST(panicking_is_true_while_unwinding) {
  static bool seen;
  seen = false;
  struct Probe {
    ~Probe() { seen = vesk::std::thread::panicking(); }
  };
  auto r = vpanic::catch_unwind([] {
    Probe p;
    core::panicking::panic("x");
  });
  CHECK(r.is_err());
  CHECK(seen);
  CHECK(!vesk::std::thread::panicking());
}

VESK_TEST(payload_kinds) {
  // A literal message is a static text; a formatted one, or expect, an owned string.
  auto lit = vpanic::catch_unwind([] { core::Option<int>().unwrap(); });
  CHECK(lit.unwrap_err_unchecked().is<str>());
  CHECK_EQ(text_of(lit.unwrap_err_unchecked()), str("called `Option::unwrap()` on a `None` value"));

  auto bounds = vpanic::catch_unwind([] { core::panicking::panic_bounds_check(5, 3); });
  CHECK(bounds.unwrap_err_unchecked().is<String>());
  CHECK_EQ(text_of(bounds.unwrap_err_unchecked()), str("index out of bounds: the len is 3 but the index is 5"));

  auto expect = vpanic::catch_unwind([] { (void)core::Option<int>().expect("needed a value"); });
  CHECK(expect.unwrap_err_unchecked().is<String>());
  CHECK_EQ(text_of(expect.unwrap_err_unchecked()), str("needed a value"));

  auto eq =
      vpanic::catch_unwind([] { core::panicking::assert_failed(core::panicking::AssertKind::Eq, 1, 2, nullptr); });
  CHECK_EQ(text_of(eq.unwrap_err_unchecked()), str("assertion failed: `(left == right)`\n  left: `1`,\n right: `2`"));
  const str m[] = {"m"};
  core::fmt::Arguments margs = core::fmt::Arguments::new_const(m);
  auto eqm =
      vpanic::catch_unwind([&] { core::panicking::assert_failed(core::panicking::AssertKind::Eq, 1, 2, &margs); });
  CHECK_EQ(text_of(eqm.unwrap_err_unchecked()),
           str("assertion failed: `(left == right)`\n  left: `1`,\n right: `2`: m"));

  auto overflow = vpanic::catch_unwind([] { alloc::raw_vec::capacity_overflow(); });
  CHECK_EQ(text_of(overflow.unwrap_err_unchecked()), str("capacity overflow"));
}

VESK_TEST(resume_unwind_rethrows_the_same_payload_without_the_hook) {
  const auto& o = vesk_test::forked([] {
    auto first = vpanic::catch_unwind([] { core::panicking::panic("once"); });
    void* data = first.unwrap_err_unchecked().as_dyn().data;
    Box<Any> payload = ::std::move(first.unwrap_err_unchecked());
    (void)::write(2, "--\n", 3);
    auto second = vpanic::catch_unwind([&] { vpanic::resume_unwind(::std::move(payload)); });
    if (!second.is_err() || second.unwrap_err_unchecked().as_dyn().data != data) _exit(3);
    if (text_of(second.unwrap_err_unchecked()) != str("once")) _exit(4);
    if (GLOBAL_PANIC_COUNT != 0) _exit(5);
  });
  CHECK(o.exited_with(0));
  // One hook report, before the marker; nothing after it.
  str err = o.stderr_text();
  CHECK(contains(err, "panicked at 'once'"));
  CHECK(err.len() >= 3 && __builtin_memcmp(err.data() + err.len() - 3, "--\n", 3) == 0);
}

VESK_TEST(report_names_message_and_caller_location) {
  const auto& o = vesk_test::forked([] { (void)vpanic::catch_unwind([] { core::Option<int>().unwrap(); }); });
  CHECK(o.exited_with(0));
  CHECK(contains(o.stderr_text(), "thread '<unnamed>' panicked at 'called `Option::unwrap()` on a `None` value', "));
  CHECK(contains(o.stderr_text(), "tests/std/panic_test.cpp:"));
}

VESK_TEST(report_names_the_thread) {
  const auto& o = vesk_test::forked([] {
    using vesk::std::thread::Thread;
    vesk::std::sys_common::thread_info::set(core::None, Thread::new_(core::Some(str("worker"))));
    (void)vpanic::catch_unwind([] { core::panicking::panic("named"); });
  });
  CHECK(o.exited_with(0));
  CHECK(contains(o.stderr_text(), "thread 'worker' panicked at 'named', "));
}

VESK_TEST(uncaught_panic_aborts) {
  const auto& o = vesk_test::forked([] { core::panicking::panic("nobody catches this"); });
  CHECK(o.aborted());
  CHECK(contains(o.stderr_text(), "panicked at 'nobody catches this'"));
  CHECK(contains(o.stderr_text(), "fatal runtime error: failed to initiate panic, error 5\n"));
}

VESK_TEST(panic_in_destructor_while_unwinding_aborts) {
  const auto& o = vesk_test::forked([] {
    struct Bad {
      ~Bad() noexcept(false) {
        (void)vpanic::catch_unwind([] { core::panicking::panic("second"); });
      }
    };
    (void)vpanic::catch_unwind([] {
      Bad b;
      core::panicking::panic("first");
    });
  });
  CHECK(o.aborted());
  str err = o.stderr_text();
  CHECK(contains(err, "panicked at 'first'"));
  CHECK(contains(err, "panicked at 'second'"));
  CHECK(contains(err, "thread panicked while panicking. aborting.\n"));
}

VESK_TEST(panic_that_cannot_unwind_aborts_after_the_report) {
  const auto& o = vesk_test::forked([] { (void)vpanic::catch_unwind([] { core::panicking::panic_no_unwind(); }); });
  CHECK(o.aborted());
  CHECK(contains(o.stderr_text(), "panicked at 'panic in a function that cannot unwind'"));
  CHECK(contains(o.stderr_text(), "thread panicked while panicking. aborting.\n"));
}

VESK_TEST(always_abort_prints_and_aborts_without_hook) {
  const auto& o = vesk_test::forked([] {
    vpanic::always_abort();
    (void)vpanic::catch_unwind([] { core::panicking::panic("m"); });
  });
  CHECK(o.aborted());
  str err = o.stderr_text();
  CHECK(!contains(err, "thread '"));
  CHECK(err.len() > 12 && __builtin_memcmp(err.data(), "panicked at 'm', ", 17) == 0);
  CHECK(contains(err, "\npanicked after panic::always_abort(), aborting.\n"));
  // The flag never makes the panicking query true by itself.
}

VESK_TEST(always_abort_flag_is_not_a_panic) {
  const auto& o = vesk_test::forked([] {
    vpanic::always_abort();
    if (vesk::std::thread::panicking()) _exit(3);
    if ((GLOBAL_PANIC_COUNT >> 63) != 1) _exit(4);
  });
  CHECK(o.exited_with(0));
}

namespace {
// A value whose destructor panics while armed; moved-from values are inert.
int bomb_drops;
struct Bomb {
  int id;
  bool armed;
  Bomb(int i, bool a) noexcept : id(i), armed(a) {}
  Bomb(Bomb&& o) noexcept : id(o.id), armed(o.armed) { o.id = -1, o.armed = false; }
  Bomb& operator=(Bomb&&) = delete;
  ~Bomb() noexcept(false) {
    if (id < 0) return;
    ++bomb_drops;
    if (armed) core::panicking::panic("bomb");
  }
};
}  // namespace

// Option and Result follow the containers' rule for a payload whose
// destructor panics: the panic propagates, the payload is destroyed exactly
// once, and nothing is leaked.
VESK_TEST(panicking_payload_destructor_propagates_from_option_and_result) {
  bomb_drops = 0;
  auto r = vpanic::catch_unwind([] {
    core::Option<Bomb> o = core::Some(Bomb{1, true});
    o.reset();
  });
  CHECK(r.is_err());
  CHECK_EQ(bomb_drops, 1);

  bomb_drops = 0;
  r = vpanic::catch_unwind([] { core::Option<Bomb> o = core::Some(Bomb{1, true}); });
  CHECK(r.is_err());
  CHECK_EQ(bomb_drops, 1);

  // The old value's panic leaves the target None and the source untouched.
  bomb_drops = 0;
  {
    core::Option<Bomb> target = core::Some(Bomb{1, true});
    core::Option<Bomb> source = core::Some(Bomb{2, false});
    r = vpanic::catch_unwind([&] { target = ::std::move(source); });
    CHECK(r.is_err());
    CHECK(target.is_none());
    CHECK(source.is_some() && source.unwrap_unchecked().id == 2);
  }
  CHECK_EQ(bomb_drops, 2);

  // A Result always holds a value: the new one moves in regardless.
  bomb_drops = 0;
  {
    core::Result<Bomb, int> target(core::Ok(Bomb{1, true}));
    core::Result<Bomb, int> source(core::Err(7));
    r = vpanic::catch_unwind([&] { target = ::std::move(source); });
    CHECK(r.is_err());
    CHECK(target.is_err() && target.unwrap_err_unchecked() == 7);
  }
  CHECK_EQ(bomb_drops, 1);

  bomb_drops = 0;
  r = vpanic::catch_unwind([] { core::Result<int, Bomb> e(core::Err(Bomb{3, true})); });
  CHECK(r.is_err());
  CHECK_EQ(bomb_drops, 1);
}

// ---- the panic hook -------------------------------------------------------------------------

namespace {
// What the test hooks saw: the message, the report line number, whether the
// hook lock was read-locked during the call and free during the hook's
// destruction.
struct Seen {
  int calls = 0;
  char message[128] = {};
  u32 line = 0;
  bool read_locked = false;
  bool free_at_drop = false;
};
Seen seen;

void record(const core::panic::PanicInfo& info) {
  ++seen.calls;
  core::any::DynAny p = info.payload();
  str t = "<not text>";
  if (const str* s = p.downcast_ref<str>()) t = *s;
  if (const String* s = p.downcast_ref<String>()) t = s->as_str();
  usize n = t.len() < sizeof seen.message - 1 ? t.len() : sizeof seen.message - 1;
  memcpy(seen.message, t.data(), n);
  seen.message[n] = 0;
  seen.line = info.location()->line;
  // Hooks run under the read lock: another reader gets in, a writer does not.
  auto& lock = vesk::std::panicking::HOOK;
  seen.read_locked = lock.try_read().is_ok() && lock.try_write().is_err();
}

struct Recorder {
  bool armed = true;
  Recorder() = default;
  Recorder(Recorder&& o) noexcept : armed(o.armed) { o.armed = false; }
  ~Recorder() {
    if (armed) seen.free_at_drop = vesk::std::panicking::HOOK.try_write().is_ok();
  }
  void operator()(const core::panic::PanicInfo& info) const { record(info); }
};
}  // namespace

// An installed hook replaces the report; take_hook hands it back (it still
// works), and the default report returns. The replaced hook is destroyed
// after the lock is released.
VESK_TEST(set_hook_and_take_hook) {
  const auto& o = vesk_test::forked([] {
    seen = Seen{};
    vpanic::set_hook(vpanic::Hook::new_(Recorder{}));
    const u32 line = __LINE__ + 1;
    auto r = vpanic::catch_unwind([] { VESK_PANIC("formatted {}", 7); });
    if (!r.is_err() || seen.calls != 1 || strcmp(seen.message, "formatted 7") != 0) _exit(3);
    if (seen.line != line || !seen.read_locked) _exit(4);
    // The payload was formatted once, for the hook; the caught one is it.
    if (text_of(r.unwrap_err_unchecked()) != str("formatted 7")) _exit(5);
    vpanic::Hook back = vpanic::take_hook();
    if (seen.free_at_drop) _exit(6);  // not destroyed: handed back
    const str pieces[] = {"direct"};
    core::fmt::Arguments args = core::fmt::Arguments::new_const(pieces);
    core::Location here = VESK_CALLER;
    core::panic::PanicInfo info(&args, &here, true);
    info.set_payload(core::any::DynAny::of(pieces[0]));
    back(info);
    if (seen.calls != 2 || strcmp(seen.message, "direct") != 0) _exit(7);
    vpanic::set_hook(::std::move(back));
    vpanic::set_hook(vpanic::Hook::new_([](const core::panic::PanicInfo&) {}));  // destroys the Recorder
    if (!seen.free_at_drop) _exit(8);
    (void)vpanic::take_hook();
    (void)::write(2, "--\n", 3);
    (void)vpanic::catch_unwind([] { core::panicking::panic("default again"); });
  });
  CHECK(o.exited_with(0));
  str err = o.stderr_text();
  CHECK(err.starts_with(str("--\nthread '<unnamed>' panicked at 'default again', ")));
}

// take_hook in a fresh process returns a hook that reports as the default
// one: the exact same line, the location being the panic's.
VESK_TEST(take_hook_without_a_hook_gives_the_default) {
  for (bool replace : {false, true}) {
    const auto& o = vesk_test::forked([replace] {
      if (replace) vpanic::set_hook(vpanic::take_hook());
      (void)vpanic::catch_unwind([] {
        core::Location at = VESK_CALLER;
        core::panicking::panic("same", at);
      });
    });
    CHECK(o.exited_with(0));
    // The line that the location gives, then the once-only note.
    str err = o.stderr_text();
    CHECK(err.starts_with(str("thread '<unnamed>' panicked at 'same', ")));
    CHECK(err.contains(str("std/panic_test.cpp:")));
    CHECK(err.ends_with(str("\nnote: run with `VESK_BACKTRACE=1` environment variable to display a backtrace\n")));
  }
}

// The report line exactly: name, message, and the Display form of the
// location, then a line feed.
VESK_TEST(report_line_is_exact) {
  static core::Location at = VESK_CALLER;
  const auto& o = vesk_test::forked([] {
    vesk::std::env::set_var("VESK_BACKTRACE", "0");
    (void)vpanic::catch_unwind([] { core::panicking::panic("exact", at); });
  });
  CHECK(o.exited_with(0));
  vesk_test::Text loc = vesk_test::to_text<core::fmt::Display>(at);
  char want[512];
  snprintf(want, sizeof want, "thread '<unnamed>' panicked at 'exact', %.*s\n", int(loc.view().len()),
           loc.view().data());
  CHECK(o.stderr_text().starts_with(str::from_utf8_unchecked(want, strlen(want))));
}

// Changing the hook while panicking is refused with a panic of its own; a
// hook that panics makes a nested panic, which runs the hook again, and a
// third one ends the process before any hook.
VESK_TEST(hook_that_panics) {
  struct Row {
    bool always;  // the hook panics on every call, not only on the first
    const char* err;
  };
  const Row rows[] = {
      {false,
       "hook: cannot modify the panic hook from a panicking thread\nthread panicked while panicking. aborting.\n"},
      {true, "thread panicked while processing panic. aborting.\n"},
  };
  for (const Row& r : rows) {
    const auto& o = vesk_test::forked([&r] {
      static bool always;
      always = r.always;
      vpanic::set_hook(vpanic::Hook::new_([](const core::panic::PanicInfo& info) {
        static int calls;
        if (calls++ == 0 || always) vpanic::set_hook(vpanic::Hook::new_([](const core::panic::PanicInfo&) {}));
        const str* s = info.payload().downcast_ref<str>();
        (void)::write(2, "hook: ", 6);
        if (s != nullptr) (void)::write(2, s->data(), s->len());
        (void)::write(2, "\n", 1);
      }));
      (void)vpanic::catch_unwind([] { core::panicking::panic("first"); });
      _exit(3);
    });
    CHECK(o.aborted());
    CHECK_EQ(o.stderr_text(), str::from_c_unchecked(r.err));
  }
}

// Under output capture the report goes into the capture's buffer, nothing
// to standard error, and the capture is back in its slot afterwards; with
// a backtrace asked for, the backtrace goes there too.
VESK_TEST(output_capture_receives_the_report) {
  for (const char* style : {"0", "1"}) {
    const auto& o = vesk_test::forked([style] {
      vesk::std::env::set_var("VESK_BACKTRACE", str::from_utf8_unchecked(style, strlen(style)));
      namespace io = vesk::std::io;
      io::stdio::LocalStream buf = io::stdio::LocalStream::make(alloc::Vec<u8>());
      (void)io::set_output_capture(core::Some(buf.clone()));
      (void)vpanic::catch_unwind([] { core::panicking::panic("into the buffer"); });
      core::Option<io::stdio::LocalStream> back = io::set_output_capture(core::None);
      if (back.is_none()) _exit(3);
      auto g = buf->lock().unwrap();
      str got = str::from_utf8(g->as_slice()).unwrap();
      if (!got.starts_with(str("thread '<unnamed>' panicked at 'into the buffer', "))) _exit(4);
      bool with_backtrace = style[0] == '1';
      if (got.contains(str("\nstack backtrace:\n")) != with_backtrace) _exit(5);
      if (got.ends_with(str("`VESK_BACKTRACE=1` environment variable to display a backtrace\n")) == with_backtrace)
        _exit(6);
    });
    CHECK(o.exited_with(0));
    CHECK_EQ(o.stderr_text(), str(""));
  }
}

namespace {
// A thread-local value whose destructor panics (and catches it) after the
// output capture's slot was destroyed.
struct LatePanic {
  bool armed = false;
  ~LatePanic() {
    if (armed) (void)vpanic::catch_unwind([] { core::panicking::panic("late"); });
  }
};
VESK_THREAD_LOCAL(LatePanic, LATE_PANIC, LatePanic{});
}  // namespace

// A panic while the thread's storage is destroyed has no capture: its report
// goes to standard error and the panic unwinds as usual, no second panic.
VESK_TEST(hook_without_thread_storage_reports_to_stderr) {
  const auto& o = vesk_test::forked([] {
    pthread_t t;
    pthread_create(
        &t, nullptr,
        [](void*) -> void* {
          namespace io = vesk::std::io;
          (void)io::set_output_capture(core::Some(io::stdio::LocalStream::make(alloc::Vec<u8>())));
          LATE_PANIC.with([](LatePanic& p) { p.armed = true; });
          return nullptr;
        },
        nullptr);
    pthread_join(t, nullptr);
  });
  CHECK(o.exited_with(0));
  CHECK(o.stderr_text().starts_with(str("thread '<unnamed>' panicked at 'late', ")));
  CHECK(!o.stderr_text().contains(str("Thread Local Storage")));
}

// The unwinder's reason codes print their names.
VESK_TEST(reason_code_debug_names) {
  const char* names[] = {"_URC_NO_REASON",       "_URC_FOREIGN_EXCEPTION_CAUGHT", "_URC_FATAL_PHASE2_ERROR",
                         "_URC_FATAL_PHASE1_ERROR", "_URC_NORMAL_STOP",           "_URC_END_OF_STACK",
                         "_URC_HANDLER_FOUND",   "_URC_INSTALL_CONTEXT",          "_URC_CONTINUE_UNWIND",
                         "_URC_FAILURE"};
  for (int i = 0; i < 10; ++i)
    CHECK_EQ(vesk_test::to_text<core::fmt::Debug>(_Unwind_Reason_Code(i)), str::from_utf8_unchecked(names[i], strlen(names[i])));
  CHECK_EQ(vesk_test::to_text<core::fmt::Debug>(_Unwind_Reason_Code(42)), str("42"));
}

namespace {
// A hook that checks, on every call, that it has not been destroyed.
struct LiveHook {
  static constexpr u64 LIVE = 0x1157, DEAD = 0xdead;
  u64 state = LIVE;
  ::std::atomic<u64>* calls;
  explicit LiveHook(::std::atomic<u64>* c) noexcept : calls(c) {}
  LiveHook(LiveHook&& o) noexcept : state(o.state), calls(o.calls) {}
  ~LiveHook() { state = DEAD; }
  void operator()(const core::panic::PanicInfo&) const {
    if (state != LIVE) abort();
    calls->fetch_add(1, ::std::memory_order_relaxed);
  }
};
}  // namespace

// Hooks run on several panicking threads while another thread keeps
// replacing the hook: a replaced hook is destroyed only once no thread runs
// it, and every panic ran exactly one hook.
VESK_TEST(hooks_run_while_the_hook_is_replaced) {
  const auto& o = vesk_test::forked([] {
    static ::std::atomic<u64> calls{0};
    constexpr int PANICS = 200;
    vpanic::set_hook(vpanic::Hook::new_(LiveHook(&calls)));
    sync_test::run_threads(5, [](int i) {
      for (int k = 0; k < PANICS; ++k) {
        if (i == 0)
          vpanic::set_hook(vpanic::Hook::new_(LiveHook(&calls)));
        else
          (void)vpanic::catch_unwind([] { core::panicking::panic("busy"); });
      }
    });
    if (calls.load() != 4 * PANICS) _exit(3);
  });
  CHECK(o.exited_with(0));
  CHECK_EQ(o.stderr_text(), str(""));
}

// Each write to standard error is one packet of a sequenced-packet socket:
// a report without a backtrace is a single write; with one, the report line
// is a write of its own (made before the backtrace lock is taken).
VESK_TEST(report_is_written_at_once) {
  for (const char* style : {"0", "1"}) {
    const auto& o = vesk_test::forked([style] {
      vesk::std::env::set_var("VESK_BACKTRACE", str::from_c_unchecked(style));
      int sv[2];
      if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0) _exit(2);
      int saved = dup(2);
      dup2(sv[0], 2);
      (void)vpanic::catch_unwind([] { core::panicking::panic("packet"); });
      dup2(saved, 2);
      static char first[4096];
      ssize_t n = recv(sv[1], first, sizeof first, MSG_DONTWAIT);
      if (n <= 0) _exit(3);
      int packets = 1;
      static char more[65536];
      while (recv(sv[1], more, sizeof more, MSG_DONTWAIT) > 0) ++packets;
      str got = str::from_utf8_unchecked(first, usize(n));
      if (!got.starts_with(str("thread '<unnamed>' panicked at 'packet', "))) _exit(4);
      if (style[0] == '0') {
        if (packets != 1) _exit(5);
        if (!got.ends_with(str("\nnote: run with `VESK_BACKTRACE=1` environment variable to display a backtrace\n")))
          _exit(6);
      } else {
        // The line alone, then the backtrace.
        if (packets < 2 || got.find(str("\n")).unwrap_or(0) != got.len() - 1) _exit(7);
      }
    });
    CHECK(o.exited_with(0));
  }
}
