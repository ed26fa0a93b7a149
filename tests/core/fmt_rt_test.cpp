// Formatting with run-time format strings, owned-string formatting and the
// print routines.
#include <signal.h>
#include <unistd.h>

#include "harness.hpp"
#include "vesk/core/fmt/rt.hpp"
#include "vesk/std/io/print.hpp"

namespace fmt = vesk::core::fmt;
using fmt::rt::Argument;
using fmt::rt::ErrorKind;
using vesk::usize;
using vesk::core::str;
using vesk_test::FixedSink;

namespace {
// An empty needle matches at once. Adding the lengths instead of subtracting them keeps a needle
// longer than the text from wrapping the unsigned bound.
bool contains(str hay, str needle) {
  for (usize i = 0; i + needle.len() <= hay.len(); ++i)
    if (__builtin_memcmp(hay.data() + i, needle.data(), needle.len()) == 0) return true;
  return false;
}
// Argument::of accepts this type although it has no format traits, so the lack only shows as
// MissingForm once a format string asks for a form.
struct NoForms {};
}  // namespace

VESK_TEST(runtime_strings) {
  int n = -42;
  unsigned w = 7;
  str s = "héllo";
  NoForms none;
  const Argument args[] = {Argument::of(n), Argument::of(w), Argument::of(s)};
  struct Case {
    str format;
    str out;
  };
  // Argument 1 is both a value and a count: in the second case its 7 pads the three characters of
  // -42 with four spaces. Precision counts characters, so `.2` keeps "hé", which is three bytes. A
  // precision of 7 leaves the five-character text whole, and the hex Debug form shows -42 as its
  // 32-bit two's complement.
  const Case ok_cases[] = {
      {"{} {} {}", "-42 7 héllo"},
      {"[{0:>1$}] {2:.2}", "[    -42] hé"},
      {"{2:^1$}|{0:+}|{1:#b}", " héllo |-42|0b111"},
      {"{{{1}}} {2:.1$} {0:x?}", "{7} héllo ffffffd6"},
  };
  for (const Case& c : ok_cases) {
    FixedSink sink;
    auto r = fmt::rt::write(fmt::dyn_write(sink), c.format, args);
    CHECK(r.is_ok());
    CHECK_EQ(sink.text(), c.out);
  }
  struct Bad {
    str format;
    ErrorKind kind;
    str text;
  };
  const Argument with_none[] = {Argument::of(n), Argument::of(none)};
  // Several strings have more than one fault, and the expected kind fixes which is reported. `{0}
  // {2}` also leaves argument 1 unused, and `{1:0$}` also asks for a form that NoForms lacks, but
  // its width of -42 is reported instead.
  const Bad bad_cases[] = {
      {"{0} {2}", ErrorKind::MissingArgument, "the format string refers to argument 2, which was not given"},
      {"{0}", ErrorKind::UnusedArgument, "argument 1 is never used by the format string"},
      {"{0} {1:?}", ErrorKind::MissingForm, "argument 1 has no Debug ({:?}) form"},
      {"{1:0$}", ErrorKind::NotACount, "argument 0 is not a width or precision (a non-negative integer)"},
      {"{} }", ErrorKind::Parse, "invalid format string: unmatched `}` found at byte 3"},
  };
  for (const Bad& c : bad_cases) {
    FixedSink sink;
    auto r = fmt::rt::write(fmt::dyn_write(sink), c.format, with_none);
    CHECK(r.is_err());
    CHECK(r.unwrap_err_unchecked().kind == c.kind);
    CHECK_EQ(sink.len, usize(0));  // checked before anything is written
  }
  // The error texts.
  for (const Bad& c : bad_cases) {
    // check needs no sink: it judges the string against the arguments alone.
    auto r = fmt::rt::check(c.format, with_none);
    FixedSink out;
    fmt::Formatter f(out);
    CHECK(fmt::Display<fmt::rt::Error>::fmt(r.unwrap_err_unchecked(), f).is_ok());
    CHECK_EQ(out.text(), c.text);
  }
  // Counts must fit a machine word.
  vesk::u128 huge = vesk::u128(1) << 64;
  vesk::i128 small = 3;
  // 2^64 is one more than a 64-bit count can hold, while the 3 is accepted although its type is
  // 128 bits wide: the value decides, not the type.
  const Argument counts[] = {Argument::of(huge), Argument::of(small)};
  CHECK(fmt::rt::check("{1:0$}", counts).unwrap_err_unchecked().kind == ErrorKind::NotACount);
  CHECK(fmt::rt::check("{0:1$}", counts).is_ok());
  // A sink that refuses text.
  struct Failing {
    fmt::Result write_str(str) { return fmt::error(); }
  } failing;
  // Only the first argument is passed on, because an unused one would be an error before the sink
  // was ever reached.
  auto r = fmt::rt::write(fmt::dyn_write(failing), "x{}", {args, 1});
  CHECK(r.is_err() && r.unwrap_err_unchecked().kind == ErrorKind::Write);
}

