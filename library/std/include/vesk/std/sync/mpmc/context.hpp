// The per-thread waiting context of a blocked channel operation: another
// thread selects it (one compare-and-swap of `select`), hands over a packet
// for a rendezvous, and unparks its thread.
#pragma once

#include <atomic>
#include <utility>

#include "vesk/alloc/sync.hpp"
#include "vesk/core/result.hpp"
#include "vesk/std/sync/mpmc/select.hpp"
#include "vesk/std/sync/mpmc/utils.hpp"
#include "vesk/std/sys/unix/locks/annotate.hpp"
#include "vesk/std/thread/mod.hpp"
#include "vesk/std/time.hpp"

namespace vesk::std::sync::mpmc::context {

struct Inner {
  // Shared through an Arc (const access); the atomics are what changes.
  mutable ::std::atomic<usize> select;  // a Selected, Waiting at creation
  mutable ::std::atomic<void*> packet;  // the rendezvous packet, null at creation
  thread::Thread thread;        // the thread to unpark
  usize thread_id;              // waker::current_thread_id of the creator

  Inner(thread::Thread t, usize id) noexcept : select(0), packet(nullptr), thread(::std::move(t)), thread_id(id) {}

  // Inner { select: n, packet: 0x.., thread: Thread { .. }, thread_id: n }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;
};

class Context {
 public:
  // The calling thread's new context (Waiting, no packet). Panics when the
  // thread's local data is already gone.
  VESK_API static Context new_(const core::Location& loc = VESK_CALLER);

  // Runs f(const Context&) with the thread's cached context (reset first),
  // or with a new one when the cache is in use or gone.
  template <class F>
  static decltype(auto) with(F&& f, const core::Location& loc = VESK_CALLER) {
    core::Option<Context> cached = take_cached();
    Context cx = cached.is_some() ? ::std::move(cached.unwrap_unchecked()) : new_(loc);
    if (cached.is_some()) cx.reset();
    struct PutBack {
      Context* cx;
      ~PutBack() { put_back(::std::move(*cx)); }
    } put{&cx};
    return f(static_cast<const Context&>(cx));
  }

  Context clone() const noexcept { return Context(inner_.clone()); }

  // Back to Waiting with no packet.
  void reset() const noexcept {
    inner_->select.store(select::Selected::waiting().into_usize(), ::std::memory_order_release);
    inner_->packet.store(nullptr, ::std::memory_order_release);
  }
  // Selects s if nothing is selected yet; otherwise the current selection.
  core::Result<Unit, select::Selected> try_select(select::Selected s) const noexcept {
    usize expected = select::Selected::waiting().into_usize();
    if (inner_->select.compare_exchange_strong(expected, s.into_usize(), ::std::memory_order_acq_rel,
                                               ::std::memory_order_acquire))
      return core::Ok();
    return core::Err(select::Selected::from_usize(expected));
  }
  select::Selected selected() const noexcept {
    return select::Selected::from_usize(inner_->select.load(::std::memory_order_acquire));
  }
  void store_packet(void* packet) const noexcept {
    if (packet == nullptr) return;
    VESK_HAPPENS_BEFORE(&inner_->packet);
    inner_->packet.store(packet, ::std::memory_order_release);
  }
  // Spins (then yields) until a packet is stored. (Inline, like the lock
  // layouts, so the hand-over marks reach thread checkers.)
  void* wait_packet() const noexcept {
    utils::Backoff backoff;
    for (;;) {
      void* p = inner_->packet.load(::std::memory_order_acquire);
      if (p != nullptr) {
        VESK_HAPPENS_AFTER(&inner_->packet);
        return p;
      }
      backoff.spin_heavy();
    }
  }
  // Parks until selected or, with a deadline, until it passes (then
  // selects Aborted unless something else won the race).
  VESK_API select::Selected wait_until(core::Option<time::Instant> deadline) const;
  void unpark() const noexcept { inner_->thread.unpark(); }
  usize thread_id() const noexcept { return inner_->thread_id; }

  // Context { inner: Inner { .. } }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  explicit Context(::vesk::alloc::Arc<Inner> inner) noexcept : inner_(::std::move(inner)) {}
  VESK_API static core::Option<Context> take_cached() noexcept;
  VESK_API static void put_back(Context cx) noexcept;

  ::vesk::alloc::Arc<Inner> inner_;
};

}  // namespace vesk::std::sync::mpmc::context
