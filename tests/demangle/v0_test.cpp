// The current form ("_R" ...): paths, types, constants, binders, dyn traits,
// back-references, Punycode, and the marker texts of the limits.
#include "support.hpp"

using demangle_test::Case;
using demangle_test::s;
namespace dm = vesk::demangle;
using vesk::usize;
using vesk::core::str;

VESK_TEST(paths) {
  static const Case cases[] = {
      // The root's disambiguator is shown (hex) only in the normal form.
      {"_RNvC6_123foo3bar", "123foo[0]::bar", "123foo::bar"},
      {"_RNvCs1a_3foo3bar", "foo[4a]::bar", "foo::bar"},
      {"RNvC1a1f", "a[0]::f", "a::f"},
      {"__RNvC1a1f", "a[0]::f", "a::f"},
      {"_RC1a", "a[0]", "a"},
      // Upper-case namespaces: closure, shim, anything else by letter.
      {"_RNCNvC4test4main0", "test[0]::main::{closure#0}", "test::main::{closure#0}"},
      {"_RNCNvC4test4mains_0", "test[0]::main::{closure#1}", "test::main::{closure#1}"},
      {"_RNSNvC1a1f6vtable", "a[0]::f::{shim:vtable#0}", "a::f::{shim:vtable#0}"},
      {"_RNXNvC1a1fs0_0", "a[0]::f::{X#2}", "a::f::{X#2}"},
      // A lower-case namespace with an empty name prints nothing.
      {"_RNvNvC1a1f0", "a[0]::f", "a::f"},
      // Impl paths: the impl's own path is not printed.
      {"_RNvMNvC1a3fooNtB4_3Bar3new", "<a[0]::Bar>::new", "<a::Bar>::new"},
      {"_RNvXs_NvC1a3fooNtB6_3BarNtC1b5Trait3new", "<a[0]::Bar as b[0]::Trait>::new", "<a::Bar as b::Trait>::new"},
      {"_RNvYNtC1a3BarNtC1b5Trait3new", "<a[0]::Bar as b[0]::Trait>::new", "<a::Bar as b::Trait>::new"},
      // Generic arguments: "::" only in value position.
      {"_RINvNtC3std3mem8align_ofjE", "std[0]::mem::align_of::<usize>", "std::mem::align_of::<usize>"},
      {"_RNvINtC1a3VecmE3new", "a[0]::Vec::<u32>::new", "a::Vec::<u32>::new"},
      {"_RINvC1a1fINtB2_1SmEE", "a[0]::f::<a[0]::S<u32>>", "a::f::<a::S<u32>>"},
      {"_RINvC1a1fE", "a[0]::f::<>", "a::f::<>"},
      // The instantiating unit's path is checked but not printed.
      {"_RNvC1a1fC1b", "a[0]::f", "a::f"},
      {"_RNvC1a1fNvC1b1g", "a[0]::f", "a::f"},
      // An identifier's '_' separator is optional and only one is eaten.
      {"_RNvC1a2__x", "a[0]::_x", "a::_x"},
      {"_RNvC1a0", "a[0]", "a"},
  };
  CHECK_CASES(cases);
}

