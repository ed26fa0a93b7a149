// The format front end end to end: compile-time parsing into records, the
// formatting rules through format strings, and the panic and assertion
// macros with their exact messages.
#include "harness.hpp"
#include "vesk/core/macros.hpp"

namespace fmt = vesk::core::fmt;
using vesk::usize;
using vesk::core::str;
using vesk_test::FixedSink;

namespace {

struct Point {
  int x;
  int y;
  VESK_DERIVE_DEBUG(Point, x, y)
};
struct Unit {
  VESK_DERIVE_DEBUG(Unit)
};
// Nesting one derived type in another shows that the pretty form indents the inner fields by a
// further level.
struct Line {
  Point a;
  Point b;
  VESK_DERIVE_DEBUG(Line, a, b)
};

// The sum on the left of the bound can't wrap as a difference of lengths could, so a needle longer
// than the text simply finds nothing.
bool contains(str hay, str needle) {
  for (usize i = 0; i + needle.len() <= hay.len(); ++i)
    if (__builtin_memcmp(hay.data() + i, needle.data(), needle.len()) == 0) return true;
  return false;
}

}  // namespace

// Each use gets its own sink, so no output carries over between checks. The do-while makes the
// expansion a single statement, and the format string travels with its arguments so that a string
// without arguments works too.
#define FMT_CHECK(expect, ...)                     \
  do {                                             \
    FixedSink sink_;                               \
    CHECK(VESK_WRITE(sink_, __VA_ARGS__).is_ok()); \
    CHECK_EQ(sink_.text(), str(expect));           \
  } while (0)

VESK_TEST(format_strings) {
  usize w = 6;
  FMT_CHECK("", "");
  FMT_CHECK("plain", "plain");
  FMT_CHECK("{x}", "{{x}}");
  FMT_CHECK("a1b2c", "a{}b{}c", 1, 2);
  FMT_CHECK("2 1 2", "{1} {0} {1}", 1, 2);
  FMT_CHECK("[    7]", "[{:>5}]", 7);
  FMT_CHECK("[7    ]", "[{:<5}]", 7);
  FMT_CHECK("[  7  ]", "[{:^5}]", 7);
  // Five fill characters can't be split evenly: two go to the left and the odd one joins the right
  // side.
  FMT_CHECK("[**7***]", "[{:*^6}]", 7);
  FMT_CHECK("+7 -7 7", "{:+} {:+} {:-}", 7, -7, 7);
  // The width includes the prefix: `#06x` turns ff into 0x00ff, six characters in all.
  FMT_CHECK("0x00ff 0o17 0b101 FF", "{:#06x} {:#o} {:#b} {:X}", 255, 15, 5, 255);
  // The zeros go between the sign and the digit, and the sign counts towards the width of 5.
  FMT_CHECK("-0007", "{:05}", -7);
  FMT_CHECK("ab    |", "{:1$}|", "ab", w);
}

VESK_TEST(format_strings_more) {
  usize w = 6, p = 2;
  FMT_CHECK("ab    |", "{:1$}|", "ab", w);
  // `.*` takes two arguments in order, first the precision 3 and then the text it cuts.
  FMT_CHECK("abc|", "{:.*}|", 3, "abcdef");
  // The run-time check in fmt_rt_test.cpp differs here: it rejects a negative count as NotACount.
  FMT_CHECK("  7|7", "{0:1$}|{0:2$}", 7, vesk::i128(3), -4);  // a negative count is zero
  // The precision cuts before the width pads: "abcdef" becomes "abc", then two spaces bring it to
  // 5.
  FMT_CHECK("  abc|", "{:>1$.2$}|", "abcdef", 5, 3);
  FMT_CHECK("1.23e3 1.2E3", "{:.2e} {:.1E}", 1234, 1234);
  FMT_CHECK("ff FF 255", "{:x?} {:X?} {:?}", 255, 255, 255);
  FMT_CHECK("0xff", "{:#x?}", 255);
  FMT_CHECK("true ()", "{} {:?}", true, vesk::unit);
  // Width counts characters, so the two-byte λ still gets two spaces to reach 3.
  FMT_CHECK("λ|λ  |", "{}|{:3}|", U'λ', U'λ');
  FMT_CHECK("Point { x: 1, y: 2 }", "{:?}", Point{1, 2});
  FMT_CHECK("Unit", "{:?}", Unit{});
  FMT_CHECK("Point {\n    x: 1,\n    y: 2,\n}", "{:#?}", Point{1, 2});
  FMT_CHECK(
      "Line {\n    a: Point {\n        x: 1,\n        y: 2,\n    },\n    b: Point {\n        x: 3,\n"
      "        y: 4,\n    },\n}",
      "{:#?}", Line{{1, 2}, {3, 4}});
  FMT_CHECK("0x10", "{:p}", reinterpret_cast<const void*>(16));
  FMT_CHECK("ab   |2", "{:5}|{}", str("ab"), p);
  FMT_CHECK("\"a\\\"b\" 'x'", "{:?} {:?}", str("a\"b"), U'x');  // through the string and character Debug forms
  FMT_CHECK("Loc", "{:.3}", "Location");
  static_assert(fmt::compile::Compiled<"text">::npieces == 1);
  // A record has a plain string form only when it holds no placeholders; one argument is enough to
  // make it None.
  CHECK_EQ(VESK_FORMAT_ARGS("text").as_str().unwrap(), str("text"));
  CHECK(VESK_FORMAT_ARGS("{}", 1).as_str().is_none());
  // The inner record prints with its own settings; the outer ones are not applied.
  FixedSink sink;
  CHECK(VESK_WRITE(sink, "<{:>9}>", VESK_FORMAT_ARGS("{}-{}", 1, 2)).is_ok());
  CHECK_EQ(sink.text(), str("<1-2>"));
  // Setting the length back to zero empties the sink, so the next comparison sees only the new
  // text.
  sink.len = 0;
  fmt::Formatter f(sink);
  CHECK(VESK_WRITELN(f, "x{}", 1).is_ok());
  CHECK(VESK_WRITELN(f).is_ok());
  CHECK_EQ(sink.text(), str("x1\n\n"));
}

