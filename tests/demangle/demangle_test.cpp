// Recognition shared by both forms: ".llvm." endings, suffixes, try_demangle,
// as_str and the Debug forms.
#include "support.hpp"

using demangle_test::Case;
using demangle_test::s;
namespace dm = vesk::demangle;

VESK_TEST(llvm_endings_and_suffixes) {
  static const Case cases[] = {
      {"_ZN1a1bE.llvm.1234ABCD", "a::b", "a::b"},
      {"_ZN1a1bE.llvm.0@1", "a::b", "a::b"},
      {"_ZN1a1bE.llvm.", "a::b", "a::b"},
      // Lower-case hex is not an LLVM ending: it stays as a plain suffix.
      {"_ZN1a1bE.llvm.1234abcd", "a::b.llvm.1234abcd", "a::b.llvm.1234abcd"},
      // Only the first ".llvm." counts.
      {"_ZN1a1bE.llvm.12.llvm.34", "a::b.llvm.12.llvm.34", "a::b.llvm.12.llvm.34"},
      {"_ZN1a17h0123456789abcdefE.cold", "a::h0123456789abcdef.cold", "a.cold"},
      {"_ZN1aE.cold.1", "a.cold.1", "a.cold.1"},
      {"_ZN1aE.", "a.", "a."},
      {"_ZN1aE.llvm.1234ABCD.cold", "a.llvm.1234ABCD.cold", "a.llvm.1234ABCD.cold"},
      {"_ZN1aExyz", "_ZN1aExyz", "_ZN1aExyz"},
      {"_ZN1aE.a b", "_ZN1aE.a b", "_ZN1aE.a b"},
      {"_ZN1aE.a\x7f", "_ZN1aE.a\x7f", "_ZN1aE.a\x7f"},
      // An unmangled name loses its LLVM ending too.
      {"foo.llvm.9D1C9369", "foo", "foo"},
  };
  CHECK_CASES(cases);
}

VESK_TEST(try_demangle_and_as_str) {
  auto ok = dm::try_demangle(s("_ZN1a1bE.llvm.1234ABCD"));
  CHECK(ok.is_ok());
  const dm::Demangle& d = ok.unwrap_unchecked();
  CHECK(d.as_str() == s("_ZN1a1bE"));
  CHECK(d.suffix().is_empty());
  CHECK(d.style().is_some());
  CHECK(d.style().unwrap_unchecked().kind() == dm::DemangleStyle::Kind::Legacy);
  CHECK_EQ(d.style().unwrap_unchecked().element_count(), vesk::usize(2));
  CHECK(d.style().unwrap_unchecked().body() == s("1a1bE"));

  const dm::Demangle cold = dm::demangle(s("_ZN1aE.cold"));
  CHECK(cold.suffix() == s(".cold"));
  CHECK(cold.as_str() == s("_ZN1aE.cold"));

  auto err = dm::try_demangle(s("foo.llvm.1"));
  CHECK(err.is_err());
  CHECK(err.unwrap_err_unchecked() == dm::TryDemangleError{});
  CHECK(dm::demangle(s("foo.llvm.1")).as_str() == s("foo"));
}

VESK_TEST(debug_forms) {
  CHECK(VESK_FORMAT("{:?}", dm::TryDemangleError{}).as_str() == s("TryDemangleError { _priv: () }"));
  CHECK(VESK_FORMAT("{:?}", dm::SizeLimitExhausted{}).as_str() == s("SizeLimitExhausted"));
  CHECK(VESK_FORMAT("{:?}", dm::v0::ParseError::Invalid).as_str() == s("Invalid"));
  CHECK(VESK_FORMAT("{:?}", dm::v0::ParseError::RecursedTooDeep).as_str() == s("RecursedTooDeep"));
  // Debug of a symbol is its Display, in both forms.
  const dm::Demangle d = dm::demangle(s("_ZN1a17h0123456789abcdefE.cold"));
  CHECK(VESK_FORMAT("{:?}", d).as_str() == s("a::h0123456789abcdef.cold"));
  CHECK(VESK_FORMAT("{:#?}", d).as_str() == s("a.cold"));
}

// A formatter error is passed on, not turned into the size-limit marker.
VESK_TEST(sink_errors_pass_through) {
  struct Refusing {
    vesk::usize left;
    vesk::alloc::String got;
    vesk::core::fmt::Result write_str(vesk::core::str t) {
      if (t.len() > left) return vesk::core::fmt::error();
      left -= t.len();
      got.push_str(t);
      return vesk::core::fmt::ok();
    }
  } sink{3, {}};
  CHECK(VESK_WRITE(sink, "{}", dm::demangle(s("_ZN3abc3defE"))).is_err());
  CHECK(sink.got.as_str() == s("abc"));
  Refusing plain{3, {}};
  CHECK(VESK_WRITE(plain, "{}", dm::demangle(s("abcdef"))).is_err());
}

// The style's own Display is the path alone, under the same output limit.
VESK_TEST(style_display_is_limited) {
  const dm::Demangle d = dm::demangle(s("_ZN1a17h0123456789abcdefE.cold"));
  CHECK(VESK_FORMAT("{}", d.style().unwrap_unchecked()).as_str() == s("a::h0123456789abcdef"));
  CHECK(VESK_FORMAT("{:#}", d.style().unwrap_unchecked()).as_str() == s("a"));

  vesk::alloc::String big = VESK_FORMAT("_ZN{}", dm::OUTPUT_LIMIT + 1);
  for (vesk::usize i = 0; i < dm::OUTPUT_LIMIT + 1; ++i) big.push('z');
  big.push('E');
  const dm::Demangle b = dm::demangle(big.as_str());
  CHECK(VESK_FORMAT("{}", b.style().unwrap_unchecked()).as_str() == s("{size limit reached}"));
}