VESK_TEST(types) {
  static const Case cases[] = {
      {"_RINvC1a1fabcdefhijlmnopstuvxyzE",
       "a[0]::f::<i8, bool, char, f64, str, f32, u8, isize, usize, i32, u32, i128, u128, _, i16, u16, (), ..., i64, "
       "u64, !>",
       "a::f::<i8, bool, char, f64, str, f32, u8, isize, usize, i32, u32, i128, u128, _, i16, u16, (), ..., i64, u64, "
       "!>"},
      {"_RINvC1a1fRhQhPhOhE", "a[0]::f::<&u8, &mut u8, *const u8, *mut u8>", "a::f::<&u8, &mut u8, *const u8, *mut u8>"},
      {"_RINvC1a1fShAhj8_E", "a[0]::f::<[u8], [u8; 8usize]>", "a::f::<[u8], [u8; 8]>"},
      {"_RINvC1a1fTETmETmhEE", "a[0]::f::<(), (u32,), (u32, u8)>", "a::f::<(), (u32,), (u32, u8)>"},
      {"_RINvC1a1fRL_hE", "a[0]::f::<&u8>", "a::f::<&u8>"},
      // Function types: binder, unsafe, ABI ('_' shown as '-'), unit return.
      {"_RINvC1a1fFEuE", "a[0]::f::<fn()>", "a::f::<fn()>"},
      {"_RINvC1a1fFhmEbE", "a[0]::f::<fn(u8, u32) -> bool>", "a::f::<fn(u8, u32) -> bool>"},
      {"_RINvC1a1fFUKCEuE", "a[0]::f::<unsafe extern \"C\" fn()>", "a::f::<unsafe extern \"C\" fn()>"},
      {"_RINvC1a1fFK11C_cmse_callEuE", "a[0]::f::<extern \"C-cmse-call\" fn()>",
       "a::f::<extern \"C-cmse-call\" fn()>"},
      {"_RINvC1a1fFG_RL0_hEuE", "a[0]::f::<for<'a> fn(&'a u8)>", "a::f::<for<'a> fn(&'a u8)>"},
      {"_RINvC1a1fFG0_RL1_hRL0_hEuE", "a[0]::f::<for<'a, 'b> fn(&'a u8, &'b u8)>",
       "a::f::<for<'a, 'b> fn(&'a u8, &'b u8)>"},
      // dyn: traits, associated-type bindings, the object lifetime.
      {"_RINvC1a1fDNtC1b1TEL_E", "a[0]::f::<dyn b[0]::T>", "a::f::<dyn b::T>"},
      {"_RINvC1a1fDNtC1b1TNtC1c1UEL_E", "a[0]::f::<dyn b[0]::T + c[0]::U>", "a::f::<dyn b::T + c::U>"},
      {"_RINvC1a1fDINtC1b1TmEp4Itemhp1BmEL_E", "a[0]::f::<dyn b[0]::T<u32, Item = u8, B = u32>>",
       "a::f::<dyn b::T<u32, Item = u8, B = u32>>"},
      {"_RINvC1a1fDNtC1b1Tp4ItemhEL_E", "a[0]::f::<dyn b[0]::T<Item = u8>>", "a::f::<dyn b::T<Item = u8>>"},
      {"_RINvC1a1fDG_NtC1b1TEL_E", "a[0]::f::<dyn for<'a> b[0]::T>", "a::f::<dyn for<'a> b::T>"},
      {"_RINvC1a1fFG_DNtC1b1TEL0_EuE", "a[0]::f::<for<'a> fn(dyn b[0]::T + 'a)>", "a::f::<for<'a> fn(dyn b::T + 'a)>"},
      // A back-reference to an 'I' trait path keeps its brackets open.
      {"_RINvC1a1fINtC1b1TmEDB7_p1XhEL_E", "a[0]::f::<b[0]::T<u32>, dyn b[0]::T<u32, X = u8>>",
       "a::f::<b::T<u32>, dyn b::T<u32, X = u8>>"},
      // Generic lifetimes.
      {"_RINvC1a1fL_E", "a[0]::f::<'_>", "a::f::<'_>"},
      {"_RINvC1a1fFG_RL0_INtC1b1SL0_EEuE", "a[0]::f::<for<'a> fn(&'a b[0]::S<'a>)>",
       "a::f::<for<'a> fn(&'a b::S<'a>)>"},
  };
  CHECK_CASES(cases);
}

