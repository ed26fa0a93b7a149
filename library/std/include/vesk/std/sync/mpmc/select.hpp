// Selection states: what a waiting operation ended up with.
#pragma once

#include "vesk/core/fmt/mod.hpp"
#include "vesk/core/panicking.hpp"
#include "vesk/std/sync/mpmc/array.hpp"
#include "vesk/std/sync/mpmc/list.hpp"
#include "vesk/std/sync/mpmc/zero.hpp"

namespace vesk::std::sync::mpmc::select {

// Names one pending operation by a machine word: the address of something
// the operation owns for as long as it waits.
class Operation {
 public:
  template <class T>
  static Operation hook(T& r, const core::Location& loc = VESK_CALLER) {
    usize v = reinterpret_cast<usize>(&r);
    // 0, 1 and 2 are the other selection states.
    if (VESK_UNLIKELY(v <= 2)) core::panicking::panic("assertion failed: val > 2", loc);
    return Operation(v);
  }
  constexpr usize value() const noexcept { return v_; }
  friend constexpr bool operator==(Operation, Operation) noexcept = default;
  // Operation(n)
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  friend class Selected;
  constexpr explicit Operation(usize v) noexcept : v_(v) {}
  usize v_;
};

// Waiting (0), Aborted (1), Disconnected (2), or an operation (its word).
class Selected {
 public:
  static constexpr Selected waiting() noexcept { return Selected(0); }
  static constexpr Selected aborted() noexcept { return Selected(1); }
  static constexpr Selected disconnected() noexcept { return Selected(2); }
  static constexpr Selected operation(Operation o) noexcept { return Selected(o.v_); }
  static constexpr Selected from_usize(usize v) noexcept { return Selected(v); }
  constexpr usize into_usize() const noexcept { return v_; }

  constexpr bool is_waiting() const noexcept { return v_ == 0; }
  constexpr bool is_aborted() const noexcept { return v_ == 1; }
  constexpr bool is_disconnected() const noexcept { return v_ == 2; }
  constexpr bool is_operation() const noexcept { return v_ > 2; }
  // The caller has checked is_operation().
  constexpr Operation operation_unchecked() const noexcept { return Operation(v_); }
  friend constexpr bool operator==(Selected, Selected) noexcept = default;

  // Waiting | Aborted | Disconnected | Operation(Operation(n))
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  constexpr explicit Selected(usize v) noexcept : v_(v) {}
  usize v_;
};

// One token of each flavour, filled in by whichever flavour reserves a place.
struct Token {
  array::ArrayToken array;
  list::ListToken list;
  zero::ZeroToken zero;
  // Token { array: .., list: .., zero: .. }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;
};

}  // namespace vesk::std::sync::mpmc::select
