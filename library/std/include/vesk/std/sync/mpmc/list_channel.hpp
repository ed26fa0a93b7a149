// The unbounded channel: a linked list of blocks of BLOCK_CAP slots.
// Positions count in steps of 1 << SHIFT (the bit below is the tail's
// closed mark); (pos >> SHIFT) % LAP is the offset in the current block,
// and offset BLOCK_CAP means "the next block is being linked in". A sender
// reserves a slot with one compare-and-swap of the tail index; the sender
// taking a block's last slot links the next block before writing its value.
// A slot's state gains WRITE when its value is in (with HOLLOW when the
// sender's move panicked and there is none). The one receiver reads slots in
// order and frees each block after its last slot: senders never touch a
// slot after setting WRITE, so no slot of a finished block is still in use.
// Not API: the channel templates use it.
#pragma once

#include <atomic>
#include <new>
#include <utility>

#include "vesk/alloc/alloc.hpp"
#include "vesk/std/sync/mpmc/list.hpp"
#include "vesk/std/sync/mpmc/utils.hpp"
#include "vesk/std/sync/mpmc/waiters.hpp"

namespace vesk::std::sync::mpmc::list {

inline constexpr usize WRITE = 1;
inline constexpr usize HOLLOW = 2;
inline constexpr usize LAP = 32;
inline constexpr usize BLOCK_CAP = LAP - 1;
inline constexpr usize SHIFT = 1;
inline constexpr usize MARK_BIT = 1;
inline constexpr usize STEP = usize(1) << SHIFT;

template <class T>
class Channel {
  struct Slot {
    ::std::atomic<usize> state;
    alignas(T) unsigned char msg[sizeof(T)];
    T* value() noexcept { return ::std::launder(reinterpret_cast<T*>(msg)); }
  };
  struct Block {
    ::std::atomic<Block*> next;
    Slot slots[BLOCK_CAP];
  };

 public:
  Channel() {
    Block* b = new_block();
    head_block_ = b;
    tail_block_.store(b, ::std::memory_order_relaxed);
    VESK_BENIGN_RACE(&tail_index_);
    VESK_BENIGN_RACE(&tail_block_);
  }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  ~Channel() {
    discard();
    free_block(head_block_);
    if (Block* s = spare_.load(::std::memory_order_relaxed)) free_block(s);
  }

  // Never waits: there is always room.
  SendStatus send(T& v) {
    ListToken tok;
    if (!start_send(tok)) return SendStatus::Disconnected;
    write(tok, v);
    return SendStatus::Sent;
  }

  // Only one thread receives at a time.
  RecvStatus recv(core::Option<T>& out, Mode mode, const core::Option<time::Instant>& deadline) {
    return receive(
        mode, deadline, receivers_, [&] { return read(out); }, [&] { return next_written(); },
        [&] { return !is_empty() || is_disconnected(); });
  }

  void disconnect_senders() noexcept {
    if ((tail_index_.fetch_or(MARK_BIT, ::std::memory_order_seq_cst) & MARK_BIT) == 0) receivers_.disconnect();
  }
  // The receiver is gone: later sends fail, and what is inside (or still
  // being written) is destroyed now.
  void disconnect_receivers() noexcept {
    (void)tail_index_.fetch_or(MARK_BIT, ::std::memory_order_seq_cst);
    discard();
  }

 private:
  static Slot* slot_at(const ListToken& tok) noexcept {
    return &reinterpret_cast<Block*>(const_cast<u8*>(tok.block))->slots[tok.offset];
  }

  Block* new_block() {
    Block* b = spare_.exchange(nullptr, ::std::memory_order_acquire);
    if (b != nullptr) {
      VESK_HAPPENS_AFTER(&spare_);
    } else {
      ::vesk::alloc::Layout l = ::vesk::alloc::Layout::of<Block>();
      void* p = ::vesk::alloc::alloc(l);
      if (VESK_UNLIKELY(p == nullptr)) ::vesk::alloc::handle_alloc_error(l);
      b = static_cast<Block*>(p);
      ::new (static_cast<void*>(&b->next)) ::std::atomic<Block*>(nullptr);
      for (Slot& s : b->slots) {
        ::new (static_cast<void*>(&s.state)) ::std::atomic<usize>(0);
        VESK_BENIGN_RACE(&s.state);
      }
      VESK_BENIGN_RACE(&b->next);
      return b;
    }
    b->next.store(nullptr, ::std::memory_order_relaxed);
    for (Slot& s : b->slots) s.state.store(0, ::std::memory_order_relaxed);
    return b;
  }
  static void free_block(Block* b) noexcept { ::vesk::alloc::dealloc(b, ::vesk::alloc::Layout::of<Block>()); }
  // Keeps one finished block for the next sender that needs one.
  void recycle(Block* b) noexcept {
    VESK_HAPPENS_BEFORE(&spare_);
    Block* old = spare_.exchange(b, ::std::memory_order_release);
    if (old != nullptr) free_block(old);
  }

