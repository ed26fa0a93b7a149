#include "sys_common/thread_info.hpp"

#include "sys/unix/abort.hpp"
#include "thread/inner.hpp"

namespace vesk::std::sys_common::thread_info {

namespace {

using ::vesk::std::thread::Inner;
using ::vesk::std::thread::Thread;

// The calling thread's record, all zero at thread start, so it is a
// constinit thread-local with no constructor or destructor of its own. It
// is 24 bytes because every thread-local of the library shares musl's
// built-in thread area (about 100 bytes before musl maps a bigger one at
// start-up):
//   thread     the record of the thread's handle, whose reference is held
//              here; null while the thread has no record
//   guard      [guard_start, guard_start + guard_len); no range when
//              guard_len is 0 (a guard area is at least a page, and never
//              4 GiB)
//   borrowed   set while an access runs: a re-entrant one panics
//   state      0 no destructor registered, 1 registered, 2 destroyed (the
//              record is gone for the rest of the thread's life)
struct Record {
  Inner* thread;
  usize guard_start;
  u32 guard_len;
  u8 borrowed;
  u8 state;
};
static_assert(sizeof(Record) == 24);

constexpr u8 UNREGISTERED = 0, REGISTERED = 1, DESTROYED = 2;

constinit thread_local Record RECORD{};

// Run at thread exit through the destructor list: the record is gone first,
// then the handle's reference is given back, so code run by the release
// (none today: a record frees only memory) would find no record. A panic
// cannot escape: releasing a handle does not panic.
void destroy(void* p) noexcept {
  Record* r = static_cast<Record*>(p);
  r->state = DESTROYED;
  Inner* inner = r->thread;
  r->thread = nullptr;
  if (inner != nullptr) Thread dropped = Thread::from_raw(inner);
}

// Runs f on the record, borrowed for the call; None when the record has
// been destroyed. The destructor is registered before the first handle
// goes in, as a key registers before it builds its value.
template <class F>
auto with(F&& f) -> core::Option<::std::invoke_result_t<F&, Record&>> {
  Record& r = RECORD;
  if (r.state == DESTROYED) return core::None;
  if (r.borrowed) core::panicking::panic("already borrowed");
  struct Release {
    Record& r;
    ~Release() { r.borrowed = 0; }
  } release{r};
  r.borrowed = 1;
  return core::Some(f(r));
}

void register_destroy(Record& r) {
  if (r.state != UNREGISTERED) return;
  sys::unix::thread_local_dtor::register_dtor(&r, &destroy);
  r.state = REGISTERED;
}

void fill(Record& r, core::Option<GuardRange> stack_guard, Thread thread) {
  if (r.thread != nullptr) sys::unix::rtabort("assertion failed: thread_info.is_none()");
  if (stack_guard.is_some()) {
    GuardRange g = stack_guard.unwrap_unchecked();
    usize len = g.end > g.start ? g.end - g.start : 0;
    r.guard_start = g.start;
    r.guard_len = len > usize(~u32(0)) ? ~u32(0) : u32(len);
  }
  r.thread = ::std::move(thread).into_raw();
}

}  // namespace

void set(core::Option<GuardRange> stack_guard, Thread thread) {
  auto done = with([&](Record& r) {
    register_destroy(r);
    fill(r, stack_guard, ::std::move(thread));
    return true;
  });
  if (done.is_none()) ::vesk::std::thread::local::panic_access_error(VESK_CALLER);
}

VESK_HOT void set_main(Thread thread) {
  // The main thread's record is static: its reference needs no giving back,
  // so nothing is registered (and start-up allocates nothing for it).
  auto done = with([&](Record& r) {
    fill(r, core::None, ::std::move(thread));
    return true;
  });
  if (done.is_none()) ::vesk::std::thread::local::panic_access_error(VESK_CALLER);
}

VESK_HOT bool is_set() noexcept {
  const Record& r = RECORD;
  return r.state != DESTROYED && r.thread != nullptr;
}

core::Option<Thread> current_thread() {
  return with([](Record& r) -> Thread {
    if (r.thread == nullptr) {
      register_destroy(r);
      r.thread = Thread::new_(core::None).into_raw();
    }
    Thread borrowed = Thread::from_raw(r.thread);
    Thread copy = borrowed;
    (void)::std::move(borrowed).into_raw();
    return copy;
  });
}

core::Option<GuardRange> stack_guard() noexcept {
  const Record& r = RECORD;
  if (r.state == DESTROYED || r.thread == nullptr || r.guard_len == 0) return core::None;
  return core::Some(GuardRange{r.guard_start, r.guard_start + r.guard_len});
}

core::Option<core::str> current_name() noexcept {
  const Record& r = RECORD;
  if (r.state == DESTROYED || r.borrowed || r.thread == nullptr || r.thread->name.is_none()) return core::None;
  auto bytes = r.thread->name.unwrap_unchecked().as_bytes();
  return core::Some(core::str::from_utf8_unchecked(bytes.data(), bytes.size()));
}

}  // namespace vesk::std::sys_common::thread_info
