// Multi-producer, single-consumer channels.
//
//   auto [tx, rx] = mpsc::channel<int>();        // unbounded
//   auto [tx, rx] = mpsc::sync_channel<int>(n);  // at most n values in flight;
//                                                // n == 0 is a rendezvous
//
// Senders clone; the one Receiver is used by one thread at a time. A value
// sent to a channel whose receiver is gone comes back inside the error. The
// receiver sees the senders' disconnection only once every value they sent
// has been received. Values still inside when the receiver goes are
// destroyed then (outside the channel's lock, so their destructors may use
// the channel); values of a rendezvous still being offered go back to their
// senders.
//
// The channel body is a template instantiated in the program that uses it:
// one futex mutex guards the queue and the counts, and the two condition
// variables (one for the receiver, one for the senders) are signalled only
// when somebody waits on them.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

#include "vesk/alloc/alloc.hpp"
#include "vesk/core/fmt/mod.hpp"
#include "vesk/core/option.hpp"
#include "vesk/core/result.hpp"
#include "vesk/core/str/range.hpp"
#include "vesk/core/time.hpp"
#include "vesk/std/sys/unix/locks/annotate.hpp"
#include "vesk/std/sys/unix/locks/futex_condvar.hpp"
#include "vesk/std/sys/unix/locks/futex_mutex.hpp"
#include "vesk/std/time.hpp"

namespace vesk::std::sync::mpsc {

using time::Instant;

// ---- errors -------------------------------------------------------------

namespace detail {
inline constexpr core::str RECV_CLOSED = "receiving on a closed channel";
inline constexpr core::str RECV_EMPTY = "receiving on an empty channel";
inline constexpr core::str RECV_TIMEOUT = "timed out waiting on channel";
inline constexpr core::str RECV_TIMEOUT_CLOSED = "channel is empty and sending half is closed";
inline constexpr core::str SEND_CLOSED = "sending on a closed channel";
inline constexpr core::str SEND_FULL = "sending on a full channel";
inline constexpr core::str SEND_TIMEOUT = "timed out waiting on send operation";
}  // namespace detail

// The channel is empty and every sender is gone.
struct RecvError {
  friend constexpr bool operator==(RecvError, RecvError) noexcept { return true; }
  core::str description() const noexcept { return detail::RECV_CLOSED; }
  core::fmt::Result fmt_display(core::fmt::Formatter& f) const { return f.pad(detail::RECV_CLOSED); }
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const { return f.write_str("RecvError"); }
};

class TryRecvError {
 public:
  enum Kind : u8 { Empty, Disconnected };
  constexpr TryRecvError(Kind k) noexcept : kind_(k) {}
  constexpr TryRecvError(RecvError) noexcept : kind_(Disconnected) {}
  constexpr Kind kind() const noexcept { return kind_; }
  friend constexpr bool operator==(TryRecvError, TryRecvError) noexcept = default;

  core::str description() const noexcept { return kind_ == Empty ? detail::RECV_EMPTY : detail::RECV_CLOSED; }
  core::fmt::Result fmt_display(core::fmt::Formatter& f) const { return f.pad(description()); }
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const {
    return f.write_str(kind_ == Empty ? core::str("Empty") : core::str("Disconnected"));
  }

 private:
  Kind kind_;
};

class RecvTimeoutError {
 public:
  enum Kind : u8 { Timeout, Disconnected };
  constexpr RecvTimeoutError(Kind k) noexcept : kind_(k) {}
  constexpr RecvTimeoutError(RecvError) noexcept : kind_(Disconnected) {}
  constexpr Kind kind() const noexcept { return kind_; }
  friend constexpr bool operator==(RecvTimeoutError, RecvTimeoutError) noexcept = default;

  core::str description() const noexcept {
    return kind_ == Timeout ? detail::RECV_TIMEOUT : detail::RECV_TIMEOUT_CLOSED;
  }
  core::fmt::Result fmt_display(core::fmt::Formatter& f) const { return f.pad(description()); }
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const {
    return f.write_str(kind_ == Timeout ? core::str("Timeout") : core::str("Disconnected"));
  }

 private:
  Kind kind_;
};

// The receiver is gone; the value comes back.
template <class T>
struct SendError {
  T value;

