// Capturing a backtrace of 30 frames without resolving it
// (Backtrace::force_capture, dropped at once) against the unwinder's own walk
// of the same stack (_Unwind_Backtrace with a callback that reads each
// frame's instruction pointer).
#include "bench.hpp"
#include "vesk/panic_unwind/unwind.hpp"
#include "vesk/std/backtrace.hpp"

namespace vbt = vesk::std::backtrace;

static volatile bool never;

// Calls at_bottom(arg) `depth` frames below the caller.
[[gnu::noinline]] static vesk::usize descend(int depth, vesk::usize (*at_bottom)()) {
  if (never) return 0;
  if (depth == 0) return at_bottom();
  vesk::usize n = descend(depth - 1, at_bottom);
  bench::clobber();
  return n;
}

static _Unwind_Reason_Code count_frame(_Unwind_Context* ctx, void* arg) {
  bench::keep(_Unwind_GetIP(ctx));
  ++*static_cast<vesk::usize*>(arg);
  return _URC_NO_REASON;
}

static vesk::usize walk() {
  vesk::usize n = 0;
  _Unwind_Backtrace(&count_frame, &n);
  return n;
}

static vesk::usize capture() {
  vbt::Backtrace b = vbt::Backtrace::force_capture();
  bench::keep(b);
  return 1;
}

int main() {
  // Depth so that the walk sees 30 frames: the program's start-up and main
  // take a few of them.
  int depth = 30 - int(descend(0, &walk));
  bench::Table t("backtrace capture, 30 frames", "vesk", "unwind");
  t.row(
      "capture vs _Unwind_Backtrace",
      [&](vesk::u64 n) {
        for (vesk::u64 i = 0; i < n; ++i) bench::keep(descend(depth, &capture));
      },
      [&](vesk::u64 n) {
        for (vesk::u64 i = 0; i < n; ++i) bench::keep(descend(depth, &walk));
      });
  return 0;
}
