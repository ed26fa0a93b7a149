// A small test harness with no dependencies. Each VESK_TEST is one case; the
// test binary lists its cases (--list) and runs one (--run NAME), so every
// case is its own ctest entry. Cases that must end the process run in a
// forked child (vesk_test::forked) whose exit status and standard error are
// checked.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vesk/core/fmt/mod.hpp"

namespace vesk_test {

using Case = void (*)();
struct Registrar {
  Registrar(const char* name, Case fn) noexcept;
};

void fail(const char* file, int line, const char* what, const char* detail = nullptr) noexcept;

// A value's text for failure messages: its Debug form, into a fixed buffer.
struct Shown {
  char text[512];
  size_t len;
};
template <class T>
Shown show(const T& v) noexcept;

// What a forked child did.
struct Outcome {
  bool exited;      // ended by exit (else by a signal)
  int code;         // exit status or signal number
  char err[65536];  // what it wrote on standard error (truncated to the buffer)
  size_t err_len;

  bool aborted() const noexcept;  // killed by SIGABRT
  bool signaled(int sig) const noexcept { return !exited && code == sig; }
  bool exited_with(int status) const noexcept { return exited && code == status; }
  vesk::core::str stderr_text() const noexcept { return vesk::core::str::from_utf8_unchecked(err, err_len); }
};

// Runs fn(data) in a forked child with standard error captured. A child that
// returns from fn exits with status 0. (Not noexcept: a panic in the child
// unwinds to the end of its stack, as in a program without a boundary.)
const Outcome& run_forked(void (*fn)(void*), void* data);
template <class F>
const Outcome& forked(F&& f) {
  using Fn = ::std::remove_reference_t<F>;
  return run_forked([](void* p) { (*static_cast<Fn*>(p))(); }, const_cast<void*>(static_cast<const void*>(&f)));
}

// The number of cases a randomised or differential test runs for a nominal
// n on this machine: n times VESK_TEST_SCALE when that is set (a positive
// number), else times min(1, CPUs / 4), the CPUs being those the process
// may run on. At least 1 for n >= 1. The Python tests follow the same rule
// (tests/harness/vesk_scale.py).
size_t scaled(size_t n) noexcept;

// A fmt::Write sink over a fixed buffer, for checking formatted text.
struct FixedSink {
  char buf[4096];
  size_t len = 0;
  vesk::core::fmt::Result write_str(vesk::core::str s) noexcept;
  vesk::core::str text() const noexcept { return vesk::core::str::from_utf8_unchecked(buf, len); }
};

// Text owned by value (formatted output, a panic message), comparable with a
// str; its Debug form is the quoted text, for failure messages.
struct Text {
  char buf[4096];
  size_t len = 0;
  Text() noexcept = default;
  Text(vesk::core::str s) noexcept;  // cut at the buffer's size
  vesk::core::str view() const noexcept { return vesk::core::str::from_utf8_unchecked(buf, len); }
  friend bool operator==(const Text& a, vesk::core::str b) noexcept { return a.view() == b; }
  friend bool operator==(const Text& a, const Text& b) noexcept { return a.view() == b.view(); }
  vesk::core::fmt::Result fmt_debug(vesk::core::fmt::Formatter& f) const;
};

// A format request ({:>8.3?} and the like) for to_text.
struct FormatSpec {
  vesk::core::Option<size_t> width = vesk::core::None;
  vesk::core::Option<size_t> precision = vesk::core::None;
  vesk::core::fmt::RawAlign align = vesk::core::fmt::RawAlign::Unknown;
  char32_t fill = U' ';
  uint32_t flags = 0;  // 1 << fmt::Alternate, 1 << fmt::SignPlus, ...
};

// The text formatting args writes.
Text format_arguments(const vesk::core::fmt::Arguments& args);

// The text of v's form Trait (fmt::Display, fmt::Debug, fmt::LowerHex, ...)
// under spec, formatted through the library's own write path. A formatting
// error (or text longer than a Text) is a failed check.
template <template <class> class Trait, class T>
Text to_text(const T& v, const FormatSpec& spec = {}) {
  namespace fmt = vesk::core::fmt;
  auto count = [](const vesk::core::Option<size_t>& n) {
    return n.is_some() ? fmt::CountSpec::literal(n.unwrap_unchecked()) : fmt::CountSpec::omitted();
  };
  const fmt::PlaceholderSpec specs[] = {{count(spec.precision), count(spec.width), spec.flags, spec.fill, spec.align, 0}};
  const vesk::core::str pieces[] = {""};
  const fmt::ArgumentV1 args[] = {fmt::argument<Trait>(v)};
  return format_arguments(fmt::Arguments::new_v1_formatted(pieces, args, specs));
}

// What a child did with a function run behind a catch boundary.
struct ChildRun {
  bool returned;  // the function returned
  bool panicked;  // a panic unwound out of it and was caught
  // The panic's message: the text payload of a caught panic, or, for a
  // panic that ended the child (one in a noexcept function), the message of
  // the hook's report on standard error; else "".
  Text message;
  const Outcome& outcome;  // exit status and standard error of the child
};

// Runs fn(data) in a forked child under std::panic::catch_unwind. A panic
// that never reaches the boundary (one that aborts, or leaves a noexcept
// function) shows as neither returned nor panicked, with its status and
// report in outcome and the report's message in message.
ChildRun run_in_child(void (*fn)(void*), void* data);
template <class F>
ChildRun in_child(F&& f) {
  using Fn = ::std::remove_reference_t<F>;
  return run_in_child([](void* p) { (*static_cast<Fn*>(p))(); }, const_cast<void*>(static_cast<const void*>(&f)));
}
// The message f panics with, run in a child ("" when it returns).
template <class F>
Text panic_message(F&& f) {
  return in_child(f).message;
}

}  // namespace vesk_test

