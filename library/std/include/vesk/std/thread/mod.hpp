// Thread handles and operations on the current thread.
#pragma once

#include <atomic>

#include "vesk/alloc/ffi/c_str.hpp"
#include "vesk/alloc/string.hpp"
#include "vesk/alloc/sync.hpp"
#include "vesk/core/fmt/mod.hpp"
#include "vesk/core/num/mod.hpp"
#include "vesk/core/time.hpp"
#include "vesk/std/io/error.hpp"
#include "vesk/std/panic.hpp"
#include "vesk/std/sys/unix/locks/annotate.hpp"
#include "vesk/std/sys/unix/thread.hpp"
#include "vesk/std/sys_common/backtrace.hpp"
#include "vesk/std/thread/local.hpp"

namespace vesk::std::thread {

// A thread's identity: non-zero, unique for the life of the process; the
// first one handed out is 1.
class ThreadId {
 public:
  // A new identity; panics with "failed to generate unique thread ID:
  // bitspace exhausted" once the 64-bit counter is used up.
  VESK_API static ThreadId new_();
  constexpr u64 as_u64() const noexcept { return id_; }
  friend constexpr bool operator==(ThreadId a, ThreadId b) noexcept { return a.id_ == b.id_; }
  // ThreadId(n)
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  constexpr explicit ThreadId(u64 id) noexcept : id_(id) {}
  u64 id_;
};

struct Inner;

// A shared handle to a thread's record: its optional name, its id and its
// parker. Copying shares the record.
class Thread {
 public:
  // A new record with a new id and an empty parker. The name is stored as it
  // is; it is not checked for UTF-8.
  VESK_API static Thread new_(core::Option<::vesk::alloc::ffi::CString> name);
  // The same from text; a name holding a zero byte panics with "thread name
  // may not contain interior null bytes".
  VESK_API static Thread new_named(core::str name, const core::Location& loc = VESK_CALLER);
  static Thread new_(core::Option<core::str> name, const core::Location& loc = VESK_CALLER) {
    if (name.is_none()) return new_(core::Option<::vesk::alloc::ffi::CString>());
    return new_named(name.unwrap_unchecked(), loc);
  }
  static Thread new_(core::option::NoneType) { return new_(core::Option<::vesk::alloc::ffi::CString>()); }

  VESK_API Thread(const Thread& o) noexcept;
  Thread(Thread&& o) noexcept : inner_(o.inner_) { o.inner_ = nullptr; }
  VESK_API Thread& operator=(const Thread& o) noexcept;
  VESK_API Thread& operator=(Thread&& o) noexcept;
  VESK_API ~Thread();

  VESK_API ThreadId id() const noexcept;
  // The name without its terminating zero, or None.
  VESK_API core::Option<core::str> name() const noexcept;
  // The name as a C string (with its terminating zero), or None.
  VESK_API core::Option<core::ffi::CStr> cname() const noexcept;
  // Gives the thread its wake-up token (at most one is kept) and wakes it if
  // it is parked.
  VESK_API void unpark() const noexcept;

  // Thread { id: ThreadId(n), name: Some("..") | None, .. }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

  Inner* inner() const noexcept { return inner_; }
  // The handle as the address of its record, and back, for storage that
  // keeps a handle in one word (the thread record); the reference goes with
  // the address.
  Inner* into_raw() && noexcept {
    Inner* i = inner_;
    inner_ = nullptr;
    return i;
  }
  static Thread from_raw(Inner* inner) noexcept { return Thread(inner); }

