// The engine driven with hand-built records: the write loop, padding,
// integer forms and the builders, independent of the format-string front end.
#include "harness.hpp"
#include "vesk/core/alloc/layout.hpp"
#include "vesk/core/panicking.hpp"

namespace fmt = vesk::core::fmt;
using fmt::CountSpec;
using fmt::PlaceholderSpec;
using fmt::RawAlign;
using vesk::usize;
using vesk::core::str;
using vesk_test::FixedSink;

namespace {

// Flag enumerators are bit positions rather than masks, so each has to go through this shift
// before it is combined with | into a flags word.
constexpr vesk::u32 bit(fmt::Flag f) { return 1u << f; }

// Editable form of a placeholder: tests set only the fields they need, and get() packs them. The
// defaults stand for a plain placeholder, with space fill, no alignment chosen, no flags, and
// width and precision omitted.
struct Spec {
  char32_t fill = U' ';
  RawAlign align = RawAlign::Unknown;
  vesk::u32 flags = 0;
  CountSpec width = CountSpec::omitted();
  CountSpec precision = CountSpec::omitted();
  // The initializers are positional and run precision first, then width, which differs from the
  // field order above. The trailing 0 selects the argument to format, so each spec made here
  // prints argument 0. That is why the three placeholders in write_loop_counts all show v.
  PlaceholderSpec get() const { return PlaceholderSpec{precision, width, flags, fill, align, 0}; }
};
// Alignment stays Unknown, so the formatted type picks its own side: with w(4), the string "ab"
// gives "ab  " while the integer -5 gives "  -5".
Spec w(usize n) {
  Spec s;
  s.width = CountSpec::literal(n);
  return s;
}

// One value with one spec through fmt::write.
template <template <class> class Trait, class T>
str one(FixedSink& sink, const T& v, const Spec& s) {
  // Tests pass the same sink to many calls, so it has to be emptied first or the result would
  // still hold the earlier text. The returned text should be used before the next call writes to
  // that sink again.
  sink.len = 0;
  // Pieces and placeholders alternate, piece first, so a lone value still needs one piece in front
  // of it. An empty one keeps the output down to the value itself.
  const str pieces[] = {""};
  const fmt::ArgumentV1 args[] = {fmt::argument<Trait>(v)};
  const PlaceholderSpec specs[] = {s.get()};
  CHECK(fmt::write(fmt::dyn_write(sink), fmt::Arguments::new_v1_formatted(pieces, args, specs)).is_ok());
  return sink.text();
}

}  // namespace

VESK_TEST(write_loop_pieces) {
  FixedSink sink;
  // Pieces and arguments interleave as "a" 1 "" 2 "c" 3 "", which gives "a12c3". The fourth piece
  // is the tail after the last argument, so there is one more piece than there are arguments.
  const str pieces[] = {"a", "", "c", ""};
  int x = 1, y = 2, z = 3;
  const fmt::ArgumentV1 args[] = {fmt::argument<fmt::Display>(x), fmt::argument<fmt::Display>(y),
                                  fmt::argument<fmt::Display>(z)};
  CHECK(fmt::write(fmt::dyn_write(sink), fmt::Arguments::new_v1(pieces, args)).is_ok());
  CHECK_EQ(sink.text(), str("a12c3"));
  // as_str() yields a string only when no formatting is needed. Arguments make it none here, while
  // the two cases below, with no pieces and with a single piece, have fixed text.
  CHECK(fmt::Arguments::new_v1(pieces, args).as_str().is_none());
  CHECK_EQ(fmt::Arguments::new_const({}).as_str().unwrap(), str(""));
  const str one[] = {"x"};
  CHECK_EQ(fmt::Arguments::new_const(one).as_str().unwrap(), str("x"));
}

// Counts from arguments; a FromArgument whose argument is not a count is
// treated as omitted; settings never leak into the next placeholder.
VESK_TEST(write_loop_counts) {
  FixedSink sink;
  const str pieces[] = {"[", "][", "][", "]"};
  usize width = 5;
  int v = 7;
  const fmt::ArgumentV1 args[] = {fmt::argument<fmt::Display>(v), fmt::ArgumentV1::from_usize(width)};
  // The literal 0 is only a starting value: the next line replaces it with a width read from
  // argument 1. That argument holds 5, so 7 gets four leading spaces. b stays at the defaults.
  Spec a = w(0), b, c;
  a.width = CountSpec::from_argument(1);
  c.width = CountSpec::from_argument(0);  // not a count
  const PlaceholderSpec specs[] = {a.get(), b.get(), c.get()};
  CHECK(fmt::write(fmt::dyn_write(sink), fmt::Arguments::new_v1_formatted(pieces, args, specs)).is_ok());
  CHECK_EQ(sink.text(), str("[    7][7][7]"));
}

