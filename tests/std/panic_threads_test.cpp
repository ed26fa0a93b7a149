// Panics raised and caught on many threads at once: the unwinder's lookups
// (its table of loaded objects, filled by whichever thread gets there first)
// and the panic counts must hold up under concurrency.
#include <fcntl.h>
#include <unistd.h>

#include "sync_threads.hpp"
#include "vesk/core/macros.hpp"
#include "vesk/std/panic.hpp"
#include "vesk/std/thread/mod.hpp"

using namespace vesk;
namespace vpanic = vesk::std::panic;
using core::str;

namespace {

volatile bool never;

struct Counted {
  int* drops;
  ~Counted() { ++*drops; }
};

[[gnu::noinline]] int descend(int depth, int* drops, int thread, int round) {
  Counted c{drops};
  if (never) return 0;
  if (depth == 0) {
    if (round % 2 == 0) core::panicking::panic("plain");
    VESK_PANIC("thread {} round {}", thread, round);
  }
  return descend(depth - 1, drops, thread, round) + 1;  // not a tail call
}

}  // namespace

VESK_TEST(concurrent_panics_are_all_caught_with_every_destructor_run) {
  constexpr int THREADS = 8;
  constexpr int DEPTH = 10;
  const int rounds = sync_test::under_valgrind() ? 300 : 3000;
  struct PerThread {
    int caught = 0;
    int drops = 0;
    int wrong = 0;  // payloads with the wrong text
  } per[THREADS];
  // Every panic prints its report; they go nowhere while the threads run.
  int saved = dup(2);
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  CHECK(saved >= 0 && null >= 0);
  dup2(null, 2);
  // The backtrace style is decided before the threads start: helgrind takes
  // two threads deciding it at once (either store is right) for a race.
  (void)vpanic::get_backtrace_style();
  sync_test::run_threads(THREADS, [&](int t) {
    PerThread& me = per[t];
    vesk_test::FixedSink want;
    for (int r = 0; r < rounds; ++r) {
      auto res = vpanic::catch_unwind([&] { return descend(DEPTH, &me.drops, t, r); });
      if (res.is_ok()) continue;
      ++me.caught;
      str scratch;
      const str* text = vpanic::payload_str(res.unwrap_err_unchecked(), &scratch);
      want.len = 0;
      if (r % 2 == 0)
        (void)want.write_str("plain");
      else
        (void)VESK_WRITE(want, "thread {} round {}", t, r);
      if (text == nullptr || *text != want.text()) ++me.wrong;
      if (vesk::std::thread::panicking()) ++me.wrong;
    }
  });
  dup2(saved, 2);
  close(saved);
  close(null);
  for (int t = 0; t < THREADS; ++t) {
    CHECK_EQ(per[t].caught, rounds);
    CHECK_EQ(per[t].drops, rounds * (DEPTH + 1));
    CHECK_EQ(per[t].wrong, 0);
  }
  CHECK_EQ(GLOBAL_PANIC_COUNT, usize(0));
}