  bool start_send(ListToken& tok) {
    utils::Backoff b;
    usize tail = tail_index_.load(::std::memory_order_acquire);
    Block* block = tail_block_.load(::std::memory_order_acquire);
    Block* next = nullptr;
    for (;;) {
      if (tail & MARK_BIT) {
        if (next != nullptr) free_block(next);
        return false;
      }
      usize offset = (tail >> SHIFT) % LAP;
      if (offset == BLOCK_CAP) {
        // Another sender is linking in the next block.
        b.spin_heavy();
        tail = tail_index_.load(::std::memory_order_acquire);
        block = tail_block_.load(::std::memory_order_acquire);
        continue;
      }
      // Allocate before taking the last slot, so the others wait for as
      // little as possible.
      if (offset + 1 == BLOCK_CAP && next == nullptr) next = new_block();
      if (tail_index_.compare_exchange_weak(tail, tail + STEP, ::std::memory_order_seq_cst,
                                            ::std::memory_order_acquire)) {
        VESK_HAPPENS_AFTER(block);
        if (offset + 1 == BLOCK_CAP) {
          VESK_HAPPENS_BEFORE(next);
          tail_block_.store(next, ::std::memory_order_release);
          tail_index_.fetch_add(STEP, ::std::memory_order_release);
          VESK_HAPPENS_BEFORE(&block->next);
          block->next.store(next, ::std::memory_order_release);
          next = nullptr;
        }
        if (next != nullptr) recycle(next);
        tok.block = reinterpret_cast<const u8*>(block);
        tok.offset = offset;
        return true;
      }
      block = tail_block_.load(::std::memory_order_acquire);
      b.spin_light();
    }
  }

  void write(const ListToken& tok, T& v) {
    struct Publish {
      Slot* s;
      bool ok;
      ~Publish() {
        VESK_HAPPENS_BEFORE(&s->state);
        // Only this sender writes the slot's state until the block is reused.
        s->state.store(ok ? WRITE : WRITE | HOLLOW, ::std::memory_order_release);
      }
    };
    {
      Publish pub{slot_at(tok), false};
      ::new (static_cast<void*>(pub.s->msg)) T(::std::move(v));
      pub.ok = true;
    }
    receivers_.notify();
  }

  // Moves past the slot just read (and past the block after its last slot).
  void advance(usize offset) noexcept {
    if (offset + 1 == BLOCK_CAP) {
      Block* done = head_block_;
      Block* next = done->next.load(::std::memory_order_acquire);
      VESK_HAPPENS_AFTER(&done->next);
      head_block_ = next;
      head_index_ += 2 * STEP;
      recycle(done);
    } else {
      head_index_ += STEP;
    }
  }

  RecvStatus read(core::Option<T>& out) {
    utils::Backoff b;
    for (;;) {
      usize offset = (head_index_ >> SHIFT) % LAP;
      Slot* s = &head_block_->slots[offset];
      usize st = s->state.load(::std::memory_order_acquire);
      if (st & WRITE) {
        VESK_HAPPENS_AFTER(&s->state);
        if (st & HOLLOW) {
          advance(offset);
          continue;
        }
        // A move that panics leaves the value where it is.
        out.emplace(::std::move(*s->value()));
        s->value()->~T();
        advance(offset);
        return RecvStatus::Received;
      }
      usize tail = tail_index_.load(::std::memory_order_seq_cst);
      if ((tail >> SHIFT) == (head_index_ >> SHIFT))
        return (tail & MARK_BIT) ? RecvStatus::Disconnected : RecvStatus::Empty;
      // A sender has reserved the slot and is still writing.
      b.spin_heavy();
    }
  }

  bool next_written() const noexcept {
    const Slot& s = head_block_->slots[(head_index_ >> SHIFT) % LAP];
    return (s.state.load(::std::memory_order_acquire) & WRITE) != 0;
  }
  bool is_empty() const noexcept {
    return (tail_index_.load(::std::memory_order_seq_cst) >> SHIFT) == (head_index_ >> SHIFT);
  }
  bool is_disconnected() const noexcept { return (tail_index_.load(::std::memory_order_seq_cst) & MARK_BIT) != 0; }

  // Destroys every value up to the tail, waiting for senders that reserved
  // a slot and are still writing; runs once the tail is marked closed.
  void discard() noexcept {
    utils::Backoff b;
    usize tail = tail_index_.load(::std::memory_order_acquire);
    while (((tail >> SHIFT) % LAP) == BLOCK_CAP) {
      b.spin_heavy();
      tail = tail_index_.load(::std::memory_order_acquire);
    }
    while ((head_index_ >> SHIFT) != (tail >> SHIFT)) {
      usize offset = (head_index_ >> SHIFT) % LAP;
      Slot* s = &head_block_->slots[offset];
      usize st = s->state.load(::std::memory_order_acquire);
      if ((st & WRITE) == 0) {
        b.spin_heavy();
        continue;
      }
      VESK_HAPPENS_AFTER(&s->state);
      if ((st & HOLLOW) == 0) s->value()->~T();
      advance(offset);
    }
  }

  // The receiver's position (only the receiver and the final destruction
  // use it).
  alignas(64) usize head_index_ = 0;
  Block* head_block_;
  alignas(64) ::std::atomic<usize> tail_index_{0};
  ::std::atomic<Block*> tail_block_{nullptr};
  alignas(64) ::std::atomic<Block*> spare_{nullptr};
  waker::SyncWaker receivers_;
};

}  // namespace vesk::std::sync::mpmc::list
