// Parsing a value from text: a type T becomes parseable by specialising
// FromStr<T> with an error type Err and
//   static Result<T, Err> from_str(str s);
// parse<T>(s) calls it.
#pragma once

#include "vesk/core/result.hpp"

namespace vesk::core {

template <class T>
struct FromStr;

template <class T>
auto parse(str s) -> Result<T, typename FromStr<T>::Err> {
  return FromStr<T>::from_str(s);
}

}  // namespace vesk::core