  T into_inner() && { return ::std::move(value); }
  core::str description() const noexcept { return detail::SEND_CLOSED; }
  core::fmt::Result fmt_display(core::fmt::Formatter& f) const { return f.pad(detail::SEND_CLOSED); }
  // The value is never shown.
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const {
    return f.debug_struct("SendError").finish_non_exhaustive();
  }
};

// A try_send that could not place its value: the channel is full (or, for a
// rendezvous, no receiver is waiting), or the receiver is gone.
template <class T>
class TrySendError {
 public:
  enum Kind : u8 { Full, Disconnected };
  TrySendError(Kind k, T value) : kind_(k), value_(::std::move(value)) {}
  TrySendError(SendError<T> e) : kind_(Disconnected), value_(::std::move(e.value)) {}

  Kind kind() const noexcept { return kind_; }
  bool is_full() const noexcept { return kind_ == Full; }
  bool is_disconnected() const noexcept { return kind_ == Disconnected; }
  const T& value() const noexcept { return value_; }
  T into_inner() && { return ::std::move(value_); }

  core::str description() const noexcept { return kind_ == Full ? detail::SEND_FULL : detail::SEND_CLOSED; }
  core::fmt::Result fmt_display(core::fmt::Formatter& f) const { return f.pad(description()); }
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const {
    return f.pad(kind_ == Full ? core::str("Full(..)") : core::str("Disconnected(..)"));
  }

 private:
  Kind kind_;
  T value_;
};

// A time-limited send that could not place its value.
template <class T>
class SendTimeoutError {
 public:
  enum Kind : u8 { Timeout, Disconnected };
  SendTimeoutError(Kind k, T value) : kind_(k), value_(::std::move(value)) {}
  SendTimeoutError(SendError<T> e) : kind_(Disconnected), value_(::std::move(e.value)) {}

  Kind kind() const noexcept { return kind_; }
  bool is_timeout() const noexcept { return kind_ == Timeout; }
  bool is_disconnected() const noexcept { return kind_ == Disconnected; }
  const T& value() const noexcept { return value_; }
  T into_inner() && { return ::std::move(value_); }

  core::str description() const noexcept { return kind_ == Timeout ? detail::SEND_TIMEOUT : detail::SEND_CLOSED; }
  core::fmt::Result fmt_display(core::fmt::Formatter& f) const { return f.pad(description()); }
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const { return f.pad("SendTimeoutError(..)"); }

