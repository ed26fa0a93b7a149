#include "sys/unix/thread_guard.hpp"

#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "sys/unix/cgroups.hpp"
#include "sys/unix/errno.hpp"
#include "sys/unix/stack_overflow.hpp"
#include "vesk/alloc/alloc.hpp"
#include "vesk/alloc/vec.hpp"
#include "vesk/core/macros.hpp"
#include "vesk/core/panicking.hpp"
#include "vesk/std/panicking.hpp"

namespace vesk::std::sys::unix::thread {

namespace {

constinit ::std::atomic<usize> PAGE_SIZE{0};

// The attribute calls must succeed; anything else is the equality-assertion
// panic with the returned number.
void assert_eq_int(int got, int want, const core::Location& loc = VESK_CALLER) {
  if (got != want) core::panicking::assert_failed(core::panicking::AssertKind::Eq, got, want, nullptr, loc);
}
void assert_zero(int r, const core::Location& loc = VESK_CALLER) { assert_eq_int(r, 0, loc); }

// The first frame of every thread the library starts: its alternate signal
// stack first, so that an overflow anywhere after this is reported; then the
// function object, run (which frees it); then the alternate stack goes
// again. A panic cannot leave this frame into the C library.
void* thread_start(void* p) {
  stack_overflow::Handler handler = stack_overflow::Handler::new_();
  core::any::DynAny payload;
  if (std::panicking::catch_call(
          [](void* s) {
            ThreadStart* start = static_cast<ThreadStart*>(s);
            start->run(start);
          },
          p, &payload))
    core::panicking::panic_no_unwind();
  return nullptr;
}

}  // namespace

namespace {
// The kernel's page size from the auxiliary vector, which is where the C
// library's sysconf(_SC_PAGESIZE) has it too. Read directly, start-up does
// not fault in the page of sysconf's table, the only read-only data of the
// C library it would otherwise touch.
usize read_page_size() noexcept {
  usize p = usize(::getauxval(AT_PAGESZ));
  return p != 0 ? p : usize(::sysconf(_SC_PAGESIZE));
}
}  // namespace

VESK_HOT usize page_size() noexcept {
  usize p = PAGE_SIZE.load(::std::memory_order_relaxed);
  return p != 0 ? p : read_page_size();
}

VESK_HOT void record_page_size() noexcept { PAGE_SIZE.store(read_page_size(), ::std::memory_order_relaxed); }

io::Result<Thread> Thread::new_(usize stack, ThreadStart* start) {
  // Until the thread owns the function object, a failure here destroys it,
  // once and without running it: also when an attribute call fails its
  // assertion and the panic leaves, since a scope would otherwise wait for a
  // thread that never comes.
  struct Unstarted {
    ThreadStart* start;
    ~Unstarted() {
      if (start != nullptr) start->drop(start);
    }
  } unstarted{start};

  ::pthread_attr_t attr;
  assert_zero(::pthread_attr_init(&attr));
  usize size = stack > MIN_STACK_SIZE ? stack : MIN_STACK_SIZE;
  int r = ::pthread_attr_setstacksize(&attr, size);
  if (r == EINVAL) {
    // Not a size the C library takes as it is: round up to whole pages,
    // without wrapping past the top of the address space.
    usize page = page_size();
    usize rounded = size > ~usize(0) - (page - 1) ? ~usize(0) - (page - 1) : size + (page - 1);
    rounded &= ~(page - 1);
    assert_zero(::pthread_attr_setstacksize(&attr, rounded));
  } else {
    assert_zero(r);
  }
  pthread_t native;
  int created = ::pthread_create(&native, &attr, &thread_start, start);
  if (created == 0) unstarted.start = nullptr;  // the new thread has it now
  assert_zero(::pthread_attr_destroy(&attr));
  if (created != 0) return core::Err(io::Error::from_raw_os_error(created));
  return core::Ok(Thread(usize(native)));
}

void Thread::set_name(core::ffi::CStr name) {
  // The kernel keeps 15 bytes and the terminating zero.
  char cut[16];
  const char* p = name.as_ptr();
  if (name.count_bytes() > 15) {
    ::memcpy(cut, p, 15);
    cut[15] = 0;
    p = cut;
  }
  (void)::pthread_setname_np(::pthread_self(), p);
}

void Thread::join(const core::Location& loc) {
  pthread_t native = pthread_t(into_id());
  int r = ::pthread_join(native, nullptr);
  if (r != 0) {
    io::Error e = io::Error::from_raw_os_error(r);
    const core::str pieces[] = {"failed to join thread: "};
    const core::fmt::ArgumentV1 args[] = {core::fmt::argument<core::fmt::Display>(e)};
    core::panicking::panic_fmt(core::fmt::Arguments::new_v1(pieces, args), loc);
  }
}

void Thread::detach(usize id) noexcept { (void)::pthread_detach(pthread_t(id)); }

void yield_now() noexcept { (void)::sched_yield(); }

void sleep(core::time::Duration d) {
  u64 secs = d.as_secs();
  long nsecs = long(d.subsec_nanos());
  while (secs > 0 || nsecs > 0) {
    constexpr u64 MAX_SECS = u64(INT64_MAX);
    ::timespec ts;
    ts.tv_sec = time_t(secs < MAX_SECS ? secs : MAX_SECS);
    ts.tv_nsec = nsecs;
    secs -= u64(ts.tv_sec);
    if (::nanosleep(&ts, &ts) == -1) {
      int e = libc::errno_value();
      assert_eq_int(e, EINTR);
      secs += u64(ts.tv_sec);
      nsecs = ts.tv_nsec;
    } else {
      nsecs = 0;
    }
  }
}

io::Result<core::num::NonZero<usize>> available_parallelism() {
  usize quota = cgroups::quota();
  if (quota == 0) quota = 1;
  ::cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    usize count = usize(CPU_COUNT(&set));
    if (count != 0) return core::Ok(core::num::NonZero<usize>::new_unchecked(count < quota ? count : quota));
  }
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (n == -1) return core::Err(io::Error::last_os_error());
  if (n == 0) return core::Err(io::Error::from_static_message(&io::error::messages::UNKNOWN_PARALLELISM));
  return core::Ok(core::num::NonZero<usize>::new_unchecked(usize(n)));
}

namespace guard {

core::Option<GuardRange> current() {
  ::pthread_attr_t attr;
  if (::pthread_getattr_np(::pthread_self(), &attr) != 0) return core::None;
  usize guard_size = 0;
  assert_zero(::pthread_attr_getguardsize(&attr, &guard_size));
  if (guard_size == 0) guard_size = page_size();
  void* stack_addr = nullptr;
  usize stack_size = 0;
  assert_zero(::pthread_attr_getstack(&attr, &stack_addr, &stack_size));
  assert_zero(::pthread_attr_destroy(&attr));
  usize low = reinterpret_cast<usize>(stack_addr);
  return core::Some(GuardRange{low - guard_size, low});
}

}  // namespace guard


}  // namespace vesk::std::sys::unix::thread
