// Starting plain C-library threads for the synchronization tests (the
// library's own thread spawning is not used here).
#pragma once

// Under valgrind's helgrind the locks announce their happens-before edges
// (tests/sync_helgrind.sh); outside it the marks cost a few instructions.
#if __has_include("/usr/include/valgrind/helgrind.h")
#include "/usr/include/valgrind/helgrind.h"
#define VESK_SYNC_ANNOTATE 1
#endif

#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "harness.hpp"
#include "vesk/std/sys/unix/locks/annotate.hpp"

namespace sync_test {

// Runs f(i) for i in [0, n) on n threads at once and joins them all.
template <class F>
void run_threads(int n, F&& f) {
  struct Arg {
    ::std::remove_reference_t<F>* f;
    int i;
  };
  constexpr int MAX = 64;
  if (n > MAX) abort();
  pthread_t threads[MAX];
  Arg args[MAX];
  for (int i = 0; i < n; ++i) {
    args[i] = Arg{&f, i};
    // helgrind sees no ordering in the C library's create and join here.
    VESK_HAPPENS_BEFORE(&args[i]);
    int r = pthread_create(
        &threads[i], nullptr,
        [](void* p) -> void* {
          Arg* a = static_cast<Arg*>(p);
          VESK_HAPPENS_AFTER(a);
          (*a->f)(a->i);
          VESK_HAPPENS_BEFORE(a);
          return nullptr;
        },
        &args[i]);
    if (r != 0) abort();
  }
  for (int i = 0; i < n; ++i) {
    pthread_join(threads[i], nullptr);
    VESK_HAPPENS_AFTER(&args[i]);
  }
}

// Whether the test runs under valgrind (everything is much slower there).
inline bool under_valgrind() {
  const char* p = getenv("LD_PRELOAD");
  return p != nullptr && strstr(p, "vgpreload") != nullptr;
}

inline bool contains(vesk::core::str hay, const char* needle) {
  return memmem(hay.data(), hay.len(), needle, strlen(needle)) != nullptr;
}

// The Display or Debug text of a value, for comparisons.
template <template <class> class Trait, class T>
vesk::core::str text_of(const T& v, vesk_test::FixedSink& sink) {
  sink.len = 0;
  vesk::core::fmt::Formatter f(sink);
  (void)Trait<T>::fmt(v, f);
  return sink.text();
}

}  // namespace sync_test