// The first sink error has to end the write at once and come back to the caller. The call counter
// shows this: after "a" fails, neither x nor "b" is attempted.
VESK_TEST(sink_failing_on_first_write) {
  struct Failing {
    int calls = 0;
    fmt::Result write_str(str) {
      ++calls;
      return fmt::error();
    }
  } sink;
  const str pieces[] = {"a", "b"};
  int x = 5;
  const fmt::ArgumentV1 args[] = {fmt::argument<fmt::Display>(x)};
  CHECK(fmt::write(fmt::dyn_write(sink), fmt::Arguments::new_v1(pieces, args)).is_err());
  CHECK_EQ(sink.calls, 1);
  // The sink is reused, so the count starts again. With an empty leading piece and one value,
  // still just one call may reach the sink before the error is returned.
  sink.calls = 0;
  const str empty[] = {""};
  CHECK(fmt::write(fmt::dyn_write(sink), fmt::Arguments::new_v1(empty, args)).is_err());
  CHECK_EQ(sink.calls, 1);
}

VESK_TEST(pad_strings) {
  FixedSink sink;
  struct Case {
    str s;
    Spec spec;
    str out;
  };
  // Precision cuts the text first and width pads what is left, both counted in characters rather
  // than bytes. p0 therefore cuts "abc" to nothing and then pads to three spaces, and p2 keeps
  // "hé", which is two characters but three bytes.
  Spec p0 = w(3), p2, c5 = w(5), c6 = w(6), r4 = w(4), l4 = w(4), star = w(5);
  p0.precision = CountSpec::literal(0);
  p2.precision = CountSpec::literal(2);
  // When the spare columns are odd in number, centering puts the smaller half on the left. "ab" in
  // 5 columns and "abc" in 6 both leave three spare, split as one before and two after.
  c5.align = RawAlign::Center;
  c6.align = RawAlign::Center;
  r4.align = RawAlign::Right;
  // A fill that takes two bytes in UTF-8 checks that padding counts fill characters: "ab" in 5
  // columns needs three of them, which is six bytes.
  star.fill = U'é';
  star.align = RawAlign::Right;
  const Case cases[] = {
      {"abc", p0, "   "}, {"héllo", p2, "hé"}, {"abc", c6, " abc  "}, {"ab", c5, " ab  "},  {"abcdef", w(3), "abcdef"},
      {"ab", r4, "  ab"}, {"ab", l4, "ab  "},  {"ab", star, "éééab"}, {"ab", w(4), "ab  "}, {"ab", Spec{}, "ab"},
  };
  for (const Case& c : cases) CHECK_EQ(one<fmt::Display>(sink, c.s, c.spec), c.out);
  // Bool and unit values are padded as strings are, so they land on the left by default.
  CHECK_EQ(one<fmt::Display>(sink, true, w(6)), str("true  "));
  CHECK_EQ(one<fmt::Debug>(sink, vesk::unit, w(4)), str("()  "));
  // Display of Error honours the spec, since precision 2 cuts its text to "an". Its Debug form
  // ignores width, so the next check expects "Error" with no padding even at width 8.
  CHECK_EQ(one<fmt::Display>(sink, fmt::Error{}, p2), str("an"));
  CHECK_EQ(one<fmt::Debug>(sink, fmt::Error{}, w(8)), str("Error"));
  Spec cp = w(3);
  cp.precision = CountSpec::literal(0);
  CHECK_EQ(one<fmt::Display>(sink, U'λ', w(3)), str("λ  "));
  // Precision applies to a single character too: 0 removes the λ, and the width then supplies
  // three spaces.
  CHECK_EQ(one<fmt::Display>(sink, U'λ', cp), str("   "));
  CHECK_EQ(one<fmt::Display>(sink, U'😀', Spec{}), str("😀"));
  // Long texts are counted a word at a time.
  CHECK_EQ(one<fmt::Display>(sink, str("ééééééééééééééééééééé"), w(22)), str("ééééééééééééééééééééé "));
}

