// The source position of a panic site.
#pragma once

#include <source_location>

#include "vesk/core/str/str.hpp"

#define VESK_CALLER ::std::source_location::current()

namespace vesk::core::panic {

struct Location {
  str file;
  u32 line;
  u32 col;

  static constexpr Location internal_constructor(str file, u32 line, u32 col) noexcept {
    return Location(file, line, col);
  }

  // The caller's position. A parameter declared
  //   const Location& loc = VESK_CALLER
  // receives the position of each call (the conversion runs at compile time).
  consteval Location(::std::source_location at) noexcept
      : file(str::from_c_unchecked(at.file_name())), line(at.line()), col(at.column()) {}
  constexpr Location(str file, u32 line, u32 col) noexcept : file(file), line(line), col(col) {}
};

}  // namespace vesk::core::panic

namespace vesk::core {
using panic::Location;
}