// Bound lifetimes are named 'a to 'z by depth, then '_26, '_27, ...
VESK_TEST(lifetime_names) {
  // for<27 lifetimes> fn(&'<first> u8, &'<last> u8)
  const vesk::alloc::String sym = VESK_FORMAT("_RINvC1a1fFGp_RLq_hRL0_hEuE");
  const vesk::alloc::String out = demangle_test::alternate(sym.as_str());
  vesk::alloc::String want = VESK_FORMAT("a::f::<for<");
  for (usize i = 0; i < 27; ++i) {
    if (i) want.push_str(", ");
    want.push_str(i < 26 ? VESK_FORMAT("'{}", char32_t(U'a' + i)).as_str() : s("'_26"));
  }
  want.push_str("> fn(&'a u8, &'_26 u8)>");
  CHECK(out.as_str() == want.as_str());
}

VESK_TEST(constants) {
  static const Case cases[] = {
      {"_RINvC1a1fKpE", "a[0]::f::<_>", "a::f::<_>"},
      {"_RINvC1a1fKh7b_E", "a[0]::f::<123u8>", "a::f::<123>"},
      {"_RINvC1a1fKj_E", "a[0]::f::<0usize>", "a::f::<0>"},
      {"_RINvC1a1fKy00000000000000000ffffffffffffffff_E", "a[0]::f::<18446744073709551615u64>",
       "a::f::<18446744073709551615>"},
      {"_RINvC1a1fKo10000000000000000_E", "a[0]::f::<0x10000000000000000u128>", "a::f::<0x10000000000000000>"},
      {"_RINvC1a1fKln2a_Ka2_E", "a[0]::f::<-42i32, 2i8>", "a::f::<-42, 2>"},
      {"_RINvC1a1fKb0_Kb1_E", "a[0]::f::<false, true>", "a::f::<false, true>"},
      {"_RINvC1a1fKc61_Kc27_Kc22_Ka_E", "a[0]::f::<'a', '\\'', '\"', 0i8>", "a::f::<'a', '\\'', '\"', 0>"},
      {"_RINvC1a1fKc2603_Kca_E", "a[0]::f::<'\xe2\x98\x83', '\\n'>", "a::f::<'\xe2\x98\x83', '\\n'>"},
      // String constants: "*" outside an expression, the bare literal behind R.
      {"_RINvC1a1fKe616263_E", "a[0]::f::<{*\"abc\"}>", "a::f::<{*\"abc\"}>"},
      {"_RINvC1a1fKRe61220a27_E", "a[0]::f::<\"a\\\"\\n'\">", "a::f::<\"a\\\"\\n'\">"},
      {"_RINvC1a1fKRee298830a_E", "a[0]::f::<\"\xe2\x98\x83\\n\">", "a::f::<\"\xe2\x98\x83\\n\">"},
      {"_RINvC1a1fKRe_E", "a[0]::f::<\"\">", "a::f::<\"\">"},
      {"_RINvC1a1fKRh1_KQh1_E", "a[0]::f::<{&1u8}, {&mut 1u8}>", "a::f::<{&1}, {&mut 1}>"},
      {"_RINvC1a1fKAh1_h2_EKAEE", "a[0]::f::<{[1u8, 2u8]}, {[]}>", "a::f::<{[1, 2]}, {[]}>"},
      {"_RINvC1a1fKTh1_EKTh1_b1_EKTEE", "a[0]::f::<{(1u8,)}, {(1u8, true)}, {()}>",
       "a::f::<{(1,)}, {(1, true)}, {()}>"},
      {"_RINvC1a1fKVNtC1b1SUE", "a[0]::f::<{b[0]::S}>", "a::f::<{b::S}>"},
      {"_RINvC1a1fKVNtC1b1STh1_b0_EE", "a[0]::f::<{b[0]::S(1u8, false)}>", "a::f::<{b::S(1, false)}>"},
      {"_RINvC1a1fKVNtC1b1SS1xh1_s_1yb1_EE", "a[0]::f::<{b[0]::S { x: 1u8, y: true }}>",
       "a::f::<{b::S { x: 1, y: true }}>"},
      // Paths inside constant values are in value position.
      {"_RINvC1a1fKVINtC1b1SmEUE", "a[0]::f::<{b[0]::S::<u32>}>", "a::f::<{b::S::<u32>}>"},
      // Nested constants need no braces of their own.
      {"_RINvC1a1fKRAh1_EE", "a[0]::f::<{&[1u8]}>", "a::f::<{&[1]}>"},
      // A constant as an array length sits inside an expression.
      {"_RINvC1a1fAhRh1_E", "a[0]::f::<[u8; &1u8]>", "a::f::<[u8; &1]>"},
  };
  CHECK_CASES(cases);
}