// The records the front end builds: pieces, specs only when needed, slots.
VESK_TEST(compiled_records) {
  using fmt::compile::analyse;
  using fmt::compile::Compiled;
  // The 5 counts the characters without the terminating zero. A malformed string gives a constant
  // with ok unset instead of stopping the build, so its error can be asserted; position 4 is the
  // brace that is never closed.
  constexpr auto plain = analyse<5>("a{}b{");  // malformed: unterminated
  static_assert(!plain.ok && plain.error.kind == fmt::parse::ErrorKind::Unterminated && plain.error.pos == 4);
  using C1 = Compiled<"a{}b{}">;
  // Each placeholder has a piece in front of it, and no empty piece is stored after the last one.
  static_assert(C1::npieces == 2 && C1::nslots == 2 && !C1::a.needs_specs);
  static_assert(C1::pieces.p[0] == str("a") && C1::pieces.p[1] == str("b"));
  using C2 = Compiled<"{}c">;
  // A string that opens with a placeholder gets an empty first piece to keep that pairing.
  static_assert(C2::npieces == 2 && C2::pieces.p[0] == str("") && C2::pieces.p[1] == str("c"));
  using C3 = Compiled<"{{x}}">;
  static_assert(C3::npieces == 1 && C3::nslots == 0 && C3::pieces.p[0] == str("{x}"));
  using C4 = Compiled<"">;
  static_assert(C4::npieces == 0);
  using C5 = Compiled<"{0} {0:?} {0}">;  // two slots: Display and Debug of argument 0
  // A slot is an argument together with the form it is printed in, so the first and third
  // placeholders share slot 0. The positions then run 0, 1, 0 instead of counting up, which is why
  // specs are needed although no placeholder sets a width or flag.
  static_assert(C5::nslots == 2 && C5::a.needs_specs && C5::specs.s[2].position == 0 && C5::specs.s[1].position == 1);
  using C6 = Compiled<"{:?}">;  // a trait alone needs no spec
  static_assert(!C6::a.needs_specs);
  using C7 = Compiled<"{:>+#08.3x}">;
  constexpr fmt::PlaceholderSpec s = C7::specs.s[0];
  // The zero in `08` sets a flag and is not part of the width, and the fill stays a space.
  static_assert(s.align == fmt::RawAlign::Right && s.width.tag == fmt::CountTag::Literal && s.width.value == 8 &&
                s.precision.value == 3 && s.fill == U' ' &&
                s.flags == ((1u << fmt::SignPlus) | (1u << fmt::Alternate) | (1u << fmt::SignAwareZeroPad)));
  using C8 = Compiled<"{:.*} {:1$}">;  // precision from argument 0, value 1; width from 1, value 2
  // The slots are two values and two counts; argument 1 takes one of each. max_arg is one past the
  // highest index used, which is 2.
  static_assert(C8::nslots == 4 && C8::a.max_arg == 3);
  static_assert(C8::specs.s[0].precision.tag == fmt::CountTag::FromArgument && C8::specs.s[0].position == 1);
  using C9 = Compiled<"{:é>4}">;
  static_assert(C9::specs.s[0].fill == U'é');
}

