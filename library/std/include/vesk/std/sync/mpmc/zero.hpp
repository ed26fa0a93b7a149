// The operation token of the rendezvous (zero-capacity) flavour.
#pragma once

#include "vesk/core/fmt/mod.hpp"

namespace vesk::std::sync::mpmc::zero {

// The hand-over packet of a pending rendezvous, null by default.
struct ZeroToken {
  void* packet = nullptr;
  // The address as an unsigned integer (in hexadecimal under {:x?}).
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;
};

}  // namespace vesk::std::sync::mpmc::zero