 private:
  explicit Thread(Inner* inner) noexcept : inner_(inner) {}
  Inner* inner_;
};

// The calling thread's handle. A thread that the library did not start gets
// an unnamed one on first use. Panics once the thread's local data has been
// destroyed.
VESK_API Thread current(const core::Location& loc = VESK_CALLER);

// The calling thread's name, without creating its record, without
// allocating and without panicking: None for an unnamed thread, a thread
// with no record yet, or one whose record is gone or busy. The text lives
// as long as the thread's record.
VESK_API core::Option<core::str> current_name() noexcept;

// Blocks until the thread's token is available, then consumes it. May also
// return spuriously.
VESK_API void park();
// As park, for at most the duration.
VESK_API void park_timeout(core::time::Duration timeout);
// As park_timeout, in milliseconds.
VESK_API void park_timeout_ms(u32 ms);

// Sleeps for at least the duration (resuming with the rest after a signal).
VESK_API void sleep(core::time::Duration d);
// As sleep, in milliseconds.
VESK_API void sleep_ms(u32 ms);
// Offers the processor to another thread.
VESK_API void yield_now() noexcept;
// How many threads can usefully run at once: the processors this thread may
// run on, less any control-group CPU quota.
VESK_API io::Result<core::num::NonZero<usize>> available_parallelism();

namespace scoped {

// What a scope shares with the threads spawned in it.
struct ScopeData {
  explicit ScopeData(Thread main) noexcept : main_thread(::std::move(main)) {}
  mutable ::std::atomic<usize> num_running_threads{0};
  mutable ::std::atomic<bool> a_thread_panicked{false};
  Thread main_thread;

  // Panics with "too many running threads in thread scope" when the count
  // would pass the largest signed machine word.
  VESK_API void increment_num_running_threads(const core::Location& loc = VESK_CALLER) const;
  // The last running thread wakes the scope's thread.
  VESK_API void decrement_num_running_threads(bool panicked) const noexcept;
};

class Scope;

}  // namespace scoped

using scoped::Scope;

namespace detail {

// The value a thread's function gives back: void becomes Unit.
template <class F>
using ReturnOf = ::std::conditional_t<::std::is_void_v<::std::invoke_result_t<F&&>>, Unit, ::std::invoke_result_t<F&&>>;

// The cell through which a thread hands its outcome to whoever joins it,
// owned by the new thread and by the join handle (two references, never
// more). The last owner drops the outcome, then tells the scope, if any,
// that the thread is done (with whether a panic went unobserved), then frees
// the block the packet lives in: the packet shares one allocation with the
// thread's start record and function object (SpawnState below), so a spawn
// takes one heap block for all three.
template <class T>
struct Packet {
  ::std::atomic<usize> refs{2};
  void (*free_block)(Packet*) noexcept;
  core::Option<::vesk::alloc::Arc<scoped::ScopeData>> scope;
  mutable core::Option<core::Result<T, ::vesk::alloc::Box<::vesk::alloc::Any>>> result;

  Packet(void (*free)(Packet*) noexcept, core::Option<::vesk::alloc::Arc<scoped::ScopeData>> s) noexcept
      : free_block(free), scope(::std::move(s)) {}
  Packet(const Packet&) = delete;
  ~Packet() {
    // The last share may be released on the spawning side: the thread's
    // write of the result comes before this read.
    VESK_HAPPENS_AFTER(this);
    bool unhandled_panic = result.is_some() && result.unwrap_unchecked().is_err();
    (void)result.take();
    if (scope.is_some()) {
      VESK_HAPPENS_BEFORE(scope.unwrap_unchecked().get());
      scope.unwrap_unchecked()->decrement_num_running_threads(unhandled_panic);
    }
  }
  // Gives up one of the two references; the second one ends the packet.
  void release() noexcept {
    VESK_HAPPENS_BEFORE(this);
    if (refs.fetch_sub(1, ::std::memory_order_release) != 1) return;
    ::std::atomic_thread_fence(::std::memory_order_acquire);
    free_block(this);
  }
};

// The join handle's reference to a packet.
template <class T>
class PacketRef {
 public:
  explicit PacketRef(Packet<T>* p) noexcept : p_(p) {}
  PacketRef(PacketRef&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  PacketRef(const PacketRef&) = delete;
  PacketRef& operator=(const PacketRef&) = delete;
  ~PacketRef() {
    if (p_ != nullptr) p_->release();
  }
  Packet<T>* operator->() const noexcept { return p_; }
  Packet<T>* get() const noexcept { return p_; }

 private:
  Packet<T>* p_;
};

// What crosses into the new thread: the handle it records as its own, and
// how to run or destroy the rest.
struct SpawnHeader : sys::unix::thread::ThreadStart {
  SpawnHeader(Thread t, void (*run)(ThreadStart*), void (*drop)(ThreadStart*)) noexcept
      : ThreadStart{run, drop}, their_thread(::std::move(t)) {}
  Thread their_thread;
};

// In the new thread, before the caller's function: gives the kernel the
// thread's name and fills the thread record (handle and stack-guard range).
VESK_API void enter_thread(Thread their_thread);

// Starts a native thread (with the given stack size, or the default) that
// sets up its alternate signal stack and runs main->run(main), which calls
// enter_thread first. On failure main->drop(main)
// has destroyed everything without running it.
VESK_API io::Result<sys::unix::thread::Thread> spawn_native(core::Option<usize> stack_size, SpawnHeader* main);

// The one heap block of a spawn: the start record, the packet and the
// function object. The function object is destroyed by the thread as soon as
// it has run (or by drop_ when no thread could be made); the block itself
// goes with the packet's last reference.
template <class F, class T>
struct SpawnState : SpawnHeader, Packet<T> {
  alignas(F) unsigned char f[sizeof(F)];

