// A C++ program whose panics show in a short backtrace: functions in
// namespaces, a member of a class template, a lambda, an inlined function,
// the program's main function, and a spawned thread's closure. Built at -O0
// and at -O2; cxx_frames.py runs it and reads the backtraces, expecting the
// frames marked below in this order.
//
//   cxx-frames-O0 [thread]
//   cxx-frames-O0 capture it
//
// "capture it" prints a captured backtrace's three text forms instead of
// panicking, each after a line "== short", "== full" or "== debug".
#include "vesk/core/macros.hpp"
#include "vesk/std/backtrace.hpp"
#include "vesk/std/io/print.hpp"
#include "vesk/std/env.hpp"
#include "vesk/std/main.hpp"
#include "vesk/std/thread/mod.hpp"

namespace app {

volatile int sink;

[[gnu::noinline]] void leaf(int depth) {
  if (depth > 0) VESK_PANIC("boom at {}", depth);  // frame: leaf
  sink = depth;
}

[[gnu::always_inline]] inline void inlined(int v) { leaf(v + 1); }  // frame: inlined

template <class T>
struct Holder {
  T value;
  [[gnu::noinline]] void run(T v) {
    auto step = [this](int d) {
      inlined(d);  // frame: lambda
      sink = int(value);
    };
    step(int(v));  // frame: run
    __asm__ volatile("" ::: "memory");
  }
};

namespace inner {
[[gnu::noinline]] void show_capture() {
  auto bt = vesk::std::backtrace::Backtrace::force_capture();  // frame: capture
  VESK_PRINTLN("== short\n{}== full\n{:#}== debug\n{:?}", bt, bt, bt);
}

[[gnu::noinline]] void start(long v) {
  Holder<long> h{v};
  h.run(v);  // frame: start
  __asm__ volatile("" ::: "memory");
}
}  // namespace inner

}  // namespace app

int app_main() {
  if (vesk::std::env::args().len() > 2) {
    app::inner::show_capture();
    return 0;
  }
  if (vesk::std::env::args().len() > 1) {
    auto h = vesk::std::thread::spawn([] { app::inner::start(3); });  // frame: closure
    (void)::std::move(h).join();
    return 0;
  }
  app::inner::start(2);  // frame: main
  __asm__ volatile("" ::: "memory");
  return 0;
}

VESK_MAIN(app_main)