VESK_TEST(backrefs) {
  static const Case cases[] = {
      // "B2_" is position 3: the 'N' of the crate path.
      {"_RNvC1a1fB2_", "a[0]::f", "a::f"},
      {"_RINvC1a1fB2_E", "a[0]::f::<a[0]>", "a::f::<a>"},
      {"_RINvC1a1fTmEB7_E", "a[0]::f::<(u32,), (u32,)>", "a::f::<(u32,), (u32,)>"},
      {"_RINvC1a1fKh1_KB8_E", "a[0]::f::<1u8, 1u8>", "a::f::<1, 1>"},
  };
  CHECK_CASES(cases);
}

// Bad back-references and bad syntax inside a back-reference's target (which
// the recognising pass does not visit) print markers; what came before stays
// and every later element is "?".
VESK_TEST(markers_after_errors) {
  static const Case cases[] = {
      // A reference into the middle of an identifier.
      {"_RINvC1a1fB3_E", "a[0]::f::<{invalid syntax}>", "a::f::<{invalid syntax}>"},
      {"_RINvC1a1fB3_mE", "a[0]::f::<{invalid syntax}>", "a::f::<{invalid syntax}>"},
      // A failure inside an 'N' inner path shows as "::?".
      {"_RINvC1a1fNvB3_1gE", "a[0]::f::<{invalid syntax}::?>", "a::f::<{invalid syntax}::?>"},
      // Lifetimes are only checked while printing.
      {"_RINvC1a1fRL0_hE", "a[0]::f::<&'{invalid syntax} ?>", "a::f::<&'{invalid syntax} ?>"},
  };
  CHECK_CASES(cases);
}

// Symbols that fail the recognising pass print unchanged.
VESK_TEST(refused_symbols_print_unchanged) {
  static const char* const refused[] = {
      "_R", "R", "__R",                     // too short
      "_Rx", "_RNvC1a1f\xc3\xa9",           // not a path tag / not ASCII
      "_RNvC1a1fB9_",                       // back-reference forward
      "_RNvC1a1fBa_",                       //
      "_RINvC1a1fB8_E",                     // to itself
      "_RINvC1a1fKln2a_KaE",                // constant without nibbles
      "_RNvC1a",                            // missing identifier
      "_RNvC1a1fE",                         // suffix not starting with '.'
      "_RNvC1a2f",                          // identifier runs past the end
      "_RNvC1a99999999999999999999999f",    // length overflows
      "_RINvC1a1fKr_E",                     // no such constant tag
      "_RINvC1a1fKb2_E",                    // bool other than 0 and 1
      "_RINvC1a1fKcd800_E",                 // not a scalar value
      "_RINvC1a1fKc110000_E",               //
      "_RINvC1a1fKeff_E",                   // not UTF-8
      "_RINvC1a1fKec0af_E",                 // overlong
      "_RINvC1a1fKe6_E",                    // odd number of nibbles
      "_RINvC1a1fKhA_E",                    // upper-case nibble
      "_RINvC1a1fKVNtC1b1SXE",              // no such variant form
      "_RINvC1a1fDNtC1b1TEE",               // dyn without 'L'
      "_RINvC1a1fFK0_EuE",                  // empty ABI
      "_RINvC1a1fFKu2abEuE",                // Punycode ABI
      "_RN_C1a1f",                          // namespace neither letter case
      "_RNvC1a1fC",                         // broken instantiating path
      "_RINvC1a1fs_E",                      //
      "_RNvCsZZZZZZZZZZZZ_1a1f",            // disambiguator overflows 64 bits
  };
  for (const char* sym : refused) {
    if (demangle_test::normal(s(sym)).as_str() != s(sym)) vesk_test::fail(__FILE__, __LINE__, sym, "changed");
    CHECK(dm::try_demangle(s(sym)).is_err());
  }
}