VESK_TEST(pad_integral_rules) {
  FixedSink sink;
  struct Case {
    int v;
    Spec spec;
    str out;
  };
  Spec z4 = w(4), l4 = w(4), plus, zl = w(4), c7 = w(7);
  // With this flag the zeros go between the sign and the digits, and the sign counts toward the
  // width: -5 in 4 columns becomes "-005".
  z4.flags = bit(fmt::SignAwareZeroPad);
  l4.align = RawAlign::Left;
  // The plus sign is given to zero as well as to positive values, hence "+0".
  plus.flags = bit(fmt::SignPlus);
  zl.flags = bit(fmt::SignAwareZeroPad);
  zl.align = RawAlign::Left;  // the zero flag wins over the alignment
  // "-5" in 7 columns leaves five spare, split as two before and three after.
  c7.align = RawAlign::Center;
  const Case cases[] = {
      {-5, z4, "-005"}, {-5, w(4), "  -5"},  {-5, l4, "-5  "},       {0, plus, "+0"},
      {5, zl, "0005"},  {-5, c7, "  -5   "}, {12345, w(2), "12345"},
  };
  for (const Case& c : cases) CHECK_EQ(one<fmt::Display>(sink, c.v, c.spec), c.out);
  Spec hz = w(10);
  // The 0x prefix counts toward the width and stays ahead of the zeros: 10 columns less 2 for the
  // prefix and 2 for "ff" leaves six zeros.
  hz.flags = bit(fmt::Alternate) | bit(fmt::SignAwareZeroPad);
  CHECK_EQ(one<fmt::LowerHex>(sink, 255, hz), str("0x000000ff"));
  Spec alt;
  alt.flags = bit(fmt::Alternate);
  CHECK_EQ(one<fmt::Binary>(sink, 5, alt), str("0b101"));
  CHECK_EQ(one<fmt::Octal>(sink, 8, alt), str("0o10"));
  CHECK_EQ(one<fmt::UpperHex>(sink, 255, alt), str("0xFF"));
  CHECK_EQ(one<fmt::Binary>(sink, 0, Spec{}), str("0"));
  // Negative values print as two's complement at the width of their own type, so an i8 gives "ff"
  // and not a sign-extended "ffffffff". By the same rule the i128 below gives 128 binary digits.
  CHECK_EQ(one<fmt::LowerHex>(sink, vesk::i8(-1), Spec{}), str("ff"));
  CHECK_EQ(one<fmt::Binary>(sink, vesk::i128(-1), Spec{}).len(), usize(128));
  Spec dh, dH;
  // These flags switch Debug output of integers to hex without changing the trait used. Alternate
  // still adds the prefix, which stays lowercase even when the digits are uppercase.
  dh.flags = bit(fmt::DebugLowerHex);
  dH.flags = bit(fmt::DebugUpperHex) | bit(fmt::Alternate);
  CHECK_EQ(one<fmt::Debug>(sink, 255, dh), str("ff"));
  CHECK_EQ(one<fmt::Debug>(sink, 255, dH), str("0xFF"));
}

