// The queues of operations blocked on a channel. A blocked operation links an
// Entry (on its own stack) into a queue and parks in its Context; the side
// that makes progress selects one entry (or all, on disconnection), unlinks
// it and unparks its thread.
// Not API: used by the channel flavours beside it.
#pragma once

#include <atomic>
#include <utility>

#include "vesk/core/option.hpp"
#include "vesk/std/sync/mpmc/context.hpp"
#include "vesk/std/sync/mpmc/select.hpp"
#include "vesk/std/sync/mpmc/utils.hpp"
#include "vesk/std/sync/mpmc/waker.hpp"
#include "vesk/std/sys/unix/locks/futex_mutex.hpp"

namespace vesk::std::sync::mpmc::waker {

// One blocked operation. Its address is its Operation; `packet` is what a
// rendezvous partner reads or fills (null for the buffered flavours).
struct Entry {
  const context::Context* cx = nullptr;
  void* packet = nullptr;
  Entry* prev = nullptr;
  Entry* next = nullptr;
  bool linked = false;

  select::Operation oper() noexcept { return select::Operation::hook(*this); }
};

// A selected entry: its packet, and a handle on its context that stays valid
// after the entry's owner has returned.
struct Picked {
  context::Context cx;
  void* packet;
};

// A FIFO of entries; the caller holds the lock that guards it.
class Waker {
 public:
  bool is_empty() const noexcept { return head_ == nullptr; }

  void push(Entry& e, const context::Context& cx, void* packet) noexcept {
    e.cx = &cx;
    e.packet = packet;
    e.next = nullptr;
    e.prev = tail_;
    if (tail_ != nullptr)
      tail_->next = &e;
    else
      head_ = &e;
    tail_ = &e;
    e.linked = true;
  }

  void remove(Entry& e) noexcept {
    if (!e.linked) return;
    if (e.prev != nullptr)
      e.prev->next = e.next;
    else
      head_ = e.next;
    if (e.next != nullptr)
      e.next->prev = e.prev;
    else
      tail_ = e.prev;
    e.linked = false;
  }

  // Selects the first entry of another thread that is still waiting, and
  // unlinks it. The caller unparks the picked thread.
  core::Option<Picked> try_select() noexcept {
    usize me = current_thread_id();
    for (Entry* e = head_; e != nullptr; e = e->next) {
      if (e->cx->thread_id() == me) continue;
      // Cloned first: once selected, the owner may return and drop its
      // context. (The entry itself stays until the owner has seen the
      // selecting side finish: it takes this queue's lock, or waits for its
      // packet, before leaving.)
      Picked p{e->cx->clone(), e->packet};
      if (p.cx.try_select(select::Selected::operation(e->oper())).is_ok()) {
        remove(*e);
        return core::Some(::std::move(p));
      }
    }
    return core::None;
  }

  // Selects Disconnected in every entry, unparks them all and empties the
  // queue (their owners see the channel closed).
  void disconnect() noexcept {
    while (head_ != nullptr) {
      Entry* e = head_;
      remove(*e);
      if (e->cx->try_select(select::Selected::disconnected()).is_ok()) e->cx->unpark();
    }
  }

 private:
  Entry* head_ = nullptr;
  Entry* tail_ = nullptr;
};

// A Waker behind its own lock, with a flag that lets the side making
// progress skip the lock while nobody waits.
class SyncWaker {
  using Mutex = sys::unix::locks::futex_mutex::Mutex;

 public:
  void register_(Entry& e, const context::Context& cx) noexcept {
    mu_.lock();
    q_.push(e, cx, nullptr);
    empty_.store(false, ::std::memory_order_seq_cst);
    mu_.unlock();
  }
  // Takes the entry out if nobody selected it. Also the waiter's way of
  // seeing the selecting side's writes to its entry before reusing it.
  void unregister(Entry& e) noexcept {
    mu_.lock();
    q_.remove(e);
    empty_.store(q_.is_empty(), ::std::memory_order_seq_cst);
    mu_.unlock();
  }
  // Wakes one waiter, if any waits.
  void notify() noexcept {
    if (empty_.load(::std::memory_order_seq_cst)) return;
    notify_slow();
  }
  void disconnect() noexcept {
    mu_.lock();
    q_.disconnect();
    empty_.store(true, ::std::memory_order_seq_cst);
    mu_.unlock();
  }

 private:
  __attribute__((noinline)) void notify_slow() noexcept {
    mu_.lock();
    core::Option<Picked> p;
    if (!empty_.load(::std::memory_order_relaxed)) {
      p = q_.try_select();
      empty_.store(q_.is_empty(), ::std::memory_order_seq_cst);
    }
    mu_.unlock();
    if (p.is_some()) p.unwrap_unchecked().cx.unpark();
  }

  Mutex mu_;
  Waker q_;
  ::std::atomic<bool> empty_{true};
};

// Parks the calling thread's context in `w` until selected, or until the
// deadline (none: no limit). `ready` is checked after registering, so
// progress made meanwhile is not missed. Returns the selection the wait
// ended with.
template <class Ready>
inline select::Selected block_on(SyncWaker& w, const core::Option<time::Instant>& deadline, Ready&& ready) {
  return context::Context::with([&](const context::Context& cx) {
    Entry e;
    w.register_(e, cx);
    if (ready()) (void)cx.try_select(select::Selected::aborted());
    select::Selected s = cx.wait_until(deadline);
    w.unregister(e);
    return s;
  });
}

}  // namespace vesk::std::sync::mpmc::waker

namespace vesk::std::sync::mpmc {

// How long an operation may wait: not at all, or until its deadline (none:
// without limit).
enum class Mode : u8 { Try, Wait };
enum class SendStatus : u8 { Sent, Full, Disconnected };
enum class RecvStatus : u8 { Received, Empty, Disconnected };

// Whether the deadline (if any) has passed.
inline bool passed(const core::Option<time::Instant>& deadline) {
  return deadline.is_some() && time::Instant::now() >= deadline.unwrap_unchecked();
}

// The receiving loop of the buffered flavours, for their one receiver:
// `read()` takes a value if one is there; with none, the receiver watches
// the next slot alone (`next_written()`: the tail's line is the senders' to
// write) for a while, then parks on `receivers` until `ready()` (a value or
// the senders gone) or the deadline.
template <class Read, class Written, class Ready>
RecvStatus receive(Mode mode, const core::Option<time::Instant>& deadline, waker::SyncWaker& receivers, Read&& read,
                   Written&& next_written, Ready&& ready) {
  for (;;) {
    RecvStatus st = read();
    if (st != RecvStatus::Empty || mode == Mode::Try) return st;
    utils::Backoff b;
    while (!b.is_completed() && !next_written()) b.spin_heavy();
    if (next_written()) continue;
    if (passed(deadline)) return RecvStatus::Empty;
    (void)waker::block_on(receivers, deadline, ready);
  }
}

}  // namespace vesk::std::sync::mpmc
