#include <signal.h>

#include "sync_threads.hpp"
#include "sys/unix/stack_overflow.hpp"
#include "sys/unix/thread_guard.hpp"
#include "sys_common/thread_info.hpp"

namespace vstd = vesk::std;
namespace so = vstd::sys::unix::stack_overflow;
using vesk::core::str;

namespace {

// Deep enough to run off any stack; the volatile buffer keeps every frame.
#pragma GCC diagnostic ignored "-Winfinite-recursion"
__attribute__((noinline)) long recurse(long depth) {
  volatile char pad[256];
  pad[depth % 256] = char(depth);
  return recurse(depth + 1) + pad[(depth + 1) % 256];
}

// A thread set up as the library's own threads are: its alternate signal
// stack, its record with the stack-guard range; then it overflows.
void overflow_on_thread(const char* name) {
  so::init();
  sync_test::run_threads(1, [name](int) {
    so::Handler handler = so::Handler::new_();
    auto guard = vstd::sys::unix::thread::guard::current();
    vstd::sys_common::thread_info::set(guard, name != nullptr
                                                  ? vstd::thread::Thread::new_named(str::from_c_unchecked(name))
                                                  : vstd::thread::Thread::new_(vesk::core::None));
    (void)recurse(0);
  });
}

}  // namespace

VESK_TEST(overflow_in_named_thread_reports_and_aborts) {
  if (sync_test::under_valgrind()) return;  // valgrind manages thread stacks itself
  const auto& o = vesk_test::forked([] { overflow_on_thread("worker"); });
  CHECK(o.aborted());
  CHECK(o.stderr_text() == str("\nthread 'worker' has overflowed its stack\nfatal runtime error: stack overflow\n"));
}

VESK_TEST(overflow_in_unnamed_thread_says_unknown) {
  if (sync_test::under_valgrind()) return;
  const auto& o = vesk_test::forked([] { overflow_on_thread(nullptr); });
  CHECK(o.aborted());
  CHECK(o.stderr_text() == str("\nthread '<unknown>' has overflowed its stack\nfatal runtime error: stack overflow\n"));
}

// Any other fault ends the process by the signal, with no message.
VESK_TEST(null_dereference_is_a_plain_sigsegv) {
  if (sync_test::under_valgrind()) return;
  const auto& o = vesk_test::forked([] {
    so::init();
    sync_test::run_threads(1, [](int) {
      so::Handler handler = so::Handler::new_();
      vstd::sys_common::thread_info::set(vstd::sys::unix::thread::guard::current(),
                                         vstd::thread::Thread::new_named("worker"));
      volatile int* p = nullptr;
      *p = 1;
    });
  });
  CHECK(o.signaled(SIGSEGV));
  CHECK_EQ(o.err_len, size_t(0));
}

// A handler installed before start-up is kept, and then no alternate stack
// is made for that signal's sake.
VESK_TEST(existing_handler_is_kept) {
  const auto& o = vesk_test::forked([] {
    struct sigaction mine = {};
    mine.sa_handler = [](int) { _exit(42); };
    sigaction(SIGSEGV, &mine, nullptr);
    sigaction(SIGBUS, &mine, nullptr);
    so::init();
    struct sigaction now;
    sigaction(SIGSEGV, nullptr, &now);
    if (now.sa_handler != mine.sa_handler) _exit(1);
    stack_t st;
    sigaltstack(nullptr, &st);
    if ((st.ss_flags & SS_DISABLE) == 0) _exit(2);  // no stack was set up
    so::Handler h = so::Handler::new_();
    if (h.data() != nullptr) _exit(3);
    _exit(0);
  });
  CHECK(o.exited_with(0));
}

// A main-thread alternate stack made by someone else stays in place and is
// never removed by the library.
VESK_TEST(existing_alternate_stack_is_kept) {
  const auto& o = vesk_test::forked([] {
    static char mine[16384];
    stack_t st = {};
    st.ss_sp = mine;
    st.ss_size = sizeof mine;
    sigaltstack(&st, nullptr);
    so::init();
    so::cleanup();
    stack_t now;
    sigaltstack(nullptr, &now);
    if (now.ss_sp != mine || (now.ss_flags & SS_DISABLE) != 0) _exit(1);
    _exit(0);
  });
  CHECK(o.exited_with(0));
}

// Alternate stacks of ended threads serve later threads: threads alive at
// the same time never share one, each is registered with its full size, more
// threads than are kept spare still get their own, and a thread on a reused
// stack still reports its overflow.
VESK_TEST(alternate_stacks_are_reused_never_shared) {
  if (sync_test::under_valgrind()) return;
  const auto& o = vesk_test::forked([] {
    so::init();
    constexpr int THREADS = 12;  // more than the stacks kept spare
    void* seen[3][THREADS] = {};
    for (int round = 0; round < 3; ++round) {
      ::std::atomic<int> arrived{0};
      sync_test::run_threads(THREADS, [&](int i) {
        so::Handler h = so::Handler::new_();
        stack_t st;
        sigaltstack(nullptr, &st);
        if (h.data() == nullptr || st.ss_sp != h.data() || (st.ss_flags & SS_DISABLE) != 0 || st.ss_size < 8192)
          _exit(1);
        seen[round][i] = h.data();
        // Every thread holds its stack until all have one.
        arrived.fetch_add(1);
        while (arrived.load() < THREADS) sched_yield();
      });
      for (int i = 0; i < THREADS; ++i)
        for (int j = 0; j < i; ++j)
          if (seen[round][i] == seen[round][j]) _exit(2);
    }
    int reused = 0;
    for (void* b : seen[2])
      for (void* a : seen[0]) reused += a == b;
    if (reused == 0) _exit(3);
    overflow_on_thread("again");
  });
  CHECK(o.aborted());
  CHECK(o.stderr_text() == str("\nthread 'again' has overflowed its stack\nfatal runtime error: stack overflow\n"));
}
