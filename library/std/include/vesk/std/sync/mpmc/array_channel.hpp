// The bounded channel: a ring of `cap` slots, each with a stamp that says
// whose turn it is. Positions (head, tail) count laps: the low bits are the
// slot index, the bits from `one_lap` up the lap; the bit `mark` of the tail
// says the channel is closed. A slot whose stamp equals the tail is free for
// that lap's sender; one whose stamp equals head + 1 holds that lap's value.
// Senders reserve a slot with one compare-and-swap of the tail; the one
// receiver takes values in order without contention.
// Not API: the channel templates use it.
#pragma once

#include <atomic>
#include <new>
#include <utility>

#include "vesk/alloc/alloc.hpp"
#include "vesk/core/panicking.hpp"
#include "vesk/std/sync/mpmc/array.hpp"
#include "vesk/std/sync/mpmc/utils.hpp"
#include "vesk/std/sync/mpmc/waiters.hpp"

namespace vesk::std::sync::mpmc::array {

template <class T>
class Channel {
  struct Slot {
    ::std::atomic<usize> stamp;
    bool has_value;  // false: the sender's move panicked, nothing to take
    alignas(T) unsigned char msg[sizeof(T)];
    T* value() noexcept { return ::std::launder(reinterpret_cast<T*>(msg)); }
  };

 public:
  // cap >= 1.
  explicit Channel(usize cap) : cap_(cap) {
    auto l = core::alloc::Layout::array<Slot>(cap);
    if (VESK_UNLIKELY(l.is_err() || cap > (~usize(0) >> 4))) core::panicking::panic("capacity overflow");
    layout_ = l.unwrap_unchecked();
    void* p = ::vesk::alloc::alloc(layout_);
    if (VESK_UNLIKELY(p == nullptr)) ::vesk::alloc::handle_alloc_error(layout_);
    buf_ = static_cast<Slot*>(p);
    for (usize i = 0; i < cap; ++i) {
      ::new (static_cast<void*>(&buf_[i])) Slot;
      buf_[i].stamp.store(i, ::std::memory_order_relaxed);
      VESK_BENIGN_RACE(&buf_[i].stamp);
    }
    usize m = 1;
    while (m < cap + 1) m <<= 1;
    mark_ = m;
    one_lap_ = m << 1;
    VESK_BENIGN_RACE(&head_);
    VESK_BENIGN_RACE(&tail_);
  }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  ~Channel() {
    discard();
    ::vesk::alloc::dealloc(buf_, layout_);
  }

  SendStatus send(T& v, Mode mode, const core::Option<time::Instant>& deadline) {
    ArrayToken tok;
    for (;;) {
      utils::Backoff b;
      for (;;) {
        SendStatus st = start_send(tok);
        if (st == SendStatus::Sent) {
          write(tok, v);
          return st;
        }
        if (st == SendStatus::Disconnected || mode == Mode::Try) return st;
        if (b.is_completed()) break;
        b.spin_heavy();
      }
      if (passed(deadline)) return SendStatus::Full;
      (void)waker::block_on(senders_, deadline, [&] { return !is_full() || is_disconnected(); });
    }
  }

  // Only one thread receives at a time.
  RecvStatus recv(core::Option<T>& out, Mode mode, const core::Option<time::Instant>& deadline) {
    return receive(
        mode, deadline, receivers_, [&] { return read(out); }, [&] { return next_written(); },
        [&] { return !is_empty() || is_disconnected(); });
  }

  // The last sender is gone: wake the receiver.
  void disconnect_senders() noexcept {
    if ((tail_.fetch_or(mark_, ::std::memory_order_seq_cst) & mark_) == 0) receivers_.disconnect();
  }
  // The receiver is gone: wake blocked senders, destroy what is inside.
  void disconnect_receivers() noexcept {
    if ((tail_.fetch_or(mark_, ::std::memory_order_seq_cst) & mark_) == 0) senders_.disconnect();
    discard();
  }

 private:
  usize next_pos(usize pos) const noexcept {
    usize index = pos & (mark_ - 1);
    return index + 1 < cap_ ? pos + 1 : (pos & ~(one_lap_ - 1)) + one_lap_;
  }

  // Sent: a slot is reserved in tok.
  SendStatus start_send(ArrayToken& tok) noexcept {
    utils::Backoff b;
    usize tail = tail_.load(::std::memory_order_relaxed);
    for (;;) {
      if (tail & mark_) return SendStatus::Disconnected;
      Slot* s = &buf_[tail & (mark_ - 1)];
      usize stamp = s->stamp.load(::std::memory_order_acquire);
      if (stamp == tail) {
        if (tail_.compare_exchange_weak(tail, next_pos(tail), ::std::memory_order_seq_cst,
                                        ::std::memory_order_relaxed)) {
          VESK_HAPPENS_AFTER(&s->stamp);
          tok.slot = reinterpret_cast<const u8*>(s);
          tok.stamp = tail + 1;
          return SendStatus::Sent;
        }
        b.spin_light();
      } else if (stamp + one_lap_ == tail + 1) {
        // The slot still holds last lap's value: full unless the receiver
        // has moved on meanwhile.
        ::std::atomic_thread_fence(::std::memory_order_seq_cst);
        if (head_.load(::std::memory_order_relaxed) + one_lap_ == tail) return SendStatus::Full;
        b.spin_light();
        tail = tail_.load(::std::memory_order_relaxed);
      } else {
        // Another sender took this slot and the tail is moving on.
        b.spin_heavy();
        tail = tail_.load(::std::memory_order_relaxed);
      }
    }
  }

