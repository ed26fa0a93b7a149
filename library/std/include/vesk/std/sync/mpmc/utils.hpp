// Spinning with exponential back-off for the channels' retry loops.
#pragma once

#include "vesk/core/base.hpp"

namespace vesk::std::sync::mpmc::utils {

// Light spins double up to 2^SPIN_LIMIT pause instructions; heavy ones then
// yield the processor, and after YIELD_LIMIT steps the caller should block.
class Backoff {
 public:
  static constexpr u32 SPIN_LIMIT = 6;
  static constexpr u32 YIELD_LIMIT = 10;

  static constexpr Backoff new_() noexcept { return Backoff(); }
  constexpr Backoff() noexcept : step_(0) {}

  // A short spin for a retry after a lost race.
  void spin_light() noexcept {
    u32 s = step_ < SPIN_LIMIT ? step_ : SPIN_LIMIT;
    for (u32 i = 0; i < (u32(1) << s); ++i) __builtin_ia32_pause();
    ++step_;
  }
  // A wait for another thread's progress: spins first, then yields.
  VESK_API void spin_heavy() noexcept;
  // Whether spinning has gone on long enough that blocking is better.
  constexpr bool is_completed() const noexcept { return step_ > YIELD_LIMIT; }
  constexpr u32 step() const noexcept { return step_; }

 private:
  u32 step_;
};

}  // namespace vesk::std::sync::mpmc::utils
