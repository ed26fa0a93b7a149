/*
 * Keeps each thread's handle and guard range in a thread-local cell. set() and current_thread() go
 * through with(), which marks the cell borrowed while its callback runs; the remaining queries
 * only peek at the cell and leave the flag alone.
 */
#include "sys_common/thread_info.hpp"

#include "sys/unix/abort.hpp"

namespace vesk::std::sys_common::thread_info {

namespace {

struct ThreadInfo {
  core::Option<GuardRange> stack_guard;
  ::vesk::std::thread::Thread thread;
};

// A cell borrowed mutably for each access.
struct Cell {
  bool borrowed = false;
  core::Option<ThreadInfo> info;
};

constinit thread_local ::vesk::std::thread::local::fast::Key<Cell> THREAD_INFO;

Cell* cell() {
  return THREAD_INFO.get([] { return Cell{}; });
}

// Runs f on the record's slot; None when the cell has been destroyed.
template <class F>
auto with(F&& f) -> core::Option<::std::invoke_result_t<F&, core::Option<ThreadInfo>&>> {
  Cell* c = cell();
  if (c == nullptr) return core::None;
  if (c->borrowed) core::panicking::panic("already borrowed");
  // Clears the flag on unwinding too; otherwise one panic inside f would make every later with()
  // on this thread panic.
  struct Release {
    Cell* c;
    ~Release() { c->borrowed = false; }
  } release{c};
  c->borrowed = true;
  return core::Some(f(c->info));
}

}  // namespace

void set(core::Option<GuardRange> stack_guard, ::vesk::std::thread::Thread thread) {
  auto done = with([&](core::Option<ThreadInfo>& info) {
    if (info.is_some()) sys::unix::rtabort("assertion failed: thread_info.is_none()");
    info.emplace(ThreadInfo{stack_guard, ::std::move(thread)});
    // The value is a mere placeholder: it lets None from with() mean that the cell is gone.
    return true;
  });
  if (done.is_none()) ::vesk::std::thread::local::panic_access_error(VESK_CALLER);
}

bool is_set() noexcept {
  Cell* c = THREAD_INFO.peek();
  return c != nullptr && c->info.is_some();
}

core::Option<::vesk::std::thread::Thread> current_thread() {
  return with([](core::Option<ThreadInfo>& info) -> ::vesk::std::thread::Thread {
    if (info.is_none()) info.emplace(ThreadInfo{core::None, ::vesk::std::thread::Thread::new_(core::None)});
    return info.unwrap_unchecked().thread;
  });
}

core::Option<GuardRange> stack_guard() noexcept {
  Cell* c = THREAD_INFO.peek();
  if (c == nullptr || c->info.is_none()) return core::None;
  return c->info.unwrap_unchecked().stack_guard;
}

core::Option<core::str> current_name() noexcept {
  Cell* c = THREAD_INFO.peek();
  // Unlike with(), a borrowed cell gives None here instead of a panic, so the name can be asked
  // for even while the record is being filled.
  if (c == nullptr || c->borrowed || c->info.is_none()) return core::None;
  return c->info.unwrap_unchecked().thread.name();
}

}  // namespace vesk::std::sys_common::thread_info
