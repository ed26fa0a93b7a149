// Exceptions this runtime did not raise, and panic exceptions that a foreign
// runtime discards. This binary plays the foreign runtime: it defines its own
// catch hooks, which its own catch (...) handlers use.
#include <unistd.h>

#include "harness.hpp"
#include "vesk/std/panic.hpp"

using namespace vesk;
namespace vpanic = vesk::std::panic;
using core::str;

namespace {

bool contains(str hay, const char* needle) {
  usize n = __builtin_strlen(needle);
  for (usize i = 0; i + n <= hay.len(); ++i)
    if (__builtin_memcmp(hay.data() + i, needle, n) == 0) return true;
  return false;
}

_Unwind_Exception* grabbed;

void foreign_cleanup(_Unwind_Reason_Code, _Unwind_Exception*) { (void)::write(2, "foreign clean-up ran\n", 21); }

int drops;
struct Counted {
  ~Counted() { ++drops; }
};

volatile bool never;

[[gnu::noinline]] void raise_through_frames(_Unwind_Exception* e, int depth) {
  Counted c;
  if (never) return;
  if (depth == 0) {
    _Unwind_RaiseException(e);
    (void)::write(2, "raise returned\n", 15);
    _exit(9);
  }
  raise_through_frames(e, depth - 1);
  drops += 0;  // keeps the frame
}

}  // namespace

extern "C" void* __cxa_begin_catch(void* e) noexcept {
  grabbed = static_cast<_Unwind_Exception*>(e);
  return e;
}
extern "C" void __cxa_end_catch() {}

VESK_TEST(foreign_exception_runs_destructors_then_aborts_at_boundary) {
  const auto& o = vesk_test::forked([] {
    static _Unwind_Exception e;
    e.exception_class = 0x474E5543432B2B00;  // "GNUCC++\0"
    e.exception_cleanup = &foreign_cleanup;
    drops = 0;
    (void)vpanic::catch_unwind([] {
      struct Tell {
        ~Tell() {
          char msg[] = "destructors: 0\n";
          msg[13] = char('0' + drops);
          (void)::write(2, msg, sizeof msg - 1);
        }
      } tell;
      raise_through_frames(&e, 3);
    });
  });
  CHECK(o.aborted());
  str err = o.stderr_text();
  CHECK(contains(err, "destructors: 4\n"));
  CHECK(contains(err, "foreign clean-up ran\n"));
  CHECK(contains(err, "fatal runtime error: Vesk cannot catch foreign exceptions\n"));
}

VESK_TEST(exception_of_another_runtime_copy_is_not_deleted) {
  const auto& o = vesk_test::forked([] {
    // Our class, but not our canary: another copy of the runtime raised it.
    static struct {
      _Unwind_Exception header;
      const u8* canary;
      void* cause[2];
    } e;
    static const u8 other_canary = 0;
    e.header.exception_class = 0x5A4F51005645534B;  // "ZOQ\0VESK"
    e.header.exception_cleanup = &foreign_cleanup;
    e.canary = &other_canary;
    (void)vpanic::catch_unwind([] { raise_through_frames(&e.header, 1); });
  });
  CHECK(o.aborted());
  CHECK(!contains(o.stderr_text(), "foreign clean-up ran"));
  CHECK(contains(o.stderr_text(), "fatal runtime error: Vesk cannot catch foreign exceptions\n"));
}

VESK_TEST(panic_deleted_by_a_foreign_runtime_aborts) {
  const auto& o = vesk_test::forked([] {
    try {
      core::panicking::panic("lost");
    } catch (...) {}
    // What a foreign runtime does when it discards an exception it caught.
    grabbed->exception_cleanup(_URC_FOREIGN_EXCEPTION_CAUGHT, grabbed);
    _exit(7);
  });
  CHECK(o.aborted());
  CHECK(contains(o.stderr_text(), "panicked at 'lost'"));
  CHECK(contains(o.stderr_text(), "fatal runtime error: Vesk panics must be rethrown\n"));
}
