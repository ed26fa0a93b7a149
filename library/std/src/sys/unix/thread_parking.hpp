// The thread parker: one futex word per thread.
//   0 empty, 1 notified (a token is present), 0xFFFF_FFFF (-1) parked.
#pragma once

#include <atomic>

#include "vesk/core/time.hpp"

namespace vesk::std::sys::unix::thread_parking {

inline constexpr u32 EMPTY = 0;
inline constexpr u32 NOTIFIED = 1;
inline constexpr u32 PARKED = 0xFFFF'FFFFu;

class Parker {
 public:
  constexpr Parker() noexcept : state_(EMPTY) {}

  // Only the owning thread parks. Returns with the token consumed, or
  // spuriously never: a wake-up without a token sleeps again.
  void park() noexcept;
  // As park, for at most the duration; a token that arrives meanwhile, or
  // during the time-out, is consumed.
  void park_timeout(core::time::Duration timeout) noexcept;
  // Any thread may unpark; a token given twice is still one token.
  void unpark() noexcept;

  ::std::atomic<u32> state_;
};

}  // namespace vesk::std::sys::unix::thread_parking
