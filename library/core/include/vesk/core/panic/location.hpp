// The source position of a panic site.
#pragma once

#include "vesk/core/str/str.hpp"

// The caller's position, for a defaulted parameter:
//   void unwrap(const Location& loc = VESK_CALLER);
// The position query sits directly in the default argument, so it names each
// call site. g++ has std::source_location; clang 14 (host builds) has only the
// builtins.
#if defined(__clang__)
#define VESK_CALLER ::vesk::core::panic::Location::at(__builtin_FILE(), __builtin_LINE(), __builtin_COLUMN())
#else
#include <source_location>
#define VESK_CALLER ::std::source_location::current()
#endif

namespace vesk::core::panic {

struct Location {
  str file;
  u32 line;
  u32 col;

  static constexpr Location internal_constructor(str file, u32 line, u32 col) noexcept {
    return Location(file, line, col);
  }

  static constexpr Location at(const char* file, unsigned line, unsigned col) noexcept {
    return Location(str::from_c_unchecked(file), line, col);
  }
#if !defined(__clang__)
  // Implicit, so that VESK_CALLER itself is the default argument.
  consteval Location(::std::source_location at) noexcept
      : file(str::from_c_unchecked(at.file_name())), line(at.line()), col(at.column()) {}
#endif
  constexpr Location(str file, u32 line, u32 col) noexcept : file(file), line(line), col(col) {}
};

}  // namespace vesk::core::panic

namespace vesk::core {
using panic::Location;
}