// Random strings never crash the parser; malformed ones are errors.
VESK_TEST(runtime_parser_fuzz) {
  // Nearly all characters have a meaning in format strings, so random picks often get deep into
  // the parser. The index below leaves out the terminating zero.
  const char alphabet[] = "{}:<^>+-#0123456789.*$?xXobeEp a";
  vesk::u64 state = 0x9E3779B97F4A7C15ull;
  int x = 5;
  usize width = 3;
  const Argument args[] = {Argument::of(x), Argument::of(width)};
  for (int iter = 0; iter < 20000; ++iter) {
    char text[16];
    // A xorshift step from a fixed non-zero seed: every run tries the same strings, and the state
    // can't become zero.
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    usize len = state % sizeof text;
    for (usize i = 0; i < len; ++i) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      text[i] = alphabet[state % (sizeof alphabet - 1)];
    }
    FixedSink sink;
    auto r = fmt::rt::write(fmt::dyn_write(sink), str::from_utf8_unchecked(text, len), args);
    // Success is accepted with whatever output it gives; an error must leave the sink untouched.
    if (r.is_err()) CHECK_EQ(sink.len, usize(0));
  }
}

VESK_TEST(format_into_string) {
  vesk::alloc::String s = VESK_FORMAT("{}-{:>4}-{:?}", "a", 7, true);
  CHECK_EQ(s.as_str(), str("a-   7-true"));
  vesk::alloc::String lit = VESK_FORMAT("no arguments");
  CHECK_EQ(lit.as_str(), str("no arguments"));
  vesk::alloc::String empty = VESK_FORMAT("");
  CHECK(empty.is_empty());
  vesk::alloc::String big = VESK_FORMAT("{:>300}", 1);
  CHECK_EQ(big.len(), usize(300));
}

VESK_TEST(print_routines) {
  // The child process keeps the changes to descriptors and signals below out of the test runner.
  const auto& e = vesk_test::forked([] {
    VESK_EPRINT("to {} ", "stderr");
    VESK_EPRINTLN("{:03}", 7);
    VESK_EPRINTLN();
  });
  CHECK(e.exited_with(0));
  CHECK_EQ(e.stderr_text(), str("to stderr 007\n\n"));
  // A closed standard output swallows the text.
  const auto& closed = vesk_test::forked([] {
    ::close(1);
    VESK_PRINTLN("lost {}", 1);
    VESK_EPRINT("still here");
  });
  CHECK(closed.exited_with(0));
  // This text comes after the lost line, so it shows that the child went on running.
  CHECK_EQ(closed.stderr_text(), str("still here"));
  // Any other failure panics with the descriptor's name.
  const auto& broken = vesk_test::forked([] {
    int fds[2];
    // With the read end closed, a write to the pipe fails with EPIPE, which is 32 on Linux.
    // SIGPIPE has to be ignored first, or the signal would kill the child before the write could
    // return its error.
    if (::pipe(fds) != 0) return;
    ::signal(SIGPIPE, SIG_IGN);
    ::close(fds[0]);
    ::dup2(fds[1], 1);
    VESK_PRINTLN("x");  // the line feed makes the line-buffered stream write
  });
  CHECK(broken.aborted());
  CHECK(contains(broken.stderr_text(), "failed printing to stdout: "));
  CHECK(contains(broken.stderr_text(), "(os error 32)"));
}
