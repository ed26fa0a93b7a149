// Panics unwinding through frames to catch boundaries, the payload kinds, the
// counts, and the paths that end the process.
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "harness.hpp"
#include "sys_common/thread_info.hpp"
#include "vesk/std/panic.hpp"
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
