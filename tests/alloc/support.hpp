// Small helpers shared by the heap-layer tests.
#pragma once

#include "harness.hpp"
#include "vesk/std/panic.hpp"

namespace alloc_test {

inline bool contains(vesk::core::str hay, vesk::core::str needle) {
  for (vesk::usize i = 0; i + needle.len() <= hay.len(); ++i)
    if (__builtin_memcmp(hay.data() + i, needle.data(), needle.len()) == 0) return true;
  return false;
}

// The text of a value's Display (or, with debug, Debug) form.
template <class T>
vesk::core::str display(vesk_test::FixedSink& sink, const T& v) {
  sink.len = 0;
  vesk::core::fmt::Formatter f(sink);
  (void)vesk::core::fmt::Display<T>::fmt(v, f);
  return sink.text();
}
template <class T>
vesk::core::str debug(vesk_test::FixedSink& sink, const T& v) {
  sink.len = 0;
  vesk::core::fmt::Formatter f(sink);
  (void)vesk::core::fmt::Debug<T>::fmt(v, f);
  return sink.text();
}

// Runs f in a forked child behind a catch boundary and returns the panic
// message the default hook printed ("" when f did not panic).
template <class F>
vesk::core::str panic_message_of(F&& f) {
  const vesk_test::Outcome& o = vesk_test::forked([&] { (void)vesk::std::panic::catch_unwind(f); });
  vesk::core::str err = o.stderr_text();
  const char* open = "panicked at '";
  vesk::usize n = __builtin_strlen(open);
  for (vesk::usize i = 0; i + n <= err.len(); ++i) {
    if (__builtin_memcmp(err.data() + i, open, n) != 0) continue;
    vesk::usize start = i + n, end = start;
    while (end + 2 < err.len() && !(err.data()[end] == '\'' && err.data()[end + 1] == ',')) ++end;
    return vesk::core::str::from_utf8_unchecked(err.data() + start, end - start);
  }
  return vesk::core::str();
}

}  // namespace alloc_test
