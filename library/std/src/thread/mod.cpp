/*
 * Implements thread handles and the functions that act on the calling thread. A Thread is a
 * counted pointer to an Inner; copies add to the count, and release() destroys the record with the
 * last reference. enter_thread() stores a new thread's handle in thread_info, where current()
 * looks it up, and park() waits on that handle's parker, which unpark() signals through any copy.
 * Sleeping, yielding and native thread creation go to sys::unix.
 */
#include "vesk/std/thread/mod.hpp"

#include "thread/inner.hpp"

#include "sys/unix/abort.hpp"
#include "sys/unix/thread_parking.hpp"
#include "sys_common/thread.hpp"
#include "sys_common/thread_info.hpp"
#include "vesk/alloc/alloc.hpp"
#include "vesk/core/fmt/builders.hpp"
#include "vesk/core/fmt/escape.hpp"

namespace vesk::std::thread {

namespace {
// The last id handed out; the first thread gets 1.
constinit ::std::atomic<u64> THREAD_ID_COUNTER{0};

// The main thread's record is static, so that start-up names the main
// thread without allocating: the program that only prints takes no heap
// memory at all. It keeps a reference of its own that it never gives back,
// so nothing ever frees it or the name bytes it points at.
char MAIN_NAME[] = "main";
// Raw bytes rather than an Inner object, so no destructor runs for it at exit; alignas makes them
// fit for the placement new in main_thread().
alignas(Inner) unsigned char MAIN_RECORD[sizeof(Inner)];

void release(Inner* inner) noexcept {
  if (inner == nullptr) return;
  // fetch_sub returns the count before the subtraction, so 1 means the last reference. This
  // release and the acquire fence below make the other holders' use of the record happen before
  // its destruction.
  if (inner->strong.fetch_sub(1, ::std::memory_order_release) != 1) return;
  ::std::atomic_thread_fence(::std::memory_order_acquire);
  inner->~Inner();
  ::vesk::alloc::dealloc(reinterpret_cast<u8*>(inner), ::vesk::alloc::Layout::of<Inner>());
}
}  // namespace

// Tests the counter before moving it, which fetch_add could not do: at the maximum it stays put
// and further calls panic instead of wrapping round to used ids. A failed exchange reloads last
// for the next round.
VESK_HOT ThreadId ThreadId::new_() {
  u64 last = THREAD_ID_COUNTER.load(::std::memory_order_relaxed);
  for (;;) {
    if (last == ~u64(0)) core::panicking::panic("failed to generate unique thread ID: bitspace exhausted");
    if (THREAD_ID_COUNTER.compare_exchange_weak(last, last + 1, ::std::memory_order_relaxed,
                                                ::std::memory_order_relaxed))
      return ThreadId(last + 1);
  }
}

Thread Thread::new_(core::Option<::vesk::alloc::ffi::CString> name) {
  ::vesk::alloc::Layout layout = ::vesk::alloc::Layout::of<Inner>();
  u8* block = ::vesk::alloc::alloc(layout);
  if (block == nullptr) ::vesk::alloc::handle_alloc_error(layout);
  Inner* inner = ::new (block) Inner{{1}, ::std::move(name), ThreadId::new_(), {}};
  return Thread(inner);
}

VESK_HOT Thread main_thread() {
  // Counts the returned handle and the static reference. With 1 here, dropping the last handle
  // would pass static bytes to dealloc.
  Inner* inner = ::new (MAIN_RECORD)
      Inner{{2}, core::Some(::vesk::alloc::ffi::CString::from_raw(MAIN_NAME)), ThreadId::new_(), {}};
  return Thread::from_raw(inner);
}

Thread Thread::new_named(core::str name, const core::Location& loc) {
  auto c = ::vesk::alloc::ffi::CString::new_(name);
  if (c.is_err()) core::panicking::panic("thread name may not contain interior null bytes", loc);
  return new_(core::Some(::std::move(c.unwrap_unchecked())));
}

Thread::Thread(const Thread& o) noexcept : inner_(o.inner_) {
  if (inner_ != nullptr) inner_->strong.fetch_add(1, ::std::memory_order_relaxed);
}
Thread& Thread::operator=(const Thread& o) noexcept {
  // Taken before the release so that self-assignment works: a count of 1 goes to 2 and back to 1,
  // where the other order would reach 0 and free the record still in use.
  if (o.inner_ != nullptr) o.inner_->strong.fetch_add(1, ::std::memory_order_relaxed);
  release(inner_);
  inner_ = o.inner_;
  return *this;
}
Thread& Thread::operator=(Thread&& o) noexcept {
  if (this != &o) {
    release(inner_);
    inner_ = o.inner_;
    o.inner_ = nullptr;
  }
  return *this;
}
VESK_HOT Thread::~Thread() { release(inner_); }

// Like the other accessors, needs a handle that still has its record: a moved-from Thread holds
// null, and nothing here checks for it.
ThreadId Thread::id() const noexcept { return inner_->id; }

core::Option<core::str> Thread::name() const noexcept {
  if (inner_->name.is_none()) return core::None;
  // The text points into the record, so it is valid only while some handle keeps that record
  // alive.
  auto bytes = inner_->name.unwrap_unchecked().as_bytes();
  return core::Some(core::str::from_utf8_unchecked(bytes.data(), bytes.size()));
}

core::Option<core::ffi::CStr> Thread::cname() const noexcept {
  if (inner_->name.is_none()) return core::None;
  return core::Some(inner_->name.unwrap_unchecked().as_c_str());
}

void Thread::unpark() const noexcept { inner_->parker.unpark(); }

Thread current(const core::Location& loc) {
  core::Option<Thread> t = sys_common::thread_info::current_thread();
  if (t.is_none())
    core::panicking::panic(
        "use of std::thread::current() is not possible after the thread's local data has been destroyed", loc);
  return ::std::move(t.unwrap_unchecked());
}

core::Option<core::str> current_name() noexcept { return sys_common::thread_info::current_name(); }

namespace {
// Parking must not unwind half-way: the parker would be left inconsistent.
template <class F>
void without_unwinding(F&& f) {
  core::any::DynAny payload;
  // The closure travels as a void pointer and is cast back to F. Callers must pass a temporary:
  // for an lvalue F would be a reference type, and F* would not compile.
  if (std::panicking::catch_call([](void* p) { (*static_cast<F*>(p))(); }, &f, &payload))
    sys::unix::rtabort("an irrecoverable error occurred while synchronizing threads");
}
}  // namespace

void park() {
  // Looked up outside the guard, so a panic from current() unwinds normally instead of aborting.
  // The local handle also keeps the parker alive for the whole wait.
  Thread t = current();
  without_unwinding([&] { t.inner()->parker.park(); });
}

void park_timeout(core::time::Duration timeout) {
  Thread t = current();
  without_unwinding([&] { t.inner()->parker.park_timeout(timeout); });
}

// Splits into seconds and nanoseconds: 2500 ms gives 2 and 500 * 1'000'000 = 500'000'000. The
// remainder is at most 999, so the product stays below one second and fits in u32.
void park_timeout_ms(u32 ms) { park_timeout(core::time::Duration::new_(ms / 1000, (ms % 1000) * 1'000'000)); }

core::fmt::Result ThreadId::fmt_debug(core::fmt::Formatter& f) const {
  return f.debug_tuple_field1_finish("ThreadId", core::fmt::DynDebug::of(id_));
}

namespace {
// The name as an optional string: Some("..") or None.
struct OptionalName {
  core::Option<core::str> name;
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const {
    if (name.is_none()) return f.write_str("None");
    return f.debug_tuple_field1_finish("Some", core::fmt::DynDebug::of(name.unwrap_unchecked()));
  }
};
}  // namespace

core::fmt::Result Thread::fmt_debug(core::fmt::Formatter& f) const {
  ThreadId i = id();
  OptionalName n{name()};
  return f.debug_struct("Thread").field("id", i).field("name", n).finish_non_exhaustive();
}

void sleep(core::time::Duration d) { sys::unix::thread::sleep(d); }

void sleep_ms(u32 ms) { sys::unix::thread::sleep(core::time::Duration::new_(ms / 1000, (ms % 1000) * 1'000'000)); }

void yield_now() noexcept { sys::unix::thread::yield_now(); }

io::Result<core::num::NonZero<usize>> available_parallelism() { return sys::unix::thread::available_parallelism(); }

namespace detail {

// Must run on the new thread itself, since the name and guard are set for the caller. The name is
// read first because the handle is moved away in the last step.
void enter_thread(Thread their_thread) {
  core::Option<core::ffi::CStr> name = their_thread.cname();
  if (name.is_some()) sys::unix::thread::Thread::set_name(name.unwrap_unchecked());
  sys_common::thread_info::set(sys::unix::thread::guard::current(), ::std::move(their_thread));
}

io::Result<sys::unix::thread::Thread> spawn_native(core::Option<usize> stack_size, SpawnHeader* main) {
  // The default is asked for only when no size was given; an explicit size is passed on unchanged,
  // even 0.
  usize stack = stack_size.is_some() ? stack_size.unwrap_unchecked() : sys_common::thread::min_stack();
  return sys::unix::thread::Thread::new_(stack, main);
}

}  // namespace detail

Thread Builder::make_thread(core::Option<::vesk::alloc::String> name, const core::Location& loc) {
  if (name.is_none()) return Thread::new_(core::None);
  return Thread::new_named(name.unwrap_unchecked().as_str(), loc);
}

namespace {
struct OptionalText {
  // A reference, so the builder's String is not copied; this wrapper must not outlive the builder.
  const core::Option<::vesk::alloc::String>& name;
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const {
    if (name.is_none()) return f.write_str("None");
    core::str s = name.unwrap_unchecked().as_str();
    return f.debug_tuple_field1_finish("Some", core::fmt::DynDebug::of(s));
  }
};
struct OptionalSize {
  core::Option<usize> size;
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const {
    if (size.is_none()) return f.write_str("None");
    usize n = size.unwrap_unchecked();
    return f.debug_tuple_field1_finish("Some", core::fmt::DynDebug::of(n));
  }
};
}  // namespace

core::fmt::Result Builder::fmt_debug(core::fmt::Formatter& f) const {
  OptionalText n{name_};
  OptionalSize s{stack_size_};
  return f.debug_struct("Builder").field("name", n).field("stack_size", s).finish();
}

}  // namespace vesk::std::thread

namespace vesk::std::thread::local {

core::fmt::Result AccessError::fmt_display(core::fmt::Formatter& f) const { return f.pad("already destroyed"); }
core::fmt::Result AccessError::fmt_debug(core::fmt::Formatter& f) const { return f.write_str("AccessError"); }

void reentrant_initialisation() { core::panicking::panic("thread-local value accessed during its own initialisation"); }

// Takes the location of the failed access, so the panic is reported there and not here.
void panic_access_error(const core::Location& loc) {
  core::result::unwrap_failed("cannot access a Thread Local Storage value during or after destruction", AccessError{},
                              loc);
}

}  // namespace vesk::std::thread::local