VESK_TEST(punycode) {
  static const Case cases[] = {
      {"_RNqCs4fqI2P2rA04_11utf8_identsu30____7hkackfecea1cbdathfdh9hlq6y",
       "utf8_idents[317d481089b8c8fe]::\xe1\x83\xa1\xe1\x83\x90\xe1\x83\xad\xe1\x83\x9b\xe1\x83\x94\xe1\x83\x9a\xe1"
       "\x83\x90\xe1\x83\x93_\xe1\x83\x92\xe1\x83\x94\xe1\x83\x9b\xe1\x83\xa0\xe1\x83\x98\xe1\x83\x94\xe1\x83\x9a\xe1"
       "\x83\x98_\xe1\x83\xa1\xe1\x83\x90\xe1\x83\x93\xe1\x83\x98\xe1\x83\x9a\xe1\x83\x98",
       "utf8_idents::\xe1\x83\xa1\xe1\x83\x90\xe1\x83\xad\xe1\x83\x9b\xe1\x83\x94\xe1\x83\x9a\xe1\x83\x90\xe1\x83\x93_"
       "\xe1\x83\x92\xe1\x83\x94\xe1\x83\x9b\xe1\x83\xa0\xe1\x83\x98\xe1\x83\x94\xe1\x83\x9a\xe1\x83\x98_\xe1\x83\xa1"
       "\xe1\x83\x90\xe1\x83\x93\xe1\x83\x98\xe1\x83\x9a\xe1\x83\x98"},
      // "caf" + U+00E9 (Python: 'café'.encode('punycode') == b'caf-dma').
      {"_RNvC1au7caf_dma", "a[0]::caf\xc3\xa9", "a::caf\xc3\xa9"},
      // No '_': everything is the encoded part (U+00FC alone is "tda").
      {"_RNvC1au3tda", "a[0]::\xc3\xbc", "a::\xc3\xbc"},
      // Malformed encodings print raw: a digit out of range, a truncated
      // delta, a code point above U+10FFFF.
      {"_RNvC1au4ab_A", "a[0]::punycode{ab-A}", "a::punycode{ab-A}"},
      {"_RNvC1au2zz", "a[0]::punycode{zz}", "a::punycode{zz}"},
      {"_RNvC1au9_999999999", "a[0]::punycode{999999999}", "a::punycode{999999999}"},
      // An empty encoded part leaves the basic part.
      {"_RNvC1au3ab_", "a[0]::ab", "a::ab"},
  };
  CHECK_CASES(cases);
}

// More than PUNYCODE_BUFFER_CHARS decoded characters print raw.
VESK_TEST(punycode_buffer_limit) {
  for (usize basic : {dm::PUNYCODE_BUFFER_CHARS - 1, dm::PUNYCODE_BUFFER_CHARS}) {
    // `basic` times 'a', then U+00E9 appended: "-" + "<delta for é at the end>".
    vesk::alloc::String ascii;
    for (usize i = 0; i < basic; ++i) ascii.push('a');
    // The delta of U+00E9 inserted at position `basic` with `basic` basic
    // code points: (0xE9 - 0x80) * (basic + 1) + basic.
    const usize delta = (0xE9 - 0x80) * (basic + 1) + basic;
    // Encode delta with the first-round bias 72 (generalised variable-length integer).
    vesk::alloc::String digits;
    usize q = delta;
    for (usize k = 36;; k += 36) {
      const usize t = k <= 72 ? 1 : (k >= 72 + 26 ? 26 : k - 72);
      auto digit = [](usize d) { return char32_t(d < 26 ? U'a' + d : U'0' + (d - 26)); };
      if (q < t) {
        digits.push(digit(q));
        break;
      }
      digits.push(digit(t + (q - t) % (36 - t)));
      q = (q - t) / (36 - t);
    }
    const vesk::alloc::String sym =
        VESK_FORMAT("_RNvC1au{}{}_{}", ascii.len() + 1 + digits.len(), ascii.as_str(), digits.as_str());
    const vesk::alloc::String out = demangle_test::alternate(sym.as_str());
    const vesk::alloc::String want = basic < dm::PUNYCODE_BUFFER_CHARS
                                         ? VESK_FORMAT("a::{}\u00e9", ascii.as_str())
                                         : VESK_FORMAT("a::punycode{{{}-{}}}", ascii.as_str(), digits.as_str());
    if (out.as_str() != want.as_str()) demangle_test::report(__FILE__, __LINE__, sym.as_str().data(), "alt", out.as_str());
  }
}