  template <class G>
  SpawnState(Thread t, G&& fn, core::Option<::vesk::alloc::Arc<scoped::ScopeData>> scope)
      : SpawnHeader(::std::move(t), &run_, &drop_), Packet<T>(&free_, ::std::move(scope)) {
    ::new (f) F(::std::forward<G>(fn));
  }
  F* fn() noexcept { return ::std::launder(reinterpret_cast<F*>(f)); }
  Packet<T>* packet() noexcept { return this; }

  static ::vesk::alloc::Layout layout() noexcept { return ::vesk::alloc::Layout::of<SpawnState>(); }
  static void free_(Packet<T>* p) noexcept {
    SpawnState* s = static_cast<SpawnState*>(p);
    s->~SpawnState();
    ::vesk::alloc::dealloc(reinterpret_cast<u8*>(s), layout());
  }

  static void run_(sys::unix::thread::ThreadStart* h) {
    VESK_HAPPENS_AFTER(h);
    auto* s = static_cast<SpawnState*>(h);
    enter_thread(::std::move(s->their_thread));
    auto outcome = panic::catch_unwind([s]() -> T {
      // The function object is gone before the outcome is published: a
      // scope may end as soon as the last packet is released.
      struct Consume {
        F* f;
        ~Consume() { f->~F(); }
      } consume{s->fn()};
      if constexpr (::std::is_void_v<::std::invoke_result_t<F&&>>) {
        sys_common::backtrace::begin_short_backtrace(::std::move(*consume.f));
        return Unit{};
      } else {
        return sys_common::backtrace::begin_short_backtrace(::std::move(*consume.f));
      }
    });
    s->result.emplace(::std::move(outcome));
    s->packet()->release();  // may free s
  }
  // No thread: the function object goes unrun, and the thread's reference
  // with it (the spawner gives up the other).
  static void drop_(sys::unix::thread::ThreadStart* h) {
    auto* s = static_cast<SpawnState*>(h);
    s->fn()->~F();
    s->packet()->release();
  }
};

template <class T>
struct JoinInner {
  sys::unix::thread::Thread native;
  Thread thread;
  PacketRef<T> packet;

  core::Result<T, ::vesk::alloc::Box<::vesk::alloc::Any>> join(const core::Location& loc) {
    native.join(loc);
    VESK_HAPPENS_AFTER(packet.get());
    // The thread released its reference before it ended.
    return packet->result.take().unwrap(loc);
  }
  bool is_finished() const noexcept { return packet->refs.load(::std::memory_order_acquire) == 1; }
};

}  // namespace detail

namespace detail {
// What both kinds of join handle offer; Name is the Debug form's name.
template <class T, const char* Name>
class JoinHandleBase {
 public:
  explicit JoinHandleBase(JoinInner<T> inner) noexcept : inner_(::std::move(inner)) {}
  // Waits for the thread; its value, or the payload of the panic that ended
  // it. Panics with "failed to join thread: " and the OS error if the C
  // library refuses.
  core::Result<T, ::vesk::alloc::Box<::vesk::alloc::Any>> join(const core::Location& loc = VESK_CALLER) && {
    return inner_.join(loc);
  }
  core::Result<T, ::vesk::alloc::Box<::vesk::alloc::Any>> join(const core::Location& loc = VESK_CALLER) & =
      delete;  // join consumes the handle: write ::std::move(handle).join()
  const Thread& thread() const noexcept { return inner_.thread; }
  // Whether the thread's function has finished (join will not wait long).
  bool is_finished() const noexcept { return inner_.is_finished(); }
  // The pthread_t.
  usize as_pthread_t() const noexcept { return inner_.native.id(); }
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const {
    return f.debug_struct(core::str::from_c_unchecked(Name)).finish_non_exhaustive();
  }

