// The legacy form ("_ZN" ... "E"): recognition, element printing with its
// escapes, the hash that the alternate form hides, and the suffix rules.
#include "support.hpp"

using demangle_test::Case;
using demangle_test::s;
namespace dm = vesk::demangle;

VESK_TEST(hash_shown_only_in_normal_form) {
  static const Case cases[] = {
      {"_ZN1a1b17h0123456789abcdefE", "a::b::h0123456789abcdef", "a::b"},
      {"_ZN4test1a2bcE", "test::a::bc", "test::a::bc"},
      // Either case of hex digits, any number of them; only the last element.
      {"_ZN3foo5h05AfE", "foo::h05Af", "foo"},
      {"_ZN3foo1hE", "foo::h", "foo"},
      {"_ZN5h05af3fooE", "h05af::foo", "h05af::foo"},
      {"_ZN3foo5h05agE", "foo::h05ag", "foo::h05ag"},
      {"_ZN17h0123456789abcdefE", "h0123456789abcdef", ""},
      // The three prefixes.
      {"ZN1a1bE", "a::b", "a::b"},
      {"__ZN1a1bE", "a::b", "a::b"},
      {"_ZN0E", "", ""},
  };
  CHECK_CASES(cases);
}

VESK_TEST(escapes_and_dots) {
  static const Case cases[] = {
      {"_ZN4$RP$E", ")", ")"},
      {"_ZN8$RF$testE", "&test", "&test"},
      {"_ZN8$BP$test4foobE", "*test::foob", "*test::foob"},
      {"_ZN9$u20$test4foobE", " test::foob", " test::foob"},
      {"_ZN35Bar$LT$$u5b$u32$u3b$$u20$4$u5d$$GT$E", "Bar<[u32; 4]>", "Bar<[u32; 4]>"},
      {"_ZN13test$u20$test4foobE", "test test::foob", "test test::foob"},
      {"_ZN12test$BP$test4foobE", "test*test::foob", "test*test::foob"},
      {"_ZN19$SP$$LP$$RP$$C$$GT$E", "@(),>", "@(),>"},
      {"_ZN9a..b.c..dE", "a::b.c::d", "a::b.c::d"},
      {"_ZN3a..E", "a::", "a::"},
      // "_$" loses its underscore (elements cannot start with '$').
      {"_ZN5_$LT$E", "<", "<"},
      {"_ZN6_$u41$E", "A", "A"},
      {"_ZN2_aE", "_a", "_a"},
      // A multi-byte scalar value, leading zeros allowed.
      {"_ZN15a$u00e9$$u2603$E", "a\xc3\xa9\xe2\x98\x83", "a\xc3\xa9\xe2\x98\x83"},
  };
  CHECK_CASES(cases);
}

// An escape that is not one of the known forms stops decoding: the rest of
// the element goes out as written, and later elements decode again.
VESK_TEST(unknown_escapes_print_literally) {
  static const Case cases[] = {
      {"_ZN8a$XX$b$c3$C$E", "a$XX$b$c::,", "a$XX$b$c::,"},
      {"_ZN4a$bcE", "a$bc", "a$bc"},                    // no closing '$'
      {"_ZN5$LT$$E", "<$", "<$"},                       // a lone '$' after an escape
      {"_ZN6a$u7f$E", "a$u7f$", "a$u7f$"},              // control character
      {"_ZN6a$u9f$E", "a$u9f$", "a$u9f$"},              // C1 control character
      {"_ZN6a$u41$E", "aA", "aA"},                      //
      {"_ZN6a$u4A$E", "a$u4A$", "a$u4A$"},              // upper-case hex digit
      {"_ZN8a$ud800$E", "a$ud800$", "a$ud800$"},        // surrogate
      {"_ZN10a$u110000$E", "a$u110000$", "a$u110000$"}, // above the last scalar value
      {"_ZN14a$uffffffffff$E", "a$uffffffffff$", "a$uffffffffff$"},
      {"_ZN4a$u$E", "a$u$", "a$u$"},
      {"_ZN3$$aE", "$$a", "$$a"},
  };
  CHECK_CASES(cases);
}

// Anything that is not a whole legacy symbol prints unchanged.
VESK_TEST(refused_symbols_print_unchanged) {
  static const char* const refused[] = {
      "_ZNE",          // too short for the prefix
      "ZNE", "__ZNE",  //
      "_ZN",           //
      "_ZN1aE1",       // suffix not starting with '.'
      "_ZN5abcE",      // element runs past the end
      "_ZN1a",         // no 'E'
      "_ZN1ab",        //
      "_ZNxE",         // element without a length
      "_ZN1aXE",       //
      "_ZN99999999999999999999999aE",  // length overflows
      "_ZN2\xc3\xa9E",                 // not ASCII
      "_ZN1aE.\xc3\xa9",               // not ASCII after the 'E' either
      "_Z1aE",                         // an Itanium name, not a path
      "main",                          //
      "",
  };
  for (const char* sym : refused) {
    if (demangle_test::normal(s(sym)).as_str() != s(sym)) vesk_test::fail(__FILE__, __LINE__, sym, "changed");
    if (demangle_test::alternate(s(sym)).as_str() != s(sym)) vesk_test::fail(__FILE__, __LINE__, sym, "changed (#)");
    const dm::Demangle d = dm::demangle(s(sym));
    CHECK(d.style().is_none());
    CHECK(d.as_str() == s(sym));
    CHECK(dm::try_demangle(s(sym)).is_err());
  }
}

// A huge element is cut by the output limit, which refuses the write that
// would pass it whole and then prints the marker.
VESK_TEST(output_limit) {
  using vesk::usize;
  const usize n = dm::OUTPUT_LIMIT + 1;
  vesk::alloc::String sym = VESK_FORMAT("_ZN1a{}", n);
  for (usize i = 0; i < n; ++i) sym.push('x');
  sym.push_str("E.cold");
  const vesk::alloc::String out = demangle_test::normal(sym.as_str());
  CHECK(out.as_str() == s("a::{size limit reached}.cold"));

  // Exactly at the limit nothing is cut.
  vesk::alloc::String fits = VESK_FORMAT("_ZN{}", dm::OUTPUT_LIMIT);
  for (usize i = 0; i < dm::OUTPUT_LIMIT; ++i) fits.push('y');
  fits.push('E');
  const vesk::alloc::String all = demangle_test::normal(fits.as_str());
  CHECK_EQ(all.len(), dm::OUTPUT_LIMIT);
  CHECK(all.as_ptr()[all.len() - 1] == 'y');
}