VESK_TEST(decimal_extremes) {
  FixedSink sink;
  const Spec d;
  // The minimum of a signed type has no positive counterpart in that type, so its magnitude, 128
  // here, cannot be had by plain signed negation. The i64 and i128 minimums below check the same
  // edge.
  CHECK_EQ(one<fmt::Display>(sink, vesk::i8(-128), d), str("-128"));
  CHECK_EQ(one<fmt::Display>(sink, vesk::u64(-1), d), str("18446744073709551615"));
  CHECK_EQ(one<fmt::Display>(sink, vesk::i64(INT64_MIN), d), str("-9223372036854775808"));
  CHECK_EQ(one<fmt::Display>(sink, vesk::u128(-1), d), str("340282366920938463463374607431768211455"));
  CHECK_EQ(one<fmt::Display>(sink, vesk::i128(vesk::u128(1) << 127), d),
           str("-170141183460469231731687303715884105728"));
  // 10^19 is the largest power of ten that fits in 64 bits. Its square, 10^38, and the value one
  // below it sit on either side of a change from 38 to 39 digits.
  vesk::u128 e19 = 10000000000000000000ull;
  CHECK_EQ(one<fmt::Display>(sink, e19, d), str("10000000000000000000"));
  CHECK_EQ(one<fmt::Display>(sink, e19 * e19, d), str("100000000000000000000000000000000000000"));
  CHECK_EQ(one<fmt::Display>(sink, e19 * e19 - 1, d), str("99999999999999999999999999999999999999"));
  // Zeros inside the number must survive: the last 19 digits are eighteen zeros and a 7, and
  // dropping any of them would change the value.
  CHECK_EQ(one<fmt::Display>(sink, e19 * 12345 + 7, d), str("123450000000000000000007"));
  // This value and the next lie on either side of a bit-length change, from 84 bits down to 83.
  CHECK_EQ(one<fmt::Display>(sink, vesk::u128(1) << 83, d), str("9671406556917033397649408"));
  CHECK_EQ(one<fmt::Display>(sink, (vesk::u128(1) << 83) - 1, d), str("9671406556917033397649407"));
  CHECK_EQ(one<fmt::Display>(sink, vesk::u128(0), d), str("0"));
}

// Without a precision, trailing zeros are dropped, so 1200 gives "1.2e3". With one, exactly that
// many decimals appear, padded with zeros (1200 at 3 gives "1.200e3") or rounded. The tie 1250 at
// 1 rounds up to "1.3e3". A carry out of the leading digit raises the exponent: 999 at 1 gives
// "1.0e3" and 95 at 0 gives "1e2".
VESK_TEST(exponent_forms) {
  FixedSink sink;
  struct Case {
    vesk::u64 v;
    int precision;  // -1: none
    str out;
  };
  const Case cases[] = {
      {1234, -1, "1.234e3"},
      {1200, -1, "1.2e3"},
      {5, -1, "5e0"},
      {100, 2, "1.00e2"},
      {1250, 1, "1.3e3"},
      {999, 1, "1.0e3"},
      {95, 0, "1e2"},
      {0, -1, "0e0"},
      {10, -1, "1e1"},
      {1200, 3, "1.200e3"},
      {vesk::u64(-1), -1, "1.8446744073709551615e19"},
      {149, 1, "1.5e2"},
      {144, 1, "1.4e2"},
  };
  for (const Case& c : cases) {
    Spec s;
    // The -1 marker must not reach the cast, where it would turn into a huge unsigned precision.
    if (c.precision >= 0) s.precision = CountSpec::literal(usize(c.precision));
    CHECK_EQ(one<fmt::LowerExp>(sink, c.v, s), c.out);
  }
  CHECK_EQ(one<fmt::UpperExp>(sink, 1234, Spec{}), str("1.234E3"));
  CHECK_EQ(one<fmt::LowerExp>(sink, vesk::u128(-1), Spec{}), str("3.40282366920938463463374607431768211455e38"));
  CHECK_EQ(one<fmt::LowerExp>(sink, -1234, Spec{}), str("-1.234e3"));
  // "-1.234e3" is eight characters, so width 9 leaves room for one zero, placed after the sign.
  Spec z = w(9);
  z.flags = bit(fmt::SignAwareZeroPad);
  CHECK_EQ(one<fmt::LowerExp>(sink, -1234, z), str("-01.234e3"));
  // "+1.234e3" is also eight characters. Without the zero flag the spare column becomes a space on
  // the left, as with plain integers.
  Spec plus = w(9);
  plus.flags = bit(fmt::SignPlus);
  CHECK_EQ(one<fmt::LowerExp>(sink, 1234, plus), str(" +1.234e3"));
}