namespace {

// Base-62 text of a back-reference to `pos`: "B" + (pos - 1) + "_", or "B_".
vesk::alloc::String backref(usize pos) {
  if (pos == 0) return VESK_FORMAT("B_");
  usize v = pos - 1;
  char buf[16];
  usize i = sizeof buf;
  do {
    const usize d = v % 62;
    buf[--i] = char(d < 10 ? '0' + d : d < 36 ? 'a' + (d - 10) : 'A' + (d - 36));
    v /= 62;
  } while (v);
  vesk::alloc::String out = VESK_FORMAT("B");
  out.push_str(str::from_utf8_unchecked(buf + i, sizeof buf - i));
  out.push('_');
  return out;
}

// "_RINvC1a1f" + k times "R" + "h" + "E": &&...&u8 nested k deep.
vesk::alloc::String nested_refs(usize k) {
  vesk::alloc::String sym = VESK_FORMAT("_RINvC1a1f");
  for (usize i = 0; i < k; ++i) sym.push('R');
  sym.push_str("hE");
  return sym;
}

}  // namespace

VESK_TEST(backref_encoding) {
  // Positions count from after the prefix, in every prefix form.
  static const Case cases[] = {
      {"_RNvC1a1fB_", "a[0]::f", "a::f"},  // the instantiating path may refer back
      {"RINvC1a1fB2_E", "a[0]::f::<a[0]>", "a::f::<a>"},
      {"__RINvC1a1fB2_E", "a[0]::f::<a[0]>", "a::f::<a>"},
  };
  CHECK_CASES(cases);
  CHECK(backref(0).as_str() == s("B_"));
  CHECK(backref(1).as_str() == s("B0_"));
  CHECK(backref(63).as_str() == s("B10_"));
}

// Without back-references the recognising pass sees the whole nesting: up to
// the limit the symbol prints, one level more and it is refused.
VESK_TEST(depth_limit_without_backrefs) {
  const vesk::alloc::String ok = nested_refs(499);
  vesk::alloc::String want = VESK_FORMAT("a::f::<");
  for (usize i = 0; i < 499; ++i) want.push('&');
  want.push_str("u8>");
  CHECK(demangle_test::alternate(ok.as_str()).as_str() == want.as_str());

  const vesk::alloc::String deep = nested_refs(500);
  CHECK(dm::try_demangle(deep.as_str()).is_err());
  CHECK(demangle_test::normal(deep.as_str()).as_str() == deep.as_str());
}

// A back-reference into text the recognising pass took as an identifier
// reaches nesting it never saw: printing stops at the limit with the marker.
static vesk::alloc::String hidden_nesting(usize n) {
  vesk::alloc::String sym = VESK_FORMAT("_RIC{}", n);
  const usize first_r = sym.len() - 2;  // positions count from after "_R"
  for (usize i = 0; i < n; ++i) sym.push('R');
  sym.push_str(backref(first_r).as_str());
  sym.push('E');
  return sym;
}

