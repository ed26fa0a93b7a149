/*
 * Checks the pieces under blocking channel operations one at a time, with no channel involved. An
 * Operation is made from the address of a local variable, wrapped in a Selected and offered to a
 * Context through try_select. The first offer wins, and the thread in wait_until gets that value
 * back, or Aborted once its deadline passes. Clones of a Context share one state, which is how
 * other threads reach the waiter or pass it a packet. A selection stays in place until the context
 * is reset.
 */
#include <atomic>

#include "sync_threads.hpp"
#include "vesk/std/sync/mpmc/mod.hpp"

namespace vstd = vesk::std;
namespace fmt = vesk::core::fmt;
namespace mpmc = vstd::sync::mpmc;
using mpmc::select::Operation;
using mpmc::select::Selected;
using vesk::usize;
using vesk::core::Some;
using vesk::core::str;
using vesk::core::time::Duration;
using vesk_test::to_text;

VESK_TEST(selected_debug_and_encoding) {
  CHECK_EQ(to_text<fmt::Debug>(Selected::waiting()), str("Waiting"));
  CHECK_EQ(to_text<fmt::Debug>(Selected::aborted()), str("Aborted"));
  CHECK_EQ(to_text<fmt::Debug>(Selected::disconnected()), str("Disconnected"));
  // Waiting, Aborted and Disconnected take the numbers 0, 1 and 2; a larger one, such as 1234
  // below, reads back as an operation holding that number.
  CHECK_EQ(Selected::waiting().into_usize(), usize(0));
  CHECK(Selected::from_usize(1) == Selected::aborted());
  CHECK(Selected::from_usize(2) == Selected::disconnected());

  int slot = 0;
  Operation op = Operation::hook(slot);
  // The operation is just the variable's address, so two variables alive at the same time give
  // different operations.
  CHECK_EQ(op.value(), reinterpret_cast<usize>(&slot));
  Selected s = Selected::operation(op);
  CHECK(s.is_operation() && s.operation_unchecked() == op);
  CHECK(Selected::from_usize(s.into_usize()) == s);
  CHECK_EQ(to_text<fmt::Debug>(Selected::from_usize(1234)), str("Operation(Operation(1234))"));
  CHECK_EQ(to_text<fmt::Debug>(Selected::from_usize(1234), {.flags = 1u << fmt::Alternate}),
           str("Operation(\n    Operation(\n        1234,\n    ),\n)"));
  // Addresses 0..=2 would read as the plain states.
  CHECK_EQ(vesk_test::panic_message([] { (void)Operation::hook(*reinterpret_cast<char*>(usize(2))); }),
           str("assertion failed: val > 2"));
}

VESK_TEST(tokens_debug) {
  mpmc::select::Token t;
  CHECK_EQ(to_text<fmt::Debug>(t),
           str("Token { array: ArrayToken { slot: 0x0, stamp: 0 }, list: ListToken { block: 0x0, offset: 0 }, zero: 0 }"));
  // These addresses are made up: the tokens are only formatted here, and nothing is read through
  // the pointers.
  t.array.slot = reinterpret_cast<const vesk::u8*>(usize(0x1000));
  t.array.stamp = 7;
  t.list.block = reinterpret_cast<const vesk::u8*>(usize(0x2f0));
  t.list.offset = 31;
  t.zero.packet = reinterpret_cast<void*>(usize(255));
  CHECK_EQ(to_text<fmt::Debug>(t.array), str("ArrayToken { slot: 0x1000, stamp: 7 }"));
  CHECK_EQ(to_text<fmt::Debug>(t.list), str("ListToken { block: 0x2f0, offset: 31 }"));
  // The zero token prints its packet pointer as a plain integer, so the hex flags apply to it: 255
  // becomes ff or FF.
  CHECK_EQ(to_text<fmt::Debug>(t.zero), str("255"));
  CHECK_EQ(to_text<fmt::Debug>(t.zero, {.flags = 1u << fmt::DebugLowerHex}), str("ff"));
  CHECK_EQ(to_text<fmt::Debug>(t.zero, {.flags = 1u << fmt::DebugUpperHex}), str("FF"));
}

VESK_TEST(backoff_steps) {
  mpmc::utils::Backoff b = mpmc::utils::Backoff::new_();
  CHECK_EQ(b.step(), 0u);
  CHECK(!b.is_completed());
  // The bound is inclusive, so spin_heavy runs YIELD_LIMIT + 1 times and takes the step past the
  // limit.
  for (int i = 0; i <= int(mpmc::utils::Backoff::YIELD_LIMIT); ++i) b.spin_heavy();
  CHECK(b.is_completed());
  mpmc::utils::Backoff l;
  for (int i = 0; i < 20; ++i) l.spin_light();  // light spins stay capped
  // The cap does not hold back the step itself: 20 calls leave it at 20.
  CHECK_EQ(l.step(), 20u);
}

