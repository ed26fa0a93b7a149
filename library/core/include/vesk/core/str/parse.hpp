// Parsing a value from text: a type T becomes parseable by specialising
// FromStr<T> with an error type Err and
//   static Result<T, Err> from_str(str s);
// parse<T>(s) and s.parse<T>() call it.
#pragma once

#include "vesk/core/result.hpp"

namespace vesk::core {

template <class T>
struct FromStr;

template <class T>
auto parse(str s) -> Result<T, typename FromStr<T>::Err> {
  return FromStr<T>::from_str(s);
}

template <class T>
inline auto str::parse() const {
  return FromStr<T>::from_str(*this);
}

}  // namespace vesk::core
