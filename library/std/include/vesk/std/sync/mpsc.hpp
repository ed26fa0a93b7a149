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
// destroyed then (with no lock held, so their destructors may use
// the channel); values of a rendezvous still being offered go back to their
// senders.
//
// The channel body is a template instantiated in the program that uses it,
// in one of three flavours: the unbounded channel is a linked list of
// blocks, the bounded one a ring of stamped slots (both lock-free: one
// compare-and-swap per send, none per receive), the rendezvous a lock-guarded
// pairing of waiting operations. Blocked operations wait in their thread's
// context (sync::mpmc) and park; the other side wakes them only when
// somebody waits.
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
#include "vesk/std/sync/mpmc/array_channel.hpp"
#include "vesk/std/sync/mpmc/list_channel.hpp"
#include "vesk/std/sync/mpmc/zero_channel.hpp"
#include "vesk/std/sys/unix/locks/annotate.hpp"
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

using mpmc::Mode;
using mpmc::RecvStatus;
using mpmc::SendStatus;

enum class Flavor : u8 { Array, List, Zero };

// The flavour and the handle counts. The senders' count frees the channel
// together with the receiver: whichever side closes second destroys it.
template <class T>
class Shared {
 public:
  static Shared* make(Flavor f, usize cap) {
    ::vesk::alloc::Layout l = ::vesk::alloc::Layout::of<Shared>();
    void* p = ::vesk::alloc::alloc(l);
    if (VESK_UNLIKELY(p == nullptr)) ::vesk::alloc::handle_alloc_error(l);
    struct Undo {
      void* p;
      ~Undo() {
        if (p != nullptr) ::vesk::alloc::dealloc(p, ::vesk::alloc::Layout::of<Shared>());
      }
    } undo{p};
    Shared* s = ::new (p) Shared(f, cap);
    undo.p = nullptr;
    return s;
  }

  SendStatus send(T& v, Mode mode, const core::Option<Instant>& deadline) {
    switch (flavor_) {
      case Flavor::List:
        return list_.send(v);
      case Flavor::Array:
        return array_.send(v, mode, deadline);
      default:
        return zero_.send(v, mode, deadline);
    }
  }
  SendStatus send_unbounded(T& v) { return list_.send(v); }

  RecvStatus recv(core::Option<T>& out, Mode mode, const core::Option<Instant>& deadline) {
    switch (flavor_) {
      case Flavor::List:
        return list_.recv(out, mode, deadline);
      case Flavor::Array:
        return array_.recv(out, mode, deadline);
      default:
        return zero_.recv(out, mode, deadline);
    }
  }

  void add_sender() noexcept { senders_.fetch_add(1, ::std::memory_order_relaxed); }

  void drop_sender() noexcept {
    VESK_HAPPENS_BEFORE(&senders_);
    if (senders_.fetch_sub(1, ::std::memory_order_acq_rel) != 1) return;
    VESK_HAPPENS_AFTER(&senders_);
    switch (flavor_) {
      case Flavor::List:
        list_.disconnect_senders();
        break;
      case Flavor::Array:
        array_.disconnect_senders();
        break;
      default:
        zero_.disconnect_senders();
    }
    release();
  }

  // Values still inside are destroyed here, with no lock held, so their
  // destructors may use the channel.
  void drop_receiver() noexcept {
    switch (flavor_) {
      case Flavor::List:
        list_.disconnect_receivers();
        break;
      case Flavor::Array:
        array_.disconnect_receivers();
        break;
      default:
        zero_.disconnect_receivers();
    }
    release();
  }

 private:
  Shared(Flavor f, usize cap) : flavor_(f) {
    switch (f) {
      case Flavor::List:
        ::new (&list_) mpmc::list::Channel<T>();
        break;
      case Flavor::Array:
        ::new (&array_) mpmc::array::Channel<T>(cap);
        break;
      default:
        ::new (&zero_) mpmc::zero::Channel<T>();
    }
  }
  ~Shared() {
    switch (flavor_) {
      case Flavor::List:
        list_.~Channel();
        break;
      case Flavor::Array:
        array_.~Channel();
        break;
      default:
        zero_.~Channel();
    }
  }
  // The second side to close frees the channel.
  void release() noexcept {
    VESK_HAPPENS_BEFORE(&destroy_);
    if (!destroy_.exchange(true, ::std::memory_order_acq_rel)) return;
    VESK_HAPPENS_AFTER(&destroy_);
    this->~Shared();
    ::vesk::alloc::dealloc(this, ::vesk::alloc::Layout::of<Shared>());
  }