VESK_TEST(thread_ids_differ) {
  usize ids[4] = {};
  // Each thread writes only its own element, so the array needs no lock.
  sync_test::run_threads(4, [&](int i) { ids[i] = mpmc::waker::current_thread_id(); });
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j) CHECK(ids[i] != ids[j]);
  CHECK_EQ(mpmc::waker::current_thread_id(), mpmc::waker::current_thread_id());
}

VESK_TEST(context_new_and_debug) {
  auto cx = mpmc::context::Context::new_();
  CHECK(cx.selected() == Selected::waiting());
  CHECK_EQ(cx.thread_id(), mpmc::waker::current_thread_id());
  auto t = to_text<fmt::Debug>(cx);
  // The thread's ids change from run to run, so only the fixed text around them is compared.
  CHECK(sync_test::contains(t.view(), "Context { inner: Inner { select: 0, packet: 0x0, thread: Thread { id: ThreadId("));
  CHECK(sync_test::contains(t.view(), ", thread_id: "));
  CHECK(t.view().ends_with(" } }"));
}

// The first selection wins; reset makes the context Waiting again.
VESK_TEST(context_select_race) {
  auto cx = mpmc::context::Context::new_();
  CHECK(cx.try_select(Selected::disconnected()).is_ok());
  auto r = cx.try_select(Selected::aborted());
  // The losing call gets the earlier selection back in its error, not the value it offered.
  CHECK(r.is_err() && r.unwrap_err_unchecked() == Selected::disconnected());
  cx.reset();
  CHECK(cx.selected() == Selected::waiting());

  // One of several threads selects and unparks; the waiter, parked in its
  // own context, sees that one.
  const int rounds = sync_test::under_valgrind() ? 10 : 200;
  for (int round = 0; round < rounds; ++round) {
    std::atomic<int> winners{0};
    std::atomic<bool> ready{false};
    vesk::core::Option<mpmc::context::Context> shared;
    // A plain variable is enough, because only the thread whose try_select succeeds writes it and
    // it is read after the threads have finished.
    usize chosen = 0;
    Selected seen = Selected::waiting();
    sync_test::run_threads(5, [&](int i) {
      if (i == 0) {
        auto own = mpmc::context::Context::new_();
        shared = Some(own.clone());
        // The write to shared must come before this mark and the store; the other threads read
        // shared only after they have seen ready as true.
        VESK_HAPPENS_BEFORE(&ready);
        ready.store(true);
        // There is no deadline, so this returns only if a winner's selection reaches the waiter.
        seen = own.wait_until(vesk::core::None);
      } else {
        while (!ready.load()) sched_yield();
        VESK_HAPPENS_AFTER(&ready);
        const auto& target = shared.unwrap_unchecked();
        int token = 0;
        Selected mine = Selected::operation(Operation::hook(token));
        // Selecting comes before unpark, so the woken waiter finds the selection already made.
        if (target.try_select(mine).is_ok()) {
          winners.fetch_add(1);
          chosen = mine.into_usize();
          target.unpark();
        }
      }
    });
    CHECK_EQ(winners.load(), 1);
    CHECK_EQ(seen.into_usize(), chosen);
  }
}

VESK_TEST(context_deadline_aborts) {
  auto cx = mpmc::context::Context::new_();
  // The start is taken first: the deadline is then at least 10 ms after it.
  vstd::time::Instant start = vstd::time::Instant::now();
  auto d = start.checked_add(Duration::from_millis(10));
  CHECK(cx.wait_until(d) == Selected::aborted());
  CHECK(start.elapsed() >= Duration::from_millis(10));
  // The time-out is recorded in the context as well as returned, so a later try_select would lose
  // to it.
  CHECK(cx.selected() == Selected::aborted());
}

// A packet stored from another thread is what wait_packet returns.
VESK_TEST(context_packet_hand_over) {
  int box = 42;
  void* got = nullptr;
  mpmc::context::Context::with([&](const mpmc::context::Context& cx) {
    auto other = cx.clone();
    // Either thread may run first, so wait_packet has to work whether the packet is already stored
    // or still to come.
    sync_test::run_threads(2, [&](int i) {
      if (i == 0) got = cx.wait_packet();
      else other.store_packet(&box);
    });
  });
  CHECK(got == &box);
  // The cached context comes back reset, and a nested with gets its own.
  mpmc::context::Context::with([&](const mpmc::context::Context& outer) {
    CHECK(outer.selected() == Selected::waiting());
    (void)outer.try_select(Selected::aborted());
    // The outer context is Aborted at this point, so a nested call that reused it would not see
    // Waiting.
    mpmc::context::Context::with([&](const mpmc::context::Context& inner) {
      CHECK(inner.selected() == Selected::waiting());
    });
  });
  // The outer context above was left Aborted, so Waiting here shows that the selection does not
  // carry over to the next use.
  mpmc::context::Context::with([&](const mpmc::context::Context& cx) { CHECK(cx.selected() == Selected::waiting()); });
}