 protected:
  JoinInner<T> inner_;
};
inline constexpr char JOIN_HANDLE[] = "JoinHandle";
inline constexpr char SCOPED_JOIN_HANDLE[] = "ScopedJoinHandle";
}  // namespace detail

// An owned permission to join a thread. Dropping the handle detaches the
// thread.
template <class T>
class JoinHandle : public detail::JoinHandleBase<T, detail::JOIN_HANDLE> {
 public:
  using detail::JoinHandleBase<T, detail::JOIN_HANDLE>::JoinHandleBase;
  // Gives up the pthread_t: the thread is neither joined nor detached here.
  usize into_pthread_t() && noexcept { return this->inner_.native.into_id(); }
};

// A join handle of a thread spawned in a scope; the scope waits for the
// thread anyway.
template <class T>
class ScopedJoinHandle : public detail::JoinHandleBase<T, detail::SCOPED_JOIN_HANDLE> {
 public:
  using detail::JoinHandleBase<T, detail::SCOPED_JOIN_HANDLE>::JoinHandleBase;
};

// How a new thread is made: its name and stack size.
class Builder {
 public:
  static Builder new_() noexcept { return Builder(); }
  Builder name(::vesk::alloc::String name) && {
    name_ = core::Some(::std::move(name));
    return ::std::move(*this);
  }
  Builder name(core::str name) && { return ::std::move(*this).name(::vesk::alloc::String::from(name)); }
  Builder stack_size(usize size) && {
    stack_size_ = core::Some(size);
    return ::std::move(*this);
  }

  // Starts a thread running f. Only the creation of the native thread can
  // fail (its OS error comes back; f is destroyed without running). A name
  // holding a zero byte panics with "thread name may not contain interior
  // null bytes".
  template <class F>
  io::Result<JoinHandle<detail::ReturnOf<F>>> spawn(F&& f, const core::Location& loc = VESK_CALLER) && {
    using T = detail::ReturnOf<F>;
    auto inner = ::std::move(*this).template spawn_unchecked_<T>(::std::forward<F>(f), core::None, loc);
    if (inner.is_err()) return core::Err(::std::move(inner.unwrap_err_unchecked()));
    return core::Ok(JoinHandle<T>(::std::move(inner.unwrap_unchecked())));
  }
  // As spawn, for a thread of the scope: the scope waits for it.
  template <class F>
  io::Result<ScopedJoinHandle<detail::ReturnOf<F>>> spawn_scoped(const Scope& scope, F&& f,
                                                                 const core::Location& loc = VESK_CALLER) &&;

  // Builder { name: .., stack_size: .. }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

  const core::Option<::vesk::alloc::String>& get_name() const noexcept { return name_; }
  core::Option<usize> get_stack_size() const noexcept { return stack_size_; }

 private:
  Builder() noexcept = default;
  VESK_API static Thread make_thread(core::Option<::vesk::alloc::String> name, const core::Location& loc);