  union {
    mpmc::list::Channel<T> list_;
    mpmc::array::Channel<T> array_;
    mpmc::zero::Channel<T> zero_;
  };
  alignas(64) ::std::atomic<usize> senders_{1};
  ::std::atomic<bool> destroy_{false};
  Flavor flavor_;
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
    if (s_->send(v, Mode::Wait, core::None) == SendStatus::Sent) return core::Ok();
    return core::Err(SendError<T>{::std::move(v)});
  }
  Shared<T>* s_;
};
}  // namespace detail

// The sending half of an unbounded channel; sending never blocks.
template <class T>
class Sender : public detail::SenderBase<T> {
 public:
  core::Result<Unit, SendError<T>> send(T value) const {
    if (this->s_->send_unbounded(value) == detail::SendStatus::Sent) return core::Ok();
    return core::Err(SendError<T>{::std::move(value)});
  }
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
    detail::SendStatus st = this->s_->send(value, detail::Mode::Try, core::None);
    if (st == detail::SendStatus::Sent) return core::Ok();
    return core::Err(TrySendError<T>(
        st == detail::SendStatus::Full ? TrySendError<T>::Full : TrySendError<T>::Disconnected, ::std::move(value)));
  }

  // Waits for room for at most the duration (a duration past the end of the
  // clock waits without limit).
  core::Result<Unit, SendTimeoutError<T>> send_timeout(T value, core::time::Duration timeout) const {
    return send_until(value, detail::deadline_after(timeout));
  }
  core::Result<Unit, SendTimeoutError<T>> send_deadline(T value, Instant deadline) const {
    return send_until(value, core::Some(deadline));
  }

  SyncSender clone() const noexcept { return SyncSender(this->clone_shared()); }
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const {
    return f.debug_struct("SyncSender").finish_non_exhaustive();
  }

 private:
  template <class U>
  friend ::std::pair<SyncSender<U>, Receiver<U>> sync_channel(usize bound);
  explicit SyncSender(detail::Shared<T>* s) noexcept : detail::SenderBase<T>(s) {}

  core::Result<Unit, SendTimeoutError<T>> send_until(T& value, const core::Option<Instant>& deadline) const {
    detail::SendStatus st = this->s_->send(value, detail::Mode::Wait, deadline);
    if (st == detail::SendStatus::Sent) return core::Ok();
    auto kind = st == detail::SendStatus::Full ? SendTimeoutError<T>::Timeout : SendTimeoutError<T>::Disconnected;
    return core::Err(SendTimeoutError<T>(kind, ::std::move(value)));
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
    if (s_->recv(out, detail::Mode::Wait, core::None) == detail::RecvStatus::Received)
      return core::Ok(::std::move(out.unwrap_unchecked()));
    return core::Err(RecvError{});
  }

  core::Result<T, TryRecvError> try_recv() const {
    core::Option<T> out;
    detail::RecvStatus st = s_->recv(out, detail::Mode::Try, core::None);
    if (st == detail::RecvStatus::Received) return core::Ok(::std::move(out.unwrap_unchecked()));
    return core::Err(TryRecvError(st == detail::RecvStatus::Empty ? TryRecvError::Empty : TryRecvError::Disconnected));
  }

  // As recv, for at most the duration; a duration whose end does not fit in
  // the clock waits without limit.
  core::Result<T, RecvTimeoutError> recv_timeout(core::time::Duration timeout) const {
    return recv_until(detail::deadline_after(timeout));
  }
  core::Result<T, RecvTimeoutError> recv_deadline(Instant deadline) const { return recv_until(core::Some(deadline)); }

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

  core::Result<T, RecvTimeoutError> recv_until(const core::Option<Instant>& deadline) const {
    core::Option<T> out;
    detail::RecvStatus st = s_->recv(out, detail::Mode::Wait, deadline);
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
  detail::Shared<T>* s = detail::Shared<T>::make(detail::Flavor::List, 0);
  return {Sender<T>(s), Receiver<T>(s)};
}

// A channel holding at most `bound` values; with 0, every send waits until
// the receiver takes its value.
template <class T>
::std::pair<SyncSender<T>, Receiver<T>> sync_channel(usize bound) {
  detail::Shared<T>* s = detail::Shared<T>::make(bound == 0 ? detail::Flavor::Zero : detail::Flavor::Array, bound);
  return {SyncSender<T>(s), Receiver<T>(s)};
}

}  // namespace vesk::std::sync::mpsc