 private:
  Kind kind_;
  T value_;
};

// ---- the channel body ------------------------------------------------------

namespace detail {

using RawMutex = sys::unix::locks::futex_mutex::Mutex;
using RawCondvar = sys::unix::locks::futex_condvar::Condvar;

// Holds the channel's lock for a scope; an unwinding panic (a value's move
// that panics) releases it too.
class LockGuard {
 public:
  explicit LockGuard(RawMutex& m) noexcept : m_(m) { m_.lock(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;
  ~LockGuard() { m_.unlock(); }

 private:
  RawMutex& m_;
};

// A FIFO of values in a list of fixed-size blocks: values never move once
// stored, so growing costs no relocation and a value's move runs exactly
// twice (in and out). One emptied block is kept for reuse.
template <class T>
class BlockQueue {
  static constexpr usize BLOCK_CAP = 31;
  struct Block {
    Block* next;
    alignas(T) unsigned char slots[BLOCK_CAP][sizeof(T)];
  };

 public:
  BlockQueue() noexcept = default;
  BlockQueue(const BlockQueue&) = delete;
  BlockQueue& operator=(const BlockQueue&) = delete;
  ~BlockQueue() { clear(); }

  usize len() const noexcept { return len_; }

  // The value is moved in only once room for it exists.
  void push(T& v) {
    if (tail_ == nullptr || tail_i_ == BLOCK_CAP) {
      Block* b = take_block();
      // The move below may panic; link the block only after it succeeded.
      ::new (static_cast<void*>(b->slots[0])) T(::std::move(v));
      b->next = nullptr;
      if (tail_ == nullptr) {
        head_ = b;
        head_i_ = 0;
      } else {
        tail_->next = b;
      }
      tail_ = b;
      tail_i_ = 1;
      ++len_;
      return;
    }
    ::new (static_cast<void*>(tail_->slots[tail_i_])) T(::std::move(v));
    ++tail_i_;
    ++len_;
  }

  // The caller has checked len() > 0. A panicking move leaves the queue as
  // it was.
  T pop() {
    T* p = slot(head_, head_i_);
    T out(::std::move(*p));
    p->~T();
    ++head_i_;
    --len_;
    if (len_ == 0) {
      // Empty: rewind into the same block (the usual state of a channel
      // whose receiver keeps up).
      Block* rest = head_->next;
      while (rest != nullptr) {
        Block* n = rest->next;
        free_block(rest);
        rest = n;
      }
      head_->next = nullptr;
      tail_ = head_;
      head_i_ = tail_i_ = 0;
    } else if (head_i_ == BLOCK_CAP) {
      Block* done = head_;
      head_ = head_->next;
      head_i_ = 0;
      free_block(done);
    }
    return out;
  }

  // Hands every value over to `into` (which must be empty).
  void move_all_to(BlockQueue& into) noexcept {
    ::std::swap(head_, into.head_);
    ::std::swap(head_i_, into.head_i_);
    ::std::swap(tail_, into.tail_);
    ::std::swap(tail_i_, into.tail_i_);
    ::std::swap(len_, into.len_);
  }

  // Destroys every value and frees every block.
  void clear() noexcept {
    Block* b = head_;
    usize i = head_i_;
    for (usize left = len_; left > 0; --left) {
      if (i == BLOCK_CAP) {
        b = b->next;
        i = 0;
      }
      slot(b, i)->~T();
      ++i;
    }
    len_ = 0;
    b = head_;
    while (b != nullptr) {
      Block* n = b->next;
      release(b);
      b = n;
    }
    head_ = tail_ = nullptr;
    head_i_ = tail_i_ = 0;
    if (spare_ != nullptr) release(spare_);
    spare_ = nullptr;
  }

 private:
  static T* slot(Block* b, usize i) noexcept { return ::std::launder(reinterpret_cast<T*>(b->slots[i])); }
  Block* take_block() {
    if (spare_ != nullptr) {
      Block* b = spare_;
      spare_ = nullptr;
      return b;
    }
    ::vesk::alloc::Layout l = ::vesk::alloc::Layout::of<Block>();
    void* p = ::vesk::alloc::alloc(l);
    if (VESK_UNLIKELY(p == nullptr)) ::vesk::alloc::handle_alloc_error(l);
    return static_cast<Block*>(p);
  }
  void free_block(Block* b) noexcept {
    if (spare_ == nullptr)
      spare_ = b;
    else
      release(b);
  }
  static void release(Block* b) noexcept { ::vesk::alloc::dealloc(b, ::vesk::alloc::Layout::of<Block>()); }

  Block* head_ = nullptr;
  usize head_i_ = 0;
  Block* tail_ = nullptr;
  usize tail_i_ = 0;
  usize len_ = 0;
  Block* spare_ = nullptr;
};

enum class Mode : u8 { Try, Block, Deadline };
enum class SendStatus : u8 { Sent, Full, Disconnected };
enum class RecvStatus : u8 { Received, Empty, Disconnected };

inline constexpr usize UNBOUNDED = ~usize(0);

template <class T>
class Shared {
 public:
  explicit Shared(usize cap) noexcept : cap_(cap) {}

  static Shared* make(usize cap) {
    ::vesk::alloc::Layout l = ::vesk::alloc::Layout::of<Shared>();
    void* p = ::vesk::alloc::alloc(l);
    if (VESK_UNLIKELY(p == nullptr)) ::vesk::alloc::handle_alloc_error(l);
    return ::new (p) Shared(cap);
  }

  // Places v (moved out only on success). A rendezvous value that was
  // offered and then not taken (time-out, receiver gone) comes back in
  // `returned`, and v stays moved-from.
  SendStatus send(T& v, Mode mode, const Instant* deadline, core::Option<T>& returned) {
    LockGuard g(lock_);
    if (cap_ == 0) return send_zero(v, mode, deadline, returned);
    for (;;) {
      if (!receiver_) return SendStatus::Disconnected;
      if (queue_.len() < cap_) {
        queue_.push(v);
        if (recv_waiters_ > 0) recv_cv_.notify_one();
        return SendStatus::Sent;
      }
      if (mode == Mode::Try) return SendStatus::Full;
      ++send_waiters_;
      bool waited = wait_on(send_cv_, mode, deadline);
      --send_waiters_;
      if (!waited) return SendStatus::Full;
    }
  }

  RecvStatus recv(core::Option<T>& out, Mode mode, const Instant* deadline) {
    LockGuard g(lock_);
    for (;;) {
      if (queue_.len() > 0) {
        out = core::Some(queue_.pop());
        if (cap_ == 0) {
          ++taken_;
          // Both the offering sender and those waiting for the slot.
          if (send_waiters_ > 0) send_cv_.notify_all();
        } else if (send_waiters_ > 0) {
          send_cv_.notify_one();
        }
        return RecvStatus::Received;
      }
      if (senders_ == 0) return RecvStatus::Disconnected;
      if (mode == Mode::Try) return RecvStatus::Empty;
      ++recv_waiters_;
      bool waited = wait_on(recv_cv_, mode, deadline);
      --recv_waiters_;
      if (!waited) return RecvStatus::Empty;
    }
  }

  void add_sender() noexcept {
    LockGuard g(lock_);
    ++senders_;
  }

  // Gives up one sender; frees the channel when it was the last handle.
  void drop_sender() noexcept {
    bool last;
    {
      LockGuard g(lock_);
      --senders_;
      if (senders_ == 0 && recv_waiters_ > 0) recv_cv_.notify_all();
      last = senders_ == 0 && !receiver_;
    }
    if (last) destroy(this);
  }

  void drop_receiver() noexcept {
    bool last;
    BlockQueue<T> left;
    {
      LockGuard g(lock_);
      receiver_ = false;
      // A rendezvous value still offered belongs to its waiting sender,
      // which takes it back; buffered values are the receiver's to drop.
      if (cap_ != 0) queue_.move_all_to(left);
      if (send_waiters_ > 0) send_cv_.notify_all();
      last = senders_ == 0;
    }
    left.clear();
    if (last) destroy(this);
  }

 private:
  static void destroy(Shared* s) noexcept {
    s->~Shared();
    ::vesk::alloc::dealloc(s, ::vesk::alloc::Layout::of<Shared>());
  }

  // Waits once on cv with the lock held around it. False, without waiting,
  // when the deadline has passed.
  bool wait_on(RawCondvar& cv, Mode mode, const Instant* deadline) {
    if (mode == Mode::Deadline) {
      Instant now = Instant::now();
      if (now >= *deadline) return false;
      VESK_HAPPENS_BEFORE(&lock_.futex_);
      (void)cv.wait_timeout(lock_, *deadline - now);
    } else {
      VESK_HAPPENS_BEFORE(&lock_.futex_);
      cv.wait(lock_);
    }
    VESK_HAPPENS_AFTER(&lock_.futex_);
    return true;
  }

  // The rendezvous: the one slot holds the offer of one sender, which then
  // waits until the receiver has taken it (taken_ reaches its ticket). A
  // try_send places its value only while the receiver waits, and the
  // receiver looks at the slot before it gives up, so the value is taken.
  SendStatus send_zero(T& v, Mode mode, const Instant* deadline, core::Option<T>& returned) {
    for (;;) {
      if (!receiver_) return SendStatus::Disconnected;
      if (queue_.len() == 0 && (mode != Mode::Try || recv_waiters_ > 0)) break;
      if (mode == Mode::Try) return SendStatus::Full;
      ++send_waiters_;
      bool waited = wait_on(send_cv_, mode, deadline);
      --send_waiters_;
      if (!waited) return SendStatus::Full;
    }
    queue_.push(v);
    u64 ticket = ++offered_;
    if (recv_waiters_ > 0) recv_cv_.notify_one();
    if (mode == Mode::Try) return SendStatus::Sent;
    for (;;) {
      if (taken_ >= ticket) return SendStatus::Sent;
      bool waited = receiver_;
      if (waited) {
        ++send_waiters_;
        waited = wait_on(send_cv_, mode, deadline);
        --send_waiters_;
      }
      if (!waited && taken_ < ticket) {
        // Not taken in time (or never will be): the offer is withdrawn and
        // the slot is free for the next sender.
        returned = core::Some(queue_.pop());
        if (send_waiters_ > 0) send_cv_.notify_all();
        return receiver_ ? SendStatus::Full : SendStatus::Disconnected;
      }
    }
  }

  RawMutex lock_;
  RawCondvar recv_cv_;
  RawCondvar send_cv_;
  BlockQueue<T> queue_;
  usize cap_;
  usize senders_ = 1;
  bool receiver_ = true;
  usize recv_waiters_ = 0;
  usize send_waiters_ = 0;
  u64 offered_ = 0;
  u64 taken_ = 0;
};

// The deadline `timeout` from now; none when it does not fit (wait forever).
inline core::Option<Instant> deadline_after(core::time::Duration timeout) { return Instant::now().checked_add(timeout); }

}  // namespace detail

template <class T>
class Receiver;
template <class T>
class Sender;
template <class T>
class SyncSender;

// ---- handles -----------------------------------------------------------------

namespace detail {
template <class T>
class SenderBase {
 public:
  SenderBase(const SenderBase&) = delete;
  SenderBase& operator=(const SenderBase&) = delete;
  SenderBase(SenderBase&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }
  SenderBase& operator=(SenderBase&& o) noexcept {
    if (this != &o) {
      release();
      s_ = o.s_;
      o.s_ = nullptr;
    }
    return *this;
  }
  ~SenderBase() { release(); }