VESK_TEST(depth_limit_through_backrefs) {
  const vesk::alloc::String sym = hidden_nesting(1000);
  vesk::alloc::String want;
  for (usize i = 0; i < 1000; ++i) want.push('R');
  want.push_str("::<");
  // The 'I' path is level 1, the type that is a back-reference level 2, the
  // back-reference itself level 3: 497 references print before the next one
  // passes the limit.
  for (usize i = 0; i < 497; ++i) want.push('&');
  want.push_str("{recursion limit reached}>");
  CHECK(demangle_test::alternate(sym.as_str()).as_str() == want.as_str());
  CHECK(dm::try_demangle(sym.as_str()).is_ok());
}

// Each generic argument is a pair of back-references to the one before, so
// the text doubles per argument; printing stops as soon as the limit is hit.
VESK_TEST(size_limit_through_backrefs) {
  vesk::alloc::String sym = VESK_FORMAT("_RINvC1a1f");
  usize prev = sym.len() - 2;
  sym.push_str("TmmE");
  for (int level = 0; level < 40; ++level) {
    const usize here = sym.len() - 2;
    const vesk::alloc::String b = backref(prev);
    sym.push('T');
    sym.push_str(b.as_str());
    sym.push_str(b.as_str());
    sym.push('E');
    prev = here;
  }
  sym.push_str("E.cold");
  const vesk::alloc::String out = demangle_test::alternate(sym.as_str());
  const str marker = "{size limit reached}.cold";
  CHECK(out.len() <= dm::OUTPUT_LIMIT + marker.len());
  CHECK(out.len() > dm::OUTPUT_LIMIT - 64);
  CHECK(out.as_str().ends_with(marker));
  CHECK(out.as_str().starts_with("a::f::<(u32, u32), ((u32, u32), (u32, u32)), "));
}

// The deepest printing the limit allows fits in a small thread stack: each
// nesting kind is hidden in an identifier and reached by a back-reference,
// on a thread with 256 KiB of stack.
#include <pthread.h>

namespace {

// "_RIC<len><body>" + "K"? + back-reference to the body + "E".
vesk::alloc::String hidden(str body, bool as_const) {
  vesk::alloc::String sym = VESK_FORMAT("_RIC{}", body.len());
  const usize start = sym.len() - 2;
  sym.push_str(body);
  if (as_const) sym.push('K');
  sym.push_str(backref(start).as_str());
  sym.push('E');
  return sym;
}

struct DeepCase {
  vesk::alloc::String sym;
  bool marker = false;
};

void* run_deep(void* p) {
  DeepCase& c = *static_cast<DeepCase*>(p);
  c.marker = demangle_test::normal(c.sym.as_str()).as_str().contains("{recursion limit reached}");
  return nullptr;
}

}  // namespace

VESK_TEST(deepest_printing_fits_small_stack) {
  vesk::alloc::String refs, paths, consts, dyns;
  for (usize i = 0; i < 600; ++i) refs.push('R');
  refs.push('h');
  for (usize i = 0; i < 600; ++i) paths.push_str("Nv");
  paths.push_str("C1a");
  for (usize i = 0; i < 600; ++i) paths.push_str("1b");
  for (usize i = 0; i < 600; ++i) consts.push('R');
  consts.push_str("h0_");
  // dyn a<dyn a<... ()>>: "D" "I" path {argument} "E" (arguments) "E" (traits) "L_".
  for (usize i = 0; i < 600; ++i) dyns.push_str("DIC1a");
  dyns.push('u');
  for (usize i = 0; i < 600; ++i) dyns.push_str("EEL_");
  DeepCase cases[] = {{hidden(refs.as_str(), false)},
                      {hidden(paths.as_str(), false)},
                      {hidden(consts.as_str(), true)},
                      {hidden(dyns.as_str(), false)}};
  for (DeepCase& c : cases) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t t;
    CHECK(pthread_create(&t, &attr, run_deep, &c) == 0);
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    CHECK(c.marker);
  }
}
