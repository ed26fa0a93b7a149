// The operation token of the bounded (array) flavour.
#pragma once

#include "vesk/core/fmt/mod.hpp"

namespace vesk::std::sync::mpmc::array {

// The slot an operation reserved and the stamp to store when it completes.
struct ArrayToken {
  const u8* slot = nullptr;
  usize stamp = 0;
  // ArrayToken { slot: 0x.., stamp: n }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;
};

}  // namespace vesk::std::sync::mpmc::array