 protected:
  explicit SenderBase(Shared<T>* s) noexcept : s_(s) {}
  Shared<T>* clone_shared() const noexcept {
    s_->add_sender();
    return s_;
  }
  void release() noexcept {
    if (s_ != nullptr) s_->drop_sender();
    s_ = nullptr;
  }
  // The blocking send: Ok, or the value back when the receiver is gone.
  core::Result<Unit, SendError<T>> send_blocking(T& v) const {
    core::Option<T> back;
    SendStatus st = s_->send(v, Mode::Block, nullptr, back);
    if (st == SendStatus::Sent) return core::Ok();
    return core::Err(SendError<T>{back.is_some() ? ::std::move(back.unwrap_unchecked()) : ::std::move(v)});
  }
  Shared<T>* s_;
};
}  // namespace detail

// The sending half of an unbounded channel; sending never blocks.
template <class T>
class Sender : public detail::SenderBase<T> {
 public:
  core::Result<Unit, SendError<T>> send(T value) const { return this->send_blocking(value); }
  Sender clone() const noexcept { return Sender(this->clone_shared()); }
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const { return f.debug_struct("Sender").finish_non_exhaustive(); }

 private:
  template <class U>
  friend ::std::pair<Sender<U>, Receiver<U>> channel();
  explicit Sender(detail::Shared<T>* s) noexcept : detail::SenderBase<T>(s) {}
};

// The sending half of a bounded channel (or a rendezvous when the bound is 0).
template <class T>
class SyncSender : public detail::SenderBase<T> {
 public:
  // Waits for room (for a rendezvous, until the receiver has the value).
  core::Result<Unit, SendError<T>> send(T value) const { return this->send_blocking(value); }

