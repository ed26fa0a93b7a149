// Formatting with a format string given as data: the same parser as the
// compile-time front end, with every mistake reported as an error value.
//
//   const fmt::rt::Argument args[] = {fmt::rt::Argument::of(n)};
//   auto r = fmt::rt::write(fmt::dyn_write(sink), format_text, args);
#pragma once

#include "vesk/core/fmt/parse.hpp"

namespace vesk::core::fmt::rt {

using Routine = Result (*)(const void*, Formatter&);

// The forms of one type, by parse::Trait; null where the type has none.
struct Forms {
  Routine routine[parse::TRAIT_COUNT];
};

template <class T>
constexpr Routine routine_if(bool has, Routine r) noexcept {
  return has ? r : nullptr;
}
template <class T>
struct FormsOf {
  template <template <class> class Trait, bool Has>
  static constexpr Routine get() noexcept {
    if constexpr (Has)
      return &erased<Trait, T>;
    else
      return nullptr;
  }
  static constexpr Forms value{{
      get<Display, HasDisplay<T>>(),
      get<Debug, HasDebug<T>>(),
      get<LowerHex, HasLowerHex<T>>(),
      get<UpperHex, HasUpperHex<T>>(),
      get<Octal, HasOctal<T>>(),
      get<Binary, HasBinary<T>>(),
      get<LowerExp, HasLowerExp<T>>(),
      get<UpperExp, HasUpperExp<T>>(),
      get<Pointer, HasPointer<T>>(),
  }};
};

// One argument: the value, its forms, and its value as a width or precision
// when it is a non-negative integer.
struct Argument {
  const void* value;
  const Forms* forms;
  Option<usize> count;

  template <class T>
  static Argument of(const T& v) noexcept {
    Option<usize> c = None;
    if constexpr (parse::CountInteger<T>) {
      bool fits = true;
      if constexpr (sizeof(T) > sizeof(usize)) fits = v <= T(usize(-1));
      if (!(v < T(0)) && fits) c = Some(usize(v));
    }
    return Argument{&v, &FormsOf<T>::value, c};
  }
};

enum class ErrorKind : u8 {
  Parse,            // the string is malformed (see parse)
  MissingArgument,  // a placeholder or count names an argument not given
  MissingForm,      // the argument has no form for the trait asked for
  NotACount,        // a width or precision argument is not a non-negative integer
  UnusedArgument,   // an argument that no placeholder uses
  Write,            // the sink refused the text
};

struct Error {
  ErrorKind kind;
  parse::Error parse;  // for Parse
  usize index;         // the argument concerned
  parse::Trait trait;  // for MissingForm

  VESK_API Result fmt_display(Formatter& f) const;
  VESK_API Result fmt_debug(Formatter& f) const;
};

// Checks the whole string against the arguments, then writes. Nothing is
// written when the string or the arguments are wrong.
VESK_API core::Result<Unit, Error> write(DynWrite out, str format, ::std::span<const Argument> args);
// Only the checks.
VESK_API core::Result<Unit, Error> check(str format, ::std::span<const Argument> args);

}  // namespace vesk::core::fmt::rt