VESK_TEST(pointers) {
  FixedSink sink;
  // Only the address is formatted. The pointer is never dereferenced, so it need not refer to a
  // real object.
  const int* p = reinterpret_cast<const int*>(0x1234);
  CHECK_EQ(one<fmt::Pointer>(sink, p, Spec{}), str("0x1234"));
  CHECK_EQ(one<fmt::Debug>(sink, p, Spec{}), str("0x1234"));
  Spec alt;
  alt.flags = bit(fmt::Alternate);
  // Alternate without a width fills to the full pointer size: the prefix plus 16 digits for a
  // 64-bit address. This expectation therefore depends on the target.
  CHECK_EQ(one<fmt::Pointer>(sink, p, alt), str("0x0000000000001234"));
  Spec altw = w(8);
  altw.flags = bit(fmt::Alternate);
  // An explicit width replaces that full size: 8 columns less the prefix leaves six digits.
  // Without Alternate, as in the next check, the same width pads with spaces ahead of the prefix.
  CHECK_EQ(one<fmt::Pointer>(sink, p, altw), str("0x001234"));
  CHECK_EQ(one<fmt::Pointer>(sink, p, w(8)), str("  0x1234"));
}

// Pre-split text: widths, the zero flag after the sign, and the byte copies.
VESK_TEST(formatted_parts) {
  using vesk::core::num::fmt::Formatted;
  using vesk::core::num::fmt::Part;
  const vesk::u8 mant[] = {'1', '.', '5'};
  // These parts cover the three kinds: bytes copied as they are, a run of zeros, and small decimal
  // numbers. The sign is held apart from them but counts in len(), giving 1 + 3 + 70 + 5 + 1 = 80.
  const Part parts[] = {Part::copy(mant, 3), Part::zero(70), Part::number(12345), Part::number(7)};
  Formatted f{"-", parts};
  CHECK_EQ(f.len(), usize(1 + 3 + 70 + 5 + 1));
  vesk::u8 out[80];
  usize n = 0;
  // A buffer one byte short must be refused, while one of exactly 80 bytes is enough.
  CHECK(!f.write(out, 79, &n));
  CHECK(f.write(out, 80, &n));
  CHECK_EQ(n, usize(80));
  // The sign takes byte 0, "1.5" bytes 1 to 3 and the zeros bytes 4 to 73, so this slice starts on
  // the last zero and runs through both numbers.
  CHECK_EQ(str::from_utf8_unchecked(out + 73, 7), str("0123457"));
  FixedSink sink;
  // A formatter made straight from a sink has no width set, so padding adds nothing and the text
  // must equal the bytes written above.
  fmt::Formatter fm(sink);
  CHECK(fm.pad_formatted_parts(f).is_ok());
  CHECK_EQ(sink.text(), str::from_utf8_unchecked(out, 80));
}

VESK_TEST(debug_builders_compact) {
  FixedSink sink;
  fmt::Formatter f(sink);
  int a = 1, b = 2;
  // All cases share one sink and one formatter, so each run clears the sink before its builder
  // writes.
  auto run = [&](auto body) {
    sink.len = 0;
    CHECK(body().is_ok());
    return sink.text();
  };
  CHECK_EQ(run([&] { return f.debug_struct("Foo").finish(); }), str("Foo"));
  // Without fields the ".." needs its own braces. With fields it follows the last one after a
  // comma, as in the next check.
  CHECK_EQ(run([&] { return f.debug_struct("Foo").finish_non_exhaustive(); }), str("Foo { .. }"));
  CHECK_EQ(run([&] { return f.debug_struct("Foo").field("a", a).finish_non_exhaustive(); }), str("Foo { a: 1, .. }"));
  CHECK_EQ(run([&] { return f.debug_struct("Foo").field("a", a).field("b", b).finish(); }), str("Foo { a: 1, b: 2 }"));
  // An unnamed tuple with one field gets a trailing comma so that it does not read as a
  // parenthesized value. A named one, "T(1)", needs none, and with no fields the parentheses
  // vanish too.
  CHECK_EQ(run([&] { return f.debug_tuple("").field(a).finish(); }), str("(1,)"));
  CHECK_EQ(run([&] { return f.debug_tuple("T").field(a).finish(); }), str("T(1)"));
  CHECK_EQ(run([&] { return f.debug_tuple("T").finish(); }), str("T"));
  CHECK_EQ(run([&] { return f.debug_tuple("").field(a).field(b).finish(); }), str("(1, 2)"));
  CHECK_EQ(run([&] { return f.debug_list().finish(); }), str("[]"));
  CHECK_EQ(run([&] { return f.debug_set().entry(a).entry(b).finish(); }), str("{1, 2}"));
  CHECK_EQ(run([&] { return f.debug_map().finish(); }), str("{}"));
  // entry(k, v) gives the same output as key(k) followed by value(v), and the two styles can be
  // mixed in one map as long as every key gets its value.
  CHECK_EQ(run([&] { return f.debug_map().entry(a, b).key(b).value(a).finish(); }), str("{1: 2, 2: 1}"));
  const int xs[] = {3, 4, 5};
  CHECK_EQ(run([&] { return f.debug_list().entries(xs).finish(); }), str("[3, 4, 5]"));
  auto layout = vesk::core::alloc::Layout::from_size_align_unchecked(16, 8);
  CHECK_EQ(run([&] { return fmt::Debug<vesk::core::alloc::Layout>::fmt(layout, f); }),
           str("Layout { size: 16, align: 8 (1 << 3) }"));
  vesk::core::Location loc("a.cpp", 3, 4);
  CHECK_EQ(run([&] { return fmt::Debug<vesk::core::Location>::fmt(loc, f); }),
           str("Location { file: \"a.cpp\", line: 3, col: 4 }"));
  CHECK_EQ(run([&] { return fmt::Display<vesk::core::Location>::fmt(loc, f); }), str("a.cpp:3:4"));
  const str names[] = {"x", "y"};
  // Names and values are parallel arrays matched by index. Their lengths must agree, otherwise the
  // call panics, as fields_finish_length_mismatch_panics shows.
  const fmt::DynDebug vals[] = {fmt::DynDebug::of(a), fmt::DynDebug::of(b)};
  CHECK_EQ(run([&] { return f.debug_struct_fields_finish("P", names, vals); }), str("P { x: 1, y: 2 }"));
  CHECK_EQ(run([&] { return f.debug_tuple_fields_finish("P", vals); }), str("P(1, 2)"));
}

