#include "sys/unix/stack_overflow.hpp"

#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

#include "sys/unix/abort.hpp"
#include "sys/unix/errno.hpp"
#include "sys/unix/thread_guard.hpp"
#include "sys_common/thread_info.hpp"
#include "vesk/core/panicking.hpp"
#include "vesk/std/io/error.hpp"

namespace vesk::std::sys::unix::stack_overflow {

namespace {

// SIGSTKSZ of this C library.
constexpr usize SIG_STACK_SIZE = 8192;

// Written once at start-up, before other threads exist; read afterwards.
constinit ::std::atomic<bool> NEED_ALTSTACK{false};
constinit ::std::atomic<void*> MAIN_ALTSTACK{nullptr};

// The two set-up panics: the text and the OS error's Display.
[[noreturn]] void panic_os(core::str what, int err) {
  io::Error e = io::Error::from_raw_os_error(err);
  const core::str pieces[] = {what};
  const core::fmt::ArgumentV1 args[] = {core::fmt::argument<core::fmt::Display>(e)};
  core::panicking::panic_fmt(core::fmt::Arguments::new_v1(pieces, args));
}

void signal_handler(int signum, ::siginfo_t* info, void*) {
  usize addr = reinterpret_cast<usize>(info->si_addr);
  core::Option<thread::GuardRange> guard = sys_common::thread_info::stack_guard();
  if (guard.is_some() && guard.unwrap_unchecked().contains(addr)) {
    core::Option<core::str> name = sys_common::thread_info::current_name();
    core::str shown = name.is_some() ? name.unwrap_unchecked() : core::str("<unknown>");
    panic_output("\nthread '");
    panic_output(shown);
    panic_output("' has overflowed its stack\n");
    rtabort("stack overflow");
  }
  // Not ours: back to the default action; the faulting instruction runs
  // again and the process ends as it would have without this handler.
  struct ::sigaction action;
  ::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  ::sigaction(signum, &action, nullptr);
}

// Alternate stacks of threads that have ended, kept for the next threads:
// a thread that starts and ends then costs two sigaltstack calls instead of
// also a mapping, its guard and its unmapping (the unmapping, in a process
// with threads on several CPUs, also interrupts them to flush their TLBs).
// Each slot holds a stack's base or null; whoever exchanges a base out owns
// it. The guard page stays in place while a stack waits here.
constexpr int CACHED_STACKS = 8;
constinit ::std::atomic<void*> SPARE[CACHED_STACKS] = {};

void* take_spare() noexcept {
  for (auto& slot : SPARE) {
    if (slot.load(::std::memory_order_relaxed) == nullptr) continue;
    if (void* base = slot.exchange(nullptr, ::std::memory_order_acquire)) return base;
  }
  return nullptr;
}

// Keeps an unused stack for a later thread, or unmaps it when every slot is
// taken.
void release(void* base) noexcept {
  for (auto& slot : SPARE) {
    void* expected = nullptr;
    if (slot.compare_exchange_strong(expected, base, ::std::memory_order_release, ::std::memory_order_relaxed)) return;
  }
  usize page = thread::page_size();
  ::munmap(static_cast<u8*>(base) - page, page + SIG_STACK_SIZE);
}

// A stack with its guard page below it: a spare one, else a new mapping.
void* new_stack() {
  if (void* base = take_spare()) return base;
  usize page = thread::page_size();
  void* map =
      ::mmap(nullptr, page + SIG_STACK_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (map == MAP_FAILED) panic_os("failed to allocate an alternative stack: ", libc::errno_value());
  if (::mprotect(map, page, PROT_NONE) != 0) panic_os("failed to set up alternative stack guard page: ", libc::errno_value());
  return static_cast<u8*>(map) + page;
}

// Registers a stack as the thread's alternate stack in one sigaltstack call
// that also reads the one in place. A stack set up by someone else (or a
// thread running on one) stays in use: it is put back, ours is released,
// and the result is null.
void* make_altstack() {
  void* base = new_stack();
  ::stack_t st;
  st.ss_sp = base;
  st.ss_flags = 0;
  st.ss_size = SIG_STACK_SIZE;
  ::stack_t previous;
  int r = ::sigaltstack(&st, &previous);
  if (r == 0 && (previous.ss_flags & SS_DISABLE) != 0) return base;
  if (r == 0) ::sigaltstack(&previous, nullptr);
  release(base);
  return nullptr;
}

// Unregisters the thread's stack first: only then may another thread use it.
void drop_altstack(void* base) noexcept {
  ::stack_t st;
  st.ss_sp = nullptr;
  st.ss_flags = SS_DISABLE;
  st.ss_size = SIG_STACK_SIZE;
  ::sigaltstack(&st, nullptr);
  release(base);
}

}  // namespace

Handler Handler::new_() {
  if (!NEED_ALTSTACK.load(::std::memory_order_relaxed)) return Handler();
  return Handler(make_altstack());
}

Handler::~Handler() {
  if (data_ != nullptr) drop_altstack(data_);
}

namespace {
// Installed and the previous action read in one call; a signal that
// already had a handler or was ignored gets its action back. No other
// thread exists yet to see the moment in between.
void take_signal(int sig) {
  struct ::sigaction action;
  ::memset(&action, 0, sizeof action);
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  action.sa_sigaction = &signal_handler;
  ::sigemptyset(&action.sa_mask);
  struct ::sigaction previous;
  if (::sigaction(sig, &action, &previous) != 0) return;
  if (previous.sa_handler == SIG_DFL)
    NEED_ALTSTACK.store(true, ::std::memory_order_relaxed);
  else
    ::sigaction(sig, &previous, nullptr);
}
}  // namespace

void init() {
  // Two calls rather than a loop over a table: the table would be the only
  // read-only data of the start-up in its pages.
  take_signal(SIGSEGV);
  take_signal(SIGBUS);
  // The main thread keeps its stack until cleanup().
  MAIN_ALTSTACK.store(Handler::new_().into_raw(), ::std::memory_order_relaxed);
}

void cleanup() {
  void* base = MAIN_ALTSTACK.exchange(nullptr, ::std::memory_order_relaxed);
  if (base != nullptr) Handler h(base);
}

}  // namespace vesk::std::sys::unix::stack_overflow
