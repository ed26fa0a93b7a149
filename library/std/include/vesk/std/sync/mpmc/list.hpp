// The operation token of the unbounded (list) flavour.
#pragma once

#include "vesk/core/fmt/mod.hpp"

namespace vesk::std::sync::mpmc::list {

// The block an operation reserved a slot in, and the slot's offset.
struct ListToken {
  const u8* block = nullptr;
  usize offset = 0;
  // ListToken { block: 0x.., offset: n }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;
};

}  // namespace vesk::std::sync::mpmc::list