namespace {
// Nested value for the pretty-printing test: a struct with a plain field and a list, so a builder
// runs inside another builder's field. Types opt in to Debug by having an fmt_debug member.
struct Inner {
  int a;
  fmt::Result fmt_debug(fmt::Formatter& f) const {
    const int xs[] = {1, 2};
    // Wrapping the array in a type with its own fmt_debug lets the whole list be passed as a
    // single field.
    struct List {
      const int* xs;
      fmt::Result fmt_debug(fmt::Formatter& f) const { return f.debug_list().entry(xs[0]).entry(xs[1]).finish(); }
    } list{xs};
    return f.debug_struct("Inner").field("a", a).field("l", list).finish();
  }
};
// Holds the same Inner twice, once as a direct tuple field and once as a map value, so its
// indentation is checked both at the start of a line and after a key.
struct Outer {
  Inner in;
  fmt::Result fmt_debug(fmt::Formatter& f) const {
    int k = 7;
    struct Map {
      int k;
      Inner v;
      fmt::Result fmt_debug(fmt::Formatter& f) const { return f.debug_map().entry(k, v).finish(); }
    } map{k, in};
    return f.debug_tuple("Outer").field(in).field(map).finish();
  }
};
}  // namespace

VESK_TEST(debug_builders_pretty) {
  FixedSink sink;
  Spec alt;
  alt.flags = bit(fmt::Alternate);
  const int xs[] = {1, 2};
  struct L {
    const int* xs;
    usize n;
    fmt::Result fmt_debug(fmt::Formatter& f) const {
      // The builder is kept in a variable because the number of entries varies. The loop can
      // ignore what entry() returns, since a write error is remembered and comes out of finish().
      auto b = f.debug_list();
      for (usize i = 0; i < n; ++i) b.entry(xs[i]);
      return b.finish();
    }
  };
  CHECK_EQ(one<fmt::Debug>(sink, L{xs, 2}, alt), str("[\n    1,\n    2,\n]"));
  // An empty list stays on one line even in pretty mode, since line breaks come only with entries.
  CHECK_EQ(one<fmt::Debug>(sink, L{xs, 0}, alt), str("[]"));
  // Each open builder adds four spaces to every line written inside it. The map value starts on
  // its key's line, after "7: ", yet its fields still sit one level deeper than the key.
  CHECK_EQ(one<fmt::Debug>(sink, Outer{Inner{5}}, alt), str("Outer(\n"
                                                            "    Inner {\n"
                                                            "        a: 5,\n"
                                                            "        l: [\n"
                                                            "            1,\n"
                                                            "            2,\n"
                                                            "        ],\n"
                                                            "    },\n"
                                                            "    {\n"
                                                            "        7: Inner {\n"
                                                            "            a: 5,\n"
                                                            "            l: [\n"
                                                            "                1,\n"
                                                            "                2,\n"
                                                            "            ],\n"
                                                            "        },\n"
                                                            "    },\n"
                                                            ")"));
  CHECK_EQ(one<fmt::Debug>(sink, Outer{Inner{5}}, Spec{}),
           str("Outer(Inner { a: 5, l: [1, 2] }, {7: Inner { a: 5, l: [1, 2] }})"));
  struct NonEx {
    fmt::Result fmt_debug(fmt::Formatter& f) const { return f.debug_struct("N").field("a", 1).finish_non_exhaustive(); }
  };
  // The ".." gets a line of its own but no trailing comma, unlike a real field.
  CHECK_EQ(one<fmt::Debug>(sink, NonEx{}, alt), str("N {\n    a: 1,\n    ..\n}"));
  struct Tup1 {
    fmt::Result fmt_debug(fmt::Formatter& f) const { return f.debug_tuple("").field(1).finish(); }
  };
  // In pretty mode each field already ends in a comma, so the one-field unnamed tuple must not get
  // a second one.
  CHECK_EQ(one<fmt::Debug>(sink, Tup1{}, alt), str("(\n    1,\n)"));
  // Settings reach the fields: hex Debug of the values inside.
  Spec hex;
  hex.flags = bit(fmt::DebugLowerHex);
  CHECK_EQ(one<fmt::Debug>(sink, Inner{255}, hex), str("Inner { a: ff, l: [1, 2] }"));
}

