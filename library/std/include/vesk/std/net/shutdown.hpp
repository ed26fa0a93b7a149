// Which halves of a connection shutdown closes.
#pragma once

#include "vesk/core/fmt/mod.hpp"

namespace vesk::std::net {

// Passed to the kernel as SHUT_RD, SHUT_WR and SHUT_RDWR (0, 1, 2).
enum class Shutdown : u8 { Read, Write, Both };

}  // namespace vesk::std::net

namespace vesk::core::fmt {
template <>
struct Debug<::vesk::std::net::Shutdown> {
  static Result fmt(const ::vesk::std::net::Shutdown& s, Formatter& f) {
    using S = ::vesk::std::net::Shutdown;
    return f.write_str(s == S::Read ? str("Read") : s == S::Write ? str("Write") : str("Both"));
  }
};
}  // namespace vesk::core::fmt
