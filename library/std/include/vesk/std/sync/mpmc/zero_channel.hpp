// The rendezvous channel: no buffer. A send or receive that finds a partner
// waiting selects it under the channel's lock and moves the value straight
// between the two threads' stacks; otherwise it waits in its queue with a
// packet naming where its value is (a sender) or where it wants it (a
// receiver). The value moves exactly once, and only when it is taken; a
// move that panics leaves the sender owning its value, and both sides try
// again.
// Not API: the channel templates use it.
#pragma once

#include <atomic>
#include <utility>

#include "vesk/std/sync/mpmc/utils.hpp"
#include "vesk/std/sync/mpmc/waiters.hpp"
#include "vesk/std/sync/mpmc/zero.hpp"
#include "vesk/std/sys/unix/locks/futex_mutex.hpp"

namespace vesk::std::sync::mpmc::zero {

template <class T>
class Channel {
  using Mutex = sys::unix::locks::futex_mutex::Mutex;

  // Lives on the waiting side's stack until `ready`.
  struct Packet {
    T* src = nullptr;                 // a sender's value
    core::Option<T>* dst = nullptr;   // a receiver's destination
    bool moved = false;               // the value went across
    ::std::atomic<bool> ready{false};  // the partner is done with the packet

    Packet() noexcept { VESK_BENIGN_RACE(&ready); }

    void publish(bool ok) noexcept {
      moved = ok;
      VESK_HAPPENS_BEFORE(&ready);
      ready.store(true, ::std::memory_order_release);
    }
    // Whether the value went across.
    bool wait() noexcept {
      utils::Backoff b;
      while (!ready.load(::std::memory_order_acquire)) b.spin_heavy();
      VESK_HAPPENS_AFTER(&ready);
      return moved;
    }
  };
  // Publishes the packet and wakes its owner when the move finishes or
  // panics.
  struct Handing {
    waker::Picked& p;
    bool ok;
    ~Handing() {
      static_cast<Packet*>(p.packet)->publish(ok);
      p.cx.unpark();
    }
  };
  class Locked {
   public:
    explicit Locked(Mutex& m) noexcept : m_(&m) { m.lock(); }
    ~Locked() { unlock(); }
    void unlock() noexcept {
      if (m_ != nullptr) m_->unlock();
      m_ = nullptr;
    }

   private:
    Mutex* m_;
  };

 public:
  SendStatus send(T& v, Mode mode, const core::Option<time::Instant>& deadline) {
    for (;;) {
      Locked g(mu_);
      if (disconnected_) return SendStatus::Disconnected;
      core::Option<waker::Picked> r = receivers_.try_select();
      if (r.is_some()) {
        g.unlock();
        waker::Picked& p = r.unwrap_unchecked();
        auto* pk = static_cast<Packet*>(p.packet);
        {
          Handing h{p, false};
          pk->dst->emplace(::std::move(v));
          h.ok = true;
        }
        return SendStatus::Sent;
      }
      if (mode == Mode::Try) return SendStatus::Full;
      Packet pk;
      pk.src = &v;
      select::Selected s = wait(senders_, g, &pk, deadline);
      if (s.is_operation()) {
        if (pk.moved) return SendStatus::Sent;
        continue;  // the receiver's move panicked: the value is still ours
      }
      return s.is_disconnected() ? SendStatus::Disconnected : SendStatus::Full;
    }
  }

  RecvStatus recv(core::Option<T>& out, Mode mode, const core::Option<time::Instant>& deadline) {
    for (;;) {
      Locked g(mu_);
      core::Option<waker::Picked> r = senders_.try_select();
      if (r.is_some()) {
        g.unlock();
        waker::Picked& p = r.unwrap_unchecked();
        auto* pk = static_cast<Packet*>(p.packet);
        {
          Handing h{p, false};
          out.emplace(::std::move(*pk->src));
          h.ok = true;
        }
        return RecvStatus::Received;
      }
      if (disconnected_) return RecvStatus::Disconnected;
      if (mode == Mode::Try) return RecvStatus::Empty;
      Packet pk;
      pk.dst = &out;
      select::Selected s = wait(receivers_, g, &pk, deadline);
      if (s.is_operation()) {
        if (pk.moved) return RecvStatus::Received;
        continue;  // the sender's move panicked
      }
      return s.is_disconnected() ? RecvStatus::Disconnected : RecvStatus::Empty;
    }
  }

  // Either side gone: every waiting operation sees the channel closed.
  void disconnect() noexcept {
    Locked g(mu_);
    if (disconnected_) return;
    disconnected_ = true;
    senders_.disconnect();
    receivers_.disconnect();
  }
  void disconnect_senders() noexcept { disconnect(); }
  void disconnect_receivers() noexcept { disconnect(); }

 private:
  // Queues the packet in q, releases the lock and waits; a wait that ends
  // unselected takes its entry out again, a selected one waits until the
  // partner is done with the packet (and so with the entry).
  select::Selected wait(waker::Waker& q, Locked& g, Packet* pk, const core::Option<time::Instant>& deadline) {
    return context::Context::with([&](const context::Context& cx) {
      waker::Entry e;
      q.push(e, cx, pk);
      g.unlock();
      select::Selected s = cx.wait_until(deadline);
      if (s.is_operation()) {
        (void)pk->wait();
      } else {
        Locked again(mu_);
        q.remove(e);
      }
      return s;
    });
  }

  Mutex mu_;
  waker::Waker senders_;
  waker::Waker receivers_;
  bool disconnected_ = false;
};

}  // namespace vesk::std::sync::mpmc::zero