  template <class T, class F>
  io::Result<detail::JoinInner<T>> spawn_unchecked_(F&& fn, core::Option<::vesk::alloc::Arc<scoped::ScopeData>> scope,
                                                    const core::Location& loc) && {
    using Fn = ::std::decay_t<F>;
    using State = detail::SpawnState<Fn, T>;
    Thread my_thread = make_thread(::std::move(name_), loc);
    // The block first: an allocation failure then leaves nothing counted.
    struct Unplaced {
      u8* block;
      ~Unplaced() {
        if (block != nullptr) ::vesk::alloc::dealloc(block, State::layout());
      }
    } unplaced{::vesk::alloc::alloc(State::layout())};
    if (unplaced.block == nullptr) ::vesk::alloc::handle_alloc_error(State::layout());
    // Counted before the packet holds the scope: the packet's end counts the
    // thread out again, so a refused increment must not reach it.
    if (scope.is_some()) scope.unwrap_unchecked()->increment_num_running_threads(loc);
    auto* state = ::new (unplaced.block) State(my_thread, ::std::forward<F>(fn), ::std::move(scope));
    unplaced.block = nullptr;
    // The spawner's reference: given up on every way out, a failed spawn too.
    detail::PacketRef<T> my_packet(state->packet());
    VESK_HAPPENS_BEFORE(static_cast<detail::SpawnHeader*>(state));
    auto native = detail::spawn_native(stack_size_, state);
    if (native.is_err()) return core::Err(::std::move(native.unwrap_err_unchecked()));
    return core::Ok(
        detail::JoinInner<T>{::std::move(native.unwrap_unchecked()), ::std::move(my_thread), ::std::move(my_packet)});
  }

  core::Option<::vesk::alloc::String> name_;
  core::Option<usize> stack_size_;
};

// Starts a thread running f with the default stack size. Panics with
// "failed to spawn thread" and the OS error if no thread can be created.
template <class F>
JoinHandle<detail::ReturnOf<F>> spawn(F&& f, const core::Location& loc = VESK_CALLER) {
  return Builder::new_().spawn(::std::forward<F>(f), loc).expect("failed to spawn thread", loc);
}

namespace scoped {

// The scope that threads spawned by scope() belong to: every one of them is
// joined before scope() returns, so they may borrow what outlives the scope.
class Scope {
 public:
  explicit Scope(::vesk::alloc::Arc<ScopeData> data) noexcept : data_(::std::move(data)) {}
  Scope(const Scope&) = delete;

  // Starts a thread in this scope; panics with "failed to spawn thread" and
  // the OS error if none can be created.
  template <class F>
  ScopedJoinHandle<detail::ReturnOf<F>> spawn(F&& f, const core::Location& loc = VESK_CALLER) const {
    return Builder::new_().spawn_scoped(*this, ::std::forward<F>(f), loc).expect("failed to spawn thread", loc);
  }

  const ::vesk::alloc::Arc<ScopeData>& data() const noexcept { return data_; }
  // Scope { num_running_threads: .., a_thread_panicked: .., main_thread: .., .. }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  ::vesk::alloc::Arc<ScopeData> data_;
};

}  // namespace scoped

template <class F>
io::Result<ScopedJoinHandle<detail::ReturnOf<F>>> Builder::spawn_scoped(const Scope& scope, F&& f,
                                                                        const core::Location& loc) && {
  using T = detail::ReturnOf<F>;
  auto inner =
      ::std::move(*this).template spawn_unchecked_<T>(::std::forward<F>(f), core::Some(scope.data().clone()), loc);
  if (inner.is_err()) return core::Err(::std::move(inner.unwrap_err_unchecked()));
  return core::Ok(ScopedJoinHandle<T>(::std::move(inner.unwrap_unchecked())));
}

namespace scoped {
// A new scope's shared data, owned by the calling thread.
VESK_API ::vesk::alloc::Arc<ScopeData> new_scope_data();
// Parks until every thread of the scope has finished.
VESK_API void wait_for_scope(const ScopeData& data);
// "a scoped thread panicked"
[[noreturn]] VESK_API void scoped_thread_panicked(const core::Location& loc);
}  // namespace scoped

// Runs f with a scope, waits for every thread spawned in it, and returns f's
// value. A panic of f continues once they have all finished; otherwise, if
// any of them panicked without being joined, this panics with "a scoped
// thread panicked".
template <class F>
auto scope(F&& f, const core::Location& loc = VESK_CALLER) {
  Scope s(scoped::new_scope_data());
  auto result = panic::catch_unwind([&] { return f(static_cast<const Scope&>(s)); });
  scoped::wait_for_scope(*s.data());
  VESK_HAPPENS_AFTER(s.data().get());
  if (result.is_err()) panic::resume_unwind(::std::move(result.unwrap_err_unchecked()));
  if (s.data()->a_thread_panicked.load(::std::memory_order_relaxed)) scoped::scoped_thread_panicked(loc);
  return ::std::move(result.unwrap_unchecked());
}

}  // namespace vesk::std::thread