  // Moves the value into the reserved slot and publishes it. A move that
  // panics gives the slot back when no later sender has reserved one yet;
  // otherwise it publishes the slot as empty and the receiver steps over it.
  void write(const ArrayToken& tok, T& v) {
    struct Publish {
      Channel* ch;
      Slot* s;
      usize stamp;
      bool ok;
      ~Publish() {
        if (!ok) {
          usize pos = stamp - 1;
          usize after = ch->next_pos(pos);
          if (ch->tail_.compare_exchange_strong(after, pos, ::std::memory_order_seq_cst, ::std::memory_order_relaxed))
            return;
        }
        s->has_value = ok;
        VESK_HAPPENS_BEFORE(&s->stamp);
        s->stamp.store(stamp, ::std::memory_order_release);
      }
    };
    {
      Publish pub{this, reinterpret_cast<Slot*>(const_cast<u8*>(tok.slot)), tok.stamp, false};
      ::new (static_cast<void*>(pub.s->msg)) T(::std::move(v));
      pub.ok = true;
    }
    receivers_.notify();
  }

  RecvStatus read(core::Option<T>& out) {
    utils::Backoff b;
    for (;;) {
      usize head = head_.load(::std::memory_order_relaxed);
      Slot* s = &buf_[head & (mark_ - 1)];
      usize stamp = s->stamp.load(::std::memory_order_acquire);
      if (stamp == head + 1) {
        VESK_HAPPENS_AFTER(&s->stamp);
        bool had = s->has_value;
        if (had) {
          // A move that panics leaves the value where it is.
          out.emplace(::std::move(*s->value()));
          s->value()->~T();
        }
        VESK_HAPPENS_BEFORE(&s->stamp);
        s->stamp.store(head + one_lap_, ::std::memory_order_release);
        head_.store(next_pos(head), ::std::memory_order_seq_cst);
        if (had) {
          senders_.notify();
          return RecvStatus::Received;
        }
        continue;
      }
      ::std::atomic_thread_fence(::std::memory_order_seq_cst);
      usize tail = tail_.load(::std::memory_order_relaxed);
      if ((tail & ~mark_) == head) return (tail & mark_) ? RecvStatus::Disconnected : RecvStatus::Empty;
      // A sender has reserved the slot and is still writing.
      b.spin_heavy();
    }
  }

  bool next_written() const noexcept {
    usize head = head_.load(::std::memory_order_relaxed);
    return buf_[head & (mark_ - 1)].stamp.load(::std::memory_order_acquire) == head + 1;
  }
  bool is_empty() const noexcept {
    usize head = head_.load(::std::memory_order_seq_cst);
    usize tail = tail_.load(::std::memory_order_seq_cst);
    return (tail & ~mark_) == head;
  }
  bool is_full() const noexcept {
    usize tail = tail_.load(::std::memory_order_seq_cst);
    usize head = head_.load(::std::memory_order_seq_cst);
    return head + one_lap_ == (tail & ~mark_);
  }
  bool is_disconnected() const noexcept { return (tail_.load(::std::memory_order_seq_cst) & mark_) != 0; }

  // Destroys every value between head and tail (waiting for senders still
  // writing theirs); runs once the channel is closed.
  void discard() noexcept {
    usize head = head_.load(::std::memory_order_relaxed);
    usize tail = tail_.load(::std::memory_order_acquire) & ~mark_;
    utils::Backoff b;
    while (head != tail) {
      Slot* s = &buf_[head & (mark_ - 1)];
      if (s->stamp.load(::std::memory_order_acquire) != head + 1) {
        b.spin_heavy();
        continue;
      }
      VESK_HAPPENS_AFTER(&s->stamp);
      if (s->has_value) s->value()->~T();
      s->stamp.store(head + one_lap_, ::std::memory_order_relaxed);
      head = next_pos(head);
    }
    head_.store(head, ::std::memory_order_relaxed);
  }

  alignas(64) ::std::atomic<usize> head_{0};
  alignas(64) ::std::atomic<usize> tail_{0};
  alignas(64) Slot* buf_;
  usize cap_;
  usize one_lap_;
  usize mark_;
  core::alloc::Layout layout_ = core::alloc::Layout::of<u8>();
  waker::SyncWaker senders_;
  waker::SyncWaker receivers_;
};

}  // namespace vesk::std::sync::mpmc::array