// The run-time side of the same parser: every malformed string is an error
// value with the offset where it was found.
VESK_TEST(parser_errors) {
  using E = fmt::parse::ErrorKind;
  struct Case {
    str text;
    E kind;
    usize pos;
  };
  // An unterminated placeholder is reported at its opening brace, not at the end of the text. The
  // other kinds point to where the offending part starts or where something is missing: `{:.}`
  // gives 3, just after the dot. The twenty nines exceed the largest 64-bit value.
  const Case cases[] = {
      {"}", E::UnmatchedClose, 0},        {"a}b", E::UnmatchedClose, 1},
      {"{", E::Unterminated, 0},          {"ab{:", E::Unterminated, 2},
      {"{0", E::Unterminated, 0},         {"{:>5", E::Unterminated, 0},
      {"{:q}", E::UnknownTrait, 2},       {"{:xx}", E::UnknownTrait, 2},
      {"{name}", E::NamedArgument, 1},    {"{:w$}", E::NamedArgument, 2},
      {"{:.}", E::MissingPrecision, 3},   {"{ }", E::ExpectedClose, 1},
      {"{:?x}", E::ExpectedClose, 3},     {"{:99999999999999999999}", E::CountTooLarge, 2},
      {"{:5.x}", E::MissingPrecision, 4},
  };
  for (const Case& c : cases) {
    fmt::parse::Parser p(c.text.data(), c.text.len());
    fmt::parse::Event ev{};
    fmt::parse::Error err{};
    bool ok = true;
    // The guard stops a parser that makes no progress from hanging the test. Both reaching End and
    // running out of rounds leave ok true, which then fails the check below.
    for (int guard = 0; ok && guard < 100; ++guard) {
      ok = p.next(ev, err);
      if (ok && ev.kind == fmt::parse::Event::Kind::End) break;
    }
    CHECK(!ok);
    CHECK(err.kind == c.kind);
    CHECK_EQ(err.pos, c.pos);
  }
  FixedSink sink;
  CHECK(VESK_WRITE(sink, "{}", fmt::parse::Error{E::UnmatchedClose, 3}).is_ok());
  CHECK_EQ(sink.text(), str("invalid format string: unmatched `}` found at byte 3"));
}

VESK_TEST(panic_macros) {
  struct Case {
    int which;
    str message;
  };
  const Case cases[] = {
      {0, "panicked at 'explicit panic'"},
      {1, "panicked at 'boom 42'"},
      {2, "panicked at 'assertion failed: 1 + 1 == 3'"},
      {3, "panicked at 'assertion failed: `(left == right)`\n  left: `1`,\n right: `2`'"},
      {4, "panicked at 'assertion failed: `(left == right)`\n  left: `1`,\n right: `2`: m 5'"},
      {5, "panicked at 'assertion failed: `(left != right)`\n  left: `3`,\n right: `3`'"},
      {6, "panicked at 'internal error: entered unreachable code'"},
      {7, "panicked at 'internal error: entered unreachable code: x=9'"},
      {8, "panicked at 'custom 7'"},
  };
  for (const Case& c : cases) {
    // A panic aborts the process, so every case needs a child of its own.
    const auto& o = vesk_test::forked([&] {
      int one = 1;
      switch (c.which) {
        // The cases without a break rely on their macro not returning; otherwise control would run
        // on into the next case.
        case 0: VESK_PANIC();
        case 1: VESK_PANIC("boom {}", 42);
        case 2: VESK_ASSERT(1 + 1 == 3);
        case 3: VESK_ASSERT_EQ(one, 2); break;
        case 4: VESK_ASSERT_EQ(one, 2, "m {}", 5); break;
        case 5: VESK_ASSERT_NE(3, 3); break;
        case 6: VESK_UNREACHABLE();
        case 7: VESK_UNREACHABLE("x={}", 9);
        case 8: VESK_ASSERT(one == 2, "custom {}", 7); break;
      }
    });
    CHECK(o.aborted());
    // The message is only part of the output, which also names the source file, so a search is
    // used instead of a comparison.
    CHECK(contains(o.stderr_text(), c.message));
    CHECK(contains(o.stderr_text(), "fmt_test.cpp:"));
  }
  // Assertions that hold must return normally, so these can run in the test process itself.
  VESK_ASSERT(true);
  VESK_ASSERT_EQ(1, 1);
  VESK_ASSERT_NE(1, 2, "never {}", 1);
}