VESK_TEST(debug_map_misuse_panics) {
  struct Case {
    int which;
    const char* message;
  };
  const Case cases[] = {
      {0, "attempted to format a map value before its key"},
      {1, "attempted to begin a new map entry without completing the previous one"},
      {2, "attempted to finish a map with a partial entry"},
  };
  for (const Case& c : cases) {
    // A panic ends the process, so each misuse runs in a forked child, and the parent checks how
    // it ended and what it wrote to stderr.
    const auto& o = vesk_test::forked([&] {
      FixedSink sink;
      fmt::Formatter f(sink);
      auto m = f.debug_map();
      if (c.which == 0) m.value(1);
      if (c.which == 1) m.key(1).key(2);
      if (c.which == 2) (void)m.key(1).finish();
    });
    CHECK(o.aborted());
    str text = o.stderr_text();
    bool found = false;
    usize n = __builtin_strlen(c.message);
    // Written as i + n <= len because the lengths are unsigned: len - n would wrap to a huge bound
    // if the text were shorter than the message.
    for (usize i = 0; i + n <= text.len(); ++i)
      if (__builtin_memcmp(text.data() + i, c.message, n) == 0) found = true;
    CHECK(found);
  }
  // After a failed write the checks are skipped.
  struct Failing {
    fmt::Result write_str(str) { return fmt::error(); }
  } bad;
  fmt::Formatter f(bad);
  auto m = f.debug_map();
  // This chain breaks all three rules tested above, but the opening brace has already failed to
  // write, so the calls must pass through quietly and finish() must return the error.
  CHECK(m.value(1).key(1).key(2).finish().is_err());
}

VESK_TEST(fields_finish_length_mismatch_panics) {
  const auto& o = vesk_test::forked([] {
    FixedSink sink;
    fmt::Formatter f(sink);
    // Two names against one value: the panic text reports the name count on the left and the value
    // count on the right.
    const str names[] = {"a", "b"};
    int x = 1;
    const fmt::DynDebug vals[] = {fmt::DynDebug::of(x)};
    (void)f.debug_struct_fields_finish("S", names, vals);
  });
  CHECK(o.aborted());
  str text = o.stderr_text();
  const char* want = "assertion failed: `(left == right)`\n  left: `2`,\n right: `1`";
  bool found = false;
  usize n = __builtin_strlen(want);
  for (usize i = 0; i + n <= text.len(); ++i)
    if (__builtin_memcmp(text.data() + i, want, n) == 0) found = true;
  CHECK(found);
}