  // Never waits.
  core::Result<Unit, TrySendError<T>> try_send(T value) const {
    core::Option<T> back;
    detail::SendStatus st = this->s_->send(value, detail::Mode::Try, nullptr, back);
    if (st == detail::SendStatus::Sent) return core::Ok();
    return core::Err(TrySendError<T>(
        st == detail::SendStatus::Full ? TrySendError<T>::Full : TrySendError<T>::Disconnected, ::std::move(value)));
  }

  // Waits for room for at most the duration (a duration past the end of the
  // clock waits without limit).
  core::Result<Unit, SendTimeoutError<T>> send_timeout(T value, core::time::Duration timeout) const {
    core::Option<Instant> d = detail::deadline_after(timeout);
    return send_until(value, d.is_some() ? &d.unwrap_unchecked() : nullptr);
  }
  core::Result<Unit, SendTimeoutError<T>> send_deadline(T value, Instant deadline) const {
    return send_until(value, &deadline);
  }

  SyncSender clone() const noexcept { return SyncSender(this->clone_shared()); }
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const {
    return f.debug_struct("SyncSender").finish_non_exhaustive();
  }

 private:
  template <class U>
  friend ::std::pair<SyncSender<U>, Receiver<U>> sync_channel(usize bound);
  explicit SyncSender(detail::Shared<T>* s) noexcept : detail::SenderBase<T>(s) {}

  core::Result<Unit, SendTimeoutError<T>> send_until(T& value, const Instant* deadline) const {
    core::Option<T> back;
    detail::SendStatus st = this->s_->send(value, deadline ? detail::Mode::Deadline : detail::Mode::Block, deadline, back);
    if (st == detail::SendStatus::Sent) return core::Ok();
    auto kind = st == detail::SendStatus::Full ? SendTimeoutError<T>::Timeout : SendTimeoutError<T>::Disconnected;
    return core::Err(
        SendTimeoutError<T>(kind, back.is_some() ? ::std::move(back.unwrap_unchecked()) : ::std::move(value)));
  }
};

// Blocks in recv until the channel is empty and every sender is gone.
template <class T>
class Iter : public core::iter_range::Iterator<Iter<T>> {
 public:
  explicit Iter(const Receiver<T>& rx) noexcept : rx_(&rx) {}
  core::Option<T> next();

