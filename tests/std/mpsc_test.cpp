#include <time.h>

#include <atomic>

#include "sync_threads.hpp"
#include "vesk/core/macros.hpp"
#include "vesk/std/panic.hpp"
#include "vesk/std/sync/mpsc.hpp"
#include "vesk/std/thread/mod.hpp"

namespace vstd = vesk::std;
namespace fmt = vesk::core::fmt;
namespace mpsc = vstd::sync::mpsc;
using vesk::u64;
using vesk::usize;
using vesk::core::Some;
using vesk::core::str;
using vesk::core::time::Duration;
using vesk_test::to_text;
using vstd::time::Instant;

namespace {

// Counts live values, so tests see exactly when the channel destroys them.
std::atomic<long> LIVE{0};
struct Counted {
  int v;
  explicit Counted(int x) : v(x) { LIVE.fetch_add(1); }
  Counted(Counted&& o) noexcept : v(o.v) { LIVE.fetch_add(1); }
  Counted(const Counted&) = delete;
  ~Counted() { LIVE.fetch_sub(1); }
};

void sleep_ms(long ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

// A channel of each flavour behind one interface: bound 0 is the
// rendezvous, UNBOUNDED the list channel.
constexpr usize UNBOUNDED = ~usize(0);
template <class T>
struct AnyTx {
  vesk::core::Option<mpsc::Sender<T>> u;
  vesk::core::Option<mpsc::SyncSender<T>> s;
  bool send(T v) const {
    return u.is_some() ? u.unwrap_unchecked().send(std::move(v)).is_ok() : s.unwrap_unchecked().send(std::move(v)).is_ok();
  }
  AnyTx clone() const {
    AnyTx t;
    if (u.is_some()) t.u = Some(u.unwrap_unchecked().clone());
    else t.s = Some(s.unwrap_unchecked().clone());
    return t;
  }
};
template <class T>
std::pair<AnyTx<T>, mpsc::Receiver<T>> make(usize bound) {
  AnyTx<T> t;
  if (bound == UNBOUNDED) {
    auto [tx, rx] = mpsc::channel<T>();
    t.u = Some(std::move(tx));
    return {std::move(t), std::move(rx)};
  }
  auto [tx, rx] = mpsc::sync_channel<T>(bound);
  t.s = Some(std::move(tx));
  return {std::move(t), std::move(rx)};
}

}  // namespace

// Every error's Display (padded as a string), description and Debug.
VESK_TEST(error_texts) {
  auto check = [](const auto& e, str display, str debug) {
    CHECK_EQ(to_text<fmt::Display>(e), display);
    CHECK_EQ(e.description(), display);
    CHECK_EQ(to_text<fmt::Debug>(e), debug);
  };
  check(mpsc::RecvError{}, "receiving on a closed channel", "RecvError");
  check(mpsc::TryRecvError(mpsc::TryRecvError::Empty), "receiving on an empty channel", "Empty");
  check(mpsc::TryRecvError(mpsc::TryRecvError::Disconnected), "receiving on a closed channel", "Disconnected");
  check(mpsc::RecvTimeoutError(mpsc::RecvTimeoutError::Timeout), "timed out waiting on channel", "Timeout");
  check(mpsc::RecvTimeoutError(mpsc::RecvTimeoutError::Disconnected), "channel is empty and sending half is closed",
        "Disconnected");
  check(mpsc::SendError<int>{7}, "sending on a closed channel", "SendError { .. }");
  check(mpsc::TrySendError<int>(mpsc::TrySendError<int>::Full, 7), "sending on a full channel", "Full(..)");
  check(mpsc::TrySendError<int>(mpsc::TrySendError<int>::Disconnected, 7), "sending on a closed channel",
        "Disconnected(..)");
  check(mpsc::SendTimeoutError<int>(mpsc::SendTimeoutError<int>::Timeout, 7), "timed out waiting on send operation",
        "SendTimeoutError(..)");
  check(mpsc::SendTimeoutError<int>(mpsc::SendTimeoutError<int>::Disconnected, 7), "sending on a closed channel",
        "SendTimeoutError(..)");

  // Display honours width and alignment like a string argument.
  CHECK_EQ(to_text<fmt::Display>(mpsc::RecvError{}, {.width = Some(size_t(32))}),
           str("receiving on a closed channel   "));
  CHECK_EQ(to_text<fmt::Display>(mpsc::TryRecvError(mpsc::TryRecvError::Empty),
                                 {.width = Some(size_t(30)), .align = fmt::RawAlign::Right, .fill = U'*'}),
           str("*receiving on an empty channel"));
  CHECK_EQ(to_text<fmt::Display>(mpsc::RecvError{}, {.precision = Some(size_t(9))}), str("receiving"));
}

VESK_TEST(error_conversions) {
  mpsc::TryRecvError t = mpsc::RecvError{};
  CHECK(t == mpsc::TryRecvError::Disconnected);
  mpsc::RecvTimeoutError r = mpsc::RecvError{};
  CHECK(r == mpsc::RecvTimeoutError::Disconnected);
  CHECK(!(r == mpsc::RecvTimeoutError::Timeout));

  mpsc::TrySendError<Counted> ts = mpsc::SendError<Counted>{Counted(5)};
  CHECK(ts.is_disconnected() && !ts.is_full());
  CHECK_EQ(std::move(ts).into_inner().v, 5);
  mpsc::SendTimeoutError<Counted> st = mpsc::SendError<Counted>{Counted(6)};
  CHECK(st.is_disconnected() && !st.is_timeout());
  CHECK_EQ(st.value().v, 6);
  CHECK_EQ(mpsc::SendError<Counted>{Counted(8)}.into_inner().v, 8);
}

VESK_TEST(handle_debug) {
  auto [tx, rx] = mpsc::channel<int>();
  auto [stx, srx] = mpsc::sync_channel<int>(1);
  CHECK_EQ(to_text<fmt::Debug>(tx), str("Sender { .. }"));
  CHECK_EQ(to_text<fmt::Debug>(stx), str("SyncSender { .. }"));
  CHECK_EQ(to_text<fmt::Debug>(rx), str("Receiver { .. }"));
}

// Order is kept across many blocks; try_recv says Empty while a sender lives
// and Disconnected only after the last value.
VESK_TEST(fifo_then_disconnect_after_drain) {
  for (usize bound : {UNBOUNDED, usize(1), usize(5), usize(1000)}) {
    auto [tx, rx] = make<int>(bound);
    const int n = bound == UNBOUNDED ? 1000 : int(bound);
    CHECK(rx.try_recv().unwrap_err_unchecked() == mpsc::TryRecvError::Empty);
    for (int i = 0; i < n; ++i) CHECK(tx.send(i));
    AnyTx<int> second = tx.clone();
    tx = AnyTx<int>{};  // one of the two senders gone, values stay
    {
      AnyTx<int> gone = std::move(second);
    }
    for (int i = 0; i < n; ++i) {
      if (i % 2) {
        auto r = rx.recv();
        CHECK(r.is_ok() && r.unwrap_unchecked() == i);
      } else {
        auto r = rx.try_recv();
        CHECK(r.is_ok() && r.unwrap_unchecked() == i);
      }
    }
    CHECK(rx.recv().is_err());
    CHECK(rx.try_recv().unwrap_err_unchecked() == mpsc::TryRecvError::Disconnected);
    CHECK(rx.recv_timeout(Duration::from_millis(1)).unwrap_err_unchecked() == mpsc::RecvTimeoutError::Disconnected);
    CHECK(rx.try_iter().count_items() == 0);
  }
}

// A receiver gone: every kind of send hands the value back, never loses it.
VESK_TEST(send_to_dropped_receiver_returns_value) {
  {
    auto [tx, rx] = mpsc::channel<Counted>();
    { auto gone = std::move(rx); }
    auto r = tx.send(Counted(41));
    CHECK(r.is_err());
    if (r.is_err()) CHECK_EQ(r.unwrap_err_unchecked().value.v, 41);
  }
  for (usize bound : {usize(0), usize(1), usize(3)}) {
    auto [tx, rx] = mpsc::sync_channel<Counted>(bound);
    { auto gone = std::move(rx); }
    auto a = tx.send(Counted(1));
    CHECK(a.is_err() && a.unwrap_err_unchecked().value.v == 1);
    auto b = tx.try_send(Counted(2));
    CHECK(b.is_err() && b.unwrap_err_unchecked().is_disconnected() && b.unwrap_err_unchecked().value().v == 2);
    auto c = tx.send_timeout(Counted(3), Duration::from_millis(5));
    CHECK(c.is_err() && c.unwrap_err_unchecked().is_disconnected() && c.unwrap_err_unchecked().value().v == 3);
  }
  CHECK_EQ(LIVE.load(), 0);
}

// Values left inside are destroyed when the receiver goes (senders still
// alive) or when the last handle goes.
VESK_TEST(values_left_inside_are_destroyed) {
  for (usize bound : {UNBOUNDED, usize(100)}) {
    auto [tx, rx] = make<Counted>(bound);
    for (int i = 0; i < 70; ++i) CHECK(tx.send(Counted(i)));
    CHECK_EQ(LIVE.load(), 70);
    { auto gone = std::move(rx); }
    CHECK_EQ(LIVE.load(), 0);
  }
  for (usize bound : {UNBOUNDED, usize(100)}) {
    auto [tx, rx] = make<Counted>(bound);
    for (int i = 0; i < 40; ++i) CHECK(tx.send(Counted(i)));
    { AnyTx<Counted> gone = std::move(tx); }
    CHECK_EQ(LIVE.load(), 40);
    (void)rx.recv();
    CHECK_EQ(LIVE.load(), 39);
    { auto gone = std::move(rx); }
    CHECK_EQ(LIVE.load(), 0);
  }
}

// A value that holds a sender of its own channel: destroying it while the
// receiver goes drops the last sender too, without deadlock or leak.
namespace {
struct Holder {
  mpsc::Sender<Holder> tx;
};
}  // namespace
VESK_TEST(value_holding_its_own_sender) {
  auto [tx, rx] = mpsc::channel<Holder>();
  CHECK(tx.send(Holder{tx.clone()}).is_ok());
  CHECK(tx.send(Holder{tx.clone()}).is_ok());
  { auto gone = std::move(tx); }
  { auto gone = std::move(rx); }  // memcheck sees the channel freed
}

VESK_TEST(bounded_try_send_full) {
  auto [tx, rx] = mpsc::sync_channel<Counted>(2);
  CHECK(tx.try_send(Counted(1)).is_ok());
  CHECK(tx.try_send(Counted(2)).is_ok());
  auto full = tx.try_send(Counted(3));
  CHECK(full.is_err() && full.unwrap_err_unchecked().is_full() && full.unwrap_err_unchecked().value().v == 3);
  CHECK_EQ(rx.recv().unwrap_unchecked().v, 1);
  CHECK(tx.try_send(Counted(4)).is_ok());
  CHECK_EQ(rx.recv().unwrap_unchecked().v, 2);
  CHECK_EQ(rx.recv().unwrap_unchecked().v, 4);
}

// Without a waiting receiver a rendezvous try_send is Full; with one it
// hands the value over.
VESK_TEST(rendezvous_try_send) {
  auto [tx, rx] = mpsc::sync_channel<int>(0);
  auto r = tx.try_send(1);
  CHECK(r.is_err() && r.unwrap_err_unchecked().is_full());
  CHECK(rx.try_recv().unwrap_err_unchecked() == mpsc::TryRecvError::Empty);
  int got = 0;
  sync_test::run_threads(2, [&](int i) {
    if (i == 0) {
      got = rx.recv().unwrap_unchecked();
    } else {
      while (tx.try_send(9).is_err()) sched_yield();
    }
  });
  CHECK_EQ(got, 9);
}

// A rendezvous send returns only after the receiver has taken the value.
VESK_TEST(rendezvous_hand_over) {
  auto [tx, rx] = mpsc::sync_channel<Counted>(0);
  std::atomic<bool> sent{false};
  sync_test::run_threads(2, [&](int i) {
    if (i == 0) {
      CHECK(tx.send(Counted(5)).is_ok());
      sent.store(true);
    } else {
      sleep_ms(30);
      CHECK(!sent.load());
      CHECK_EQ(rx.recv().unwrap_unchecked().v, 5);
    }
  });
  CHECK(sent.load());
  CHECK_EQ(LIVE.load(), 0);
}

// Two rendezvous channels in ping-pong: every turn is seen exactly once.
VESK_TEST(rendezvous_ping_pong) {
  const int turns = sync_test::under_valgrind() ? 300 : 20000;
  auto [ping_tx, ping_rx] = mpsc::sync_channel<int>(0);
  auto [pong_tx, pong_rx] = mpsc::sync_channel<int>(0);
  long sum = 0;
  sync_test::run_threads(2, [&](int i) {
    if (i == 0) {
      for (int k = 0; k < turns; ++k) {
        CHECK(ping_tx.send(k).is_ok());
        sum += pong_rx.recv().unwrap_unchecked();
      }
    } else {
      for (int k = 0; k < turns; ++k) CHECK(pong_tx.send(ping_rx.recv().unwrap_unchecked() + 1).is_ok());
    }
  });
  CHECK_EQ(sum, long(turns) * (turns + 1) / 2);
}

// Time-outs wait at least their time and give the value back; a withdrawn
// rendezvous offer leaves the slot free.
VESK_TEST(timeouts) {
  const Duration d = Duration::from_millis(20);
  {
    auto [tx, rx] = mpsc::channel<int>();
    Instant start = Instant::now();
    CHECK(rx.recv_timeout(d).unwrap_err_unchecked() == mpsc::RecvTimeoutError::Timeout);
    CHECK(start.elapsed() >= d);
    CHECK(rx.recv_deadline(Instant::now() - d).unwrap_err_unchecked() == mpsc::RecvTimeoutError::Timeout);
    // A value already there comes even with a deadline in the past.
    CHECK(tx.send(3).is_ok());
    CHECK_EQ(rx.recv_deadline(Instant::now() - d).unwrap_unchecked(), 3);
  }
  for (usize bound : {usize(0), usize(1)}) {
    auto [tx, rx] = mpsc::sync_channel<Counted>(bound);
    if (bound == 1) CHECK(tx.send(Counted(0)).is_ok());
    Instant start = Instant::now();
    auto r = tx.send_timeout(Counted(7), d);
    CHECK(start.elapsed() >= d);
    CHECK(r.is_err() && r.unwrap_err_unchecked().is_timeout() && r.unwrap_err_unchecked().value().v == 7);
    auto e = tx.send_deadline(Counted(8), Instant::now() - d);
    CHECK(e.is_err() && e.unwrap_err_unchecked().is_timeout());
    if (bound == 1) CHECK_EQ(rx.try_recv().unwrap_unchecked().v, 0);
    CHECK(rx.try_recv().unwrap_err_unchecked() == mpsc::TryRecvError::Empty);
  }
  CHECK_EQ(LIVE.load(), 0);
}

// A duration whose deadline overflows the clock waits without limit.
VESK_TEST(huge_timeout_waits_for_value) {
  auto [tx, rx] = mpsc::sync_channel<int>(0);
  int got = 0;
  sync_test::run_threads(2, [&](int i) {
    if (i == 0) {
      got = rx.recv_timeout(Duration::MAX).unwrap_unchecked();
      CHECK(rx.recv_timeout(Duration::MAX).unwrap_err_unchecked() == mpsc::RecvTimeoutError::Disconnected);
    } else {
      sleep_ms(20);
      CHECK(tx.send_timeout(4, Duration::MAX).is_ok());
      auto gone = std::move(tx);
    }
  });
  CHECK_EQ(got, 4);
}

// The receiver leaving wakes blocked senders of every bounded flavour, and
// they get their values back.
VESK_TEST(receiver_drop_wakes_blocked_senders) {
  for (usize bound : {usize(0), usize(2)}) {
    auto [tx, rx] = mpsc::sync_channel<Counted>(bound);
    for (usize k = 0; k < bound; ++k) CHECK(tx.send(Counted(int(k))).is_ok());
    auto tx2 = tx.clone();
    std::atomic<int> returned{0};
    sync_test::run_threads(3, [&](int i) {
      if (i < 2) {
        auto r = (i == 0 ? tx : tx2).send(Counted(100 + i));
        if (r.is_err() && r.unwrap_err_unchecked().value.v == 100 + i) returned.fetch_add(1);
      } else {
        sleep_ms(30);
        auto gone = std::move(rx);
      }
    });
    CHECK_EQ(returned.load(), 2);
    CHECK_EQ(LIVE.load(), 0);
  }
}

// The last sender leaving wakes a blocked receiver with the error.
VESK_TEST(sender_drop_wakes_receiver) {
  for (usize bound : {UNBOUNDED, usize(0), usize(4)}) {
    auto [tx, rx] = make<int>(bound);
    bool disconnected = false;
    sync_test::run_threads(2, [&](int i) {
      if (i == 0) {
        disconnected = rx.recv().is_err();
      } else {
        sleep_ms(20);
        AnyTx<int> gone = std::move(tx);
      }
    });
    CHECK(disconnected);
  }
}

VESK_TEST(iter_until_disconnected) {
  auto [tx, rx] = mpsc::channel<int>();
  long sum = 0;
  sync_test::run_threads(2, [&](int i) {
    if (i == 0) {
      for (int v : rx.iter()) sum += v;
    } else {
      for (int k = 1; k <= 100; ++k) CHECK(tx.send(k).is_ok());
      auto gone = std::move(tx);
    }
  });
  CHECK_EQ(sum, 5050);
}

// 8 producers: nothing lost or duplicated, order kept per sender.
VESK_TEST(producers_keep_order_exact_count) {
  const u64 per = sync_test::under_valgrind() ? 2000 : 100000;
  for (usize bound : {UNBOUNDED, usize(16), usize(1), usize(0)}) {
    const u64 n = bound == 0 ? per / 10 : per;
    auto [tx, rx] = make<u64>(bound);
    AnyTx<u64> txs[8];
    for (auto& t : txs) t = tx.clone();
    tx = AnyTx<u64>{};
    u64 next[8] = {};
    u64 received = 0;
    bool in_order = true;
    sync_test::run_threads(9, [&](int i) {
      if (i < 8) {
        for (u64 k = 0; k < n; ++k) CHECK(txs[i].send(u64(i) << 32 | k));
        txs[i] = AnyTx<u64>{};
      } else {
        for (u64 v : rx.iter()) {
          u64 p = v >> 32, k = v & 0xffffffff;
          if (p >= 8 || next[p] != k) in_order = false;
          if (p < 8) next[p] = k + 1;
          ++received;
        }
      }
    });
    CHECK(in_order);
    CHECK_EQ(received, 8 * n);
    for (u64 c : next) CHECK_EQ(c, n);
  }
}

// A value whose move panics while it is being sent: the panic reaches the
// caller, the channel stays usable, and nothing leaks.
namespace {
// The move that brings the countdown to 0 panics.
struct Fragile {
  static inline int countdown = -1;
  int v;
  explicit Fragile(int x) : v(x) { LIVE.fetch_add(1); }
  Fragile(Fragile&& o) : v(o.v) {
    if (countdown > 0 && --countdown == 0) VESK_PANIC("move failed");
    LIVE.fetch_add(1);
  }
  ~Fragile() { LIVE.fetch_sub(1); }
};
}  // namespace
VESK_TEST(panicking_move_leaks_nothing) {
  auto run = vesk_test::in_child([] {
    for (usize bound : {UNBOUNDED, usize(2)}) {
      auto [tx, rx] = make<Fragile>(bound);
      CHECK(tx.send(Fragile(1)));
      // The second move is the one into the channel's slot (the first
      // passes the value on to the sender's send).
      Fragile::countdown = 2;
      auto r = vstd::panic::catch_unwind([&] { (void)tx.send(Fragile(2)); });
      CHECK(r.is_err());
      CHECK_EQ(Fragile::countdown, 0);
      // And a move out of the slot: the value stays queued.
      CHECK(tx.send(Fragile(3)));
      Fragile::countdown = 1;
      auto p = vstd::panic::catch_unwind([&] { (void)rx.recv(); });
      CHECK(p.is_err());
      CHECK_EQ(rx.recv().unwrap_unchecked().v, 1);
      CHECK_EQ(rx.recv().unwrap_unchecked().v, 3);
      CHECK(rx.try_recv().is_err());
    }
    CHECK_EQ(LIVE.load(), 0);
  });
  CHECK(run.returned);
}

// Time-limited operations succeed when the other side arrives in time.
VESK_TEST(timed_ops_succeed_when_partner_arrives) {
  const Duration long_wait = Duration::from_millis(10000);
  for (usize bound : {usize(0), usize(1)}) {
    auto [tx, rx] = mpsc::sync_channel<int>(bound);
    if (bound == 1) CHECK(tx.send(0).is_ok());  // full: the next send must wait for room
    bool sent = false;
    int got = -1;
    sync_test::run_threads(2, [&](int i) {
      if (i == 0) {
        sent = tx.send_timeout(5, long_wait).is_ok();
      } else {
        sleep_ms(20);
        if (bound == 1) CHECK_EQ(rx.recv_timeout(long_wait).unwrap_unchecked(), 0);
        got = rx.recv_timeout(long_wait).unwrap_unchecked();
      }
    });
    CHECK(sent);
    CHECK_EQ(got, 5);
  }
}

// The library's own scoped threads: producers borrow their senders.
VESK_TEST(scoped_threads_share_a_channel) {
  auto [tx, rx] = mpsc::channel<int>();
  vstd::thread::scope([&](const vstd::thread::Scope& s) {
    for (int p = 0; p < 4; ++p) {
      s.spawn([tx = tx.clone(), p] {
        for (int k = 0; k < 250; ++k) (void)tx.send(p * 1000 + k);
      });
    }
  });
  { auto gone = std::move(tx); }
  long count = 0, sum = 0;
  for (int v : rx.try_iter()) {
    ++count;
    sum += v;
  }
  CHECK_EQ(count, 1000);
  CHECK_EQ(sum, (0 + 1000 + 2000 + 3000) * 250L + 4 * (249 * 250 / 2));
  CHECK(rx.try_recv().unwrap_err_unchecked() == mpsc::TryRecvError::Disconnected);
}

// The receiver leaves while senders are still sending: every value either
// comes back in its send's error or is destroyed with the channel, including
// those whose write was still under way.
VESK_TEST(receiver_drop_during_sends) {
  const int per = sync_test::under_valgrind() ? 300 : 20000;
  for (usize bound : {UNBOUNDED, usize(1), usize(4)}) {
    auto [tx, rx] = make<Counted>(bound);
    AnyTx<Counted> txs[3];
    for (auto& t : txs) t = tx.clone();
    tx = AnyTx<Counted>{};
    std::atomic<int> refused{0};
    sync_test::run_threads(4, [&](int i) {
      if (i < 3) {
        for (int k = 0; k < per; ++k) {
          if (!txs[i].send(Counted(k))) {
            refused.fetch_add(1);
            break;
          }
        }
        txs[i] = AnyTx<Counted>{};
      } else {
        for (int k = 0; k < per / 2; ++k) (void)rx.recv();
        auto gone = std::move(rx);
      }
    });
    CHECK_EQ(LIVE.load(), 0);
    // A bounded channel holds back its senders, so they see the receiver go.
    if (bound != UNBOUNDED) CHECK(refused.load() > 0);
  }
}

// Values whose move panics on the way through a rendezvous: the panic
// reaches the side doing the move, the value stays with its sender, and the
// next attempt hands it over.
VESK_TEST(rendezvous_panicking_move_retries) {
  auto run = vesk_test::in_child([] {
    // receiver_waits: the sender moves the value into the waiting receiver;
    // otherwise the receiver moves it out of the waiting sender's offer.
    for (bool receiver_waits : {true, false}) {
      auto [tx, rx] = mpsc::sync_channel<Fragile>(0);
      int got = -1;
      bool panicked = false;
      // The first move is the one across (the value is built in send's
      // parameter).
      Fragile::countdown = 1;
      sync_test::run_threads(2, [&](int i) {
        if (i == 0) {
          if (!receiver_waits) sleep_ms(20);
          if (receiver_waits) {
            got = rx.recv().unwrap_unchecked().v;
          } else {
            panicked = vstd::panic::catch_unwind([&] { (void)rx.recv(); }).is_err();
            got = rx.recv().unwrap_unchecked().v;
          }
        } else {
          if (receiver_waits) sleep_ms(20);
          if (receiver_waits) {
            panicked = vstd::panic::catch_unwind([&] { (void)tx.send(Fragile(7)); }).is_err();
            CHECK(tx.send(Fragile(8)).is_ok());
          } else {
            CHECK(tx.send(Fragile(7)).is_ok());
          }
        }
      });
      CHECK(panicked);
      CHECK_EQ(got, receiver_waits ? 8 : 7);
    }
    CHECK_EQ(LIVE.load(), 0);
  });
  CHECK(run.returned);
}

// A duration whose deadline overflows the clock waits without limit, for
// room in a full bounded channel and for a value in an unbounded one.
VESK_TEST(huge_timeouts_wait_for_room_and_value) {
  {
    auto [tx, rx] = mpsc::sync_channel<int>(1);
    CHECK(tx.send(1).is_ok());
    bool sent = false;
    int got[2] = {};
    sync_test::run_threads(2, [&](int i) {
      if (i == 0) {
        sent = tx.send_timeout(2, Duration::MAX).is_ok();
      } else {
        sleep_ms(20);
        for (int& g : got) g = rx.recv_timeout(Duration::MAX).unwrap_unchecked();
      }
    });
    CHECK(sent && got[0] == 1 && got[1] == 2);
  }
  {
    auto [tx, rx] = mpsc::channel<int>();
    int got = 0;
    sync_test::run_threads(2, [&](int i) {
      if (i == 0) {
        got = rx.recv_timeout(Duration::MAX).unwrap_unchecked();
      } else {
        sleep_ms(20);
        CHECK(tx.send(3).is_ok());
      }
    });
    CHECK_EQ(got, 3);
  }
}

// A bound whose slots cannot be counted in memory is refused at creation,
// and the half-built channel is freed.
VESK_TEST(bound_too_large_panics) {
  CHECK_EQ(vesk_test::panic_message([] { (void)mpsc::sync_channel<u64>(~usize(0)); }), str("capacity overflow"));
  CHECK_EQ(vesk_test::panic_message([] { (void)mpsc::sync_channel<u64>(~usize(0) / 16); }), str("capacity overflow"));
}

// The ring goes round many laps with values left behind each time: order is
// kept, a full ring refuses try_send, and what is left when the receiver
// goes is destroyed.
VESK_TEST(ring_laps_keep_order_and_destroy_leftovers) {
  for (usize bound : {usize(1), usize(3), usize(4)}) {
    auto [tx, rx] = mpsc::sync_channel<Counted>(bound);
    int next_in = 0, next_out = 0;
    for (int lap = 0; lap < 20; ++lap) {
      while (tx.try_send(Counted(next_in)).is_ok()) ++next_in;
      CHECK_EQ(usize(next_in - next_out), bound);
      // Take all but one (one when the bound is 1), so the head trails the tail.
      for (usize k = 0; k < (bound > 1 ? bound - 1 : 1); ++k) CHECK_EQ(rx.try_recv().unwrap_unchecked().v, next_out++);
    }
    CHECK_EQ(LIVE.load(), long(next_in - next_out));
    { auto gone = std::move(rx); }
    CHECK_EQ(LIVE.load(), 0);
  }
}