// The formatter's view of a spec, as a routine sees it.
VESK_TEST(formatter_queries) {
  // Prints the settings it was given as "align width precision bits", so a test can compare what
  // the formatter reports as plain text.
  struct Probe {
    fmt::Result fmt_display(fmt::Formatter& f) const {
      vesk::core::Option<fmt::Alignment> a = f.align();
      const str pieces[] = {"", " ", " ", " ", ""};
      // 99 stands for an omitted count; the specs below never use it as a real value.
      usize w = f.width().unwrap_or(99), p = f.precision().unwrap_or(99);
      bool flags[] = {f.sign_plus(), f.sign_minus(), f.alternate(), f.sign_aware_zero_pad()};
      // Packs the answers as sign_plus 1, sign_minus 2, alternate 4 and zero pad 8, so SignMinus
      // with Alternate reads as 6.
      int bits = flags[0] | flags[1] << 1 | flags[2] << 2 | flags[3] << 3;
      // With no alignment set, the empty first piece is passed instead, which is why the default
      // spec's output starts with a space.
      const fmt::ArgumentV1 args[] = {
          a.is_some() ? fmt::argument<fmt::Debug>(a.unwrap_unchecked()) : fmt::argument<fmt::Display>(pieces[0]),
          fmt::argument<fmt::Display>(w), fmt::argument<fmt::Display>(p), fmt::argument<fmt::Display>(bits)};
      // The nested write uses plain placeholders, so the outer width 4, precision 2 and centering
      // do not affect the numbers printed here.
      return f.write_fmt(fmt::Arguments::new_v1(pieces, args));
    }
  };
  FixedSink sink;
  Spec s = w(4);
  s.align = RawAlign::Center;
  s.precision = CountSpec::literal(2);
  s.flags = bit(fmt::SignMinus) | bit(fmt::Alternate);
  CHECK_EQ(one<fmt::Display>(sink, Probe{}, s), str("Center 4 2 6"));
  CHECK_EQ(one<fmt::Display>(sink, Probe{}, Spec{}), str(" 99 99 0"));
  s.align = RawAlign::Left;
  CHECK_EQ(one<fmt::Display>(sink, Probe{}, s), str("Left 4 2 6"));
}

VESK_TEST(radix_digit_out_of_range_panics) {
  CHECK_EQ(fmt::radix_digit(16, true, 11), vesk::u8('B'));
  CHECK_EQ(fmt::radix_digit(2, false, 1), vesk::u8('1'));
  // 16 is the first value with no digit in base 16. The panic message names the inclusive range,
  // up to base minus one.
  const auto& o = vesk_test::forked([] { (void)fmt::radix_digit(16, false, 16); });
  CHECK(o.aborted());
  str text = o.stderr_text();
  str want = "number not in the range 0..=15: 16";
  bool found = false;
  for (usize i = 0; i + want.len() <= text.len(); ++i)
    if (__builtin_memcmp(text.data() + i, want.data(), want.len()) == 0) found = true;
  CHECK(found);
}

VESK_TEST(panic_info_debug) {
  const str pieces[] = {"boom"};
  fmt::Arguments msg = fmt::Arguments::new_const(pieces);
  vesk::core::Location loc("a.cpp", 1, 2);
  // The message and location are passed by address, so both are kept in named locals that live
  // until the formatting is done.
  vesk::core::PanicInfo info(&msg, &loc, true);
  FixedSink sink;
  fmt::Formatter f(sink);
  CHECK(fmt::Debug<vesk::core::PanicInfo>::fmt(info, f).is_ok());
  // The message appears as its bare text inside Some(...), without quotes, while the file name is
  // quoted as a Debug string.
  CHECK_EQ(sink.text(), str("PanicInfo { payload: Any { .. }, message: Some(boom), location: Location { file: "
                            "\"a.cpp\", line: 1, col: 2 }, can_unwind: true }"));
  sink.len = 0;
  // A null message pointer is allowed and prints as None; the other fields are printed as before.
  vesk::core::PanicInfo none(nullptr, &loc, false);
  CHECK(fmt::Debug<vesk::core::PanicInfo>::fmt(none, f).is_ok());
  CHECK_EQ(sink.text(), str("PanicInfo { payload: Any { .. }, message: None, location: Location { file: \"a.cpp\", "
                            "line: 1, col: 2 }, can_unwind: false }"));
}