 private:
  const Receiver<T>* rx_;
};

// Takes what is there now, without waiting.
template <class T>
class TryIter : public core::iter_range::Iterator<TryIter<T>> {
 public:
  explicit TryIter(const Receiver<T>& rx) noexcept : rx_(&rx) {}
  core::Option<T> next();

 private:
  const Receiver<T>* rx_;
};

template <class T>
class Receiver {
 public:
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      release();
      s_ = o.s_;
      o.s_ = nullptr;
    }
    return *this;
  }
  ~Receiver() { release(); }

  // Waits for a value; an error once the channel is empty and every sender
  // is gone.
  core::Result<T, RecvError> recv() const {
    core::Option<T> out;
    if (s_->recv(out, detail::Mode::Block, nullptr) == detail::RecvStatus::Received)
      return core::Ok(::std::move(out.unwrap_unchecked()));
    return core::Err(RecvError{});
  }

  core::Result<T, TryRecvError> try_recv() const {
    core::Option<T> out;
    detail::RecvStatus st = s_->recv(out, detail::Mode::Try, nullptr);
    if (st == detail::RecvStatus::Received) return core::Ok(::std::move(out.unwrap_unchecked()));
    return core::Err(TryRecvError(st == detail::RecvStatus::Empty ? TryRecvError::Empty : TryRecvError::Disconnected));
  }

  // As recv, for at most the duration; a duration whose end does not fit in
  // the clock waits without limit.
  core::Result<T, RecvTimeoutError> recv_timeout(core::time::Duration timeout) const {
    core::Option<Instant> d = detail::deadline_after(timeout);
    return recv_until(d.is_some() ? &d.unwrap_unchecked() : nullptr);
  }
  core::Result<T, RecvTimeoutError> recv_deadline(Instant deadline) const { return recv_until(&deadline); }

  Iter<T> iter() const noexcept { return Iter<T>(*this); }
  TryIter<T> try_iter() const noexcept { return TryIter<T>(*this); }

  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const {
    return f.debug_struct("Receiver").finish_non_exhaustive();
  }

 private:
  template <class U>
  friend ::std::pair<Sender<U>, Receiver<U>> channel();
  template <class U>
  friend ::std::pair<SyncSender<U>, Receiver<U>> sync_channel(usize bound);
  explicit Receiver(detail::Shared<T>* s) noexcept : s_(s) {}

  core::Result<T, RecvTimeoutError> recv_until(const Instant* deadline) const {
    core::Option<T> out;
    detail::RecvStatus st = s_->recv(out, deadline ? detail::Mode::Deadline : detail::Mode::Block, deadline);
    if (st == detail::RecvStatus::Received) return core::Ok(::std::move(out.unwrap_unchecked()));
    return core::Err(
        RecvTimeoutError(st == detail::RecvStatus::Empty ? RecvTimeoutError::Timeout : RecvTimeoutError::Disconnected));
  }
  void release() noexcept {
    if (s_ != nullptr) s_->drop_receiver();
    s_ = nullptr;
  }

  detail::Shared<T>* s_;
};

template <class T>
core::Option<T> Iter<T>::next() {
  auto r = rx_->recv();
  if (r.is_err()) return core::None;
  return core::Some(::std::move(r.unwrap_unchecked()));
}

template <class T>
core::Option<T> TryIter<T>::next() {
  auto r = rx_->try_recv();
  if (r.is_err()) return core::None;
  return core::Some(::std::move(r.unwrap_unchecked()));
}

// An unbounded channel.
template <class T>
::std::pair<Sender<T>, Receiver<T>> channel() {
  detail::Shared<T>* s = detail::Shared<T>::make(detail::UNBOUNDED);
  return {Sender<T>(s), Receiver<T>(s)};
}

// A channel holding at most `bound` values; with 0, every send waits until
// the receiver takes its value.
template <class T>
::std::pair<SyncSender<T>, Receiver<T>> sync_channel(usize bound) {
  detail::Shared<T>* s = detail::Shared<T>::make(bound);
  return {SyncSender<T>(s), Receiver<T>(s)};
}

}  // namespace vesk::std::sync::mpsc