#define VESK_TEST(name)                                                         \
  static void vesk_test_##name();                                               \
  static ::vesk_test::Registrar vesk_test_reg_##name(#name, &vesk_test_##name); \
  static void vesk_test_##name()

#define CHECK(cond)                                            \
  do {                                                         \
    if (!(cond)) ::vesk_test::fail(__FILE__, __LINE__, #cond); \
  } while (0)

// Both operands are evaluated and compared within one full expression, so
// views into temporaries (f().as_str()) stay valid for the comparison.
#define CHECK_EQ(a, b) ::vesk_test::check_eq(__FILE__, __LINE__, #a " == " #b, (a), (b))

namespace vesk_test {
void fail_eq(const char* file, int line, const char* what, const Shown& a, const Shown& b) noexcept;

template <class A, class B>
void check_eq(const char* file, int line, const char* what, const A& a, const B& b) noexcept {
  if (!(a == b)) fail_eq(file, line, what, show(a), show(b));
}

template <class T>
Shown show(const T& v) noexcept {
  Shown s{};
  struct Sink {
    Shown* s;
    vesk::core::fmt::Result write_str(vesk::core::str t) {
      for (auto c : t)
        if (s->len < sizeof s->text - 1) s->text[s->len++] = char(c);
      return vesk::core::fmt::ok();
    }
  } sink{&s};
  vesk::core::fmt::Formatter f(sink);
  if constexpr (requires { vesk::core::fmt::Debug<T>::fmt(v, f); }) {
    (void)vesk::core::fmt::Debug<T>::fmt(v, f);
  } else if constexpr (requires { vesk::core::fmt::Display<T>::fmt(v, f); }) {
    (void)vesk::core::fmt::Display<T>::fmt(v, f);
  } else if constexpr (::std::is_pointer_v<T>) {
    (void)vesk::core::fmt::Display<unsigned long>::fmt(reinterpret_cast<unsigned long>(v), f);
  } else {
    (void)sink.write_str("<value>");
  }
  s.text[s.len] = 0;
  return s;
}
}  // namespace vesk_test
