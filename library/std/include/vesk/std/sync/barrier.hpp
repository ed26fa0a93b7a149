// A rendezvous of a fixed number of threads: each wait blocks until that many
// threads have arrived, then all go on, one of them as the leader. Reusable.
#pragma once

#include "vesk/std/sync/condvar.hpp"

namespace vesk::std::sync {

class BarrierWaitResult {
 public:
  constexpr explicit BarrierWaitResult(bool is_leader) noexcept : is_leader_(is_leader) {}
  constexpr bool is_leader() const noexcept { return is_leader_; }
  // BarrierWaitResult { is_leader: .. }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  bool is_leader_;
};

class Barrier {
 public:
  // n of 0 or 1: every wait returns at once as leader.
  static constexpr Barrier new_(usize n) noexcept { return Barrier(n); }
  constexpr explicit Barrier(usize n) noexcept : num_threads_(n) {}
  Barrier(const Barrier&) = delete;

  VESK_API BarrierWaitResult wait();
  // The same through a const reference (an Arc's): wait touches the barrier
  // only through the lock's and the condvar's const operations.
  BarrierWaitResult wait() const { return const_cast<Barrier*>(this)->wait(); }
  // "Barrier { .. }"
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  struct State {
    usize count;
    usize generation_id;
  };
  Mutex<State> lock_{State{0, 0}};
  Condvar cvar_;
  usize num_threads_;
};

}  // namespace vesk::std::sync
