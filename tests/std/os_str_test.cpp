// OS strings: any bytes, conversions to text, growth, boxing, ASCII case and
// the Display and Debug forms of valid and invalid bytes.
#include <string.h>

#include "harness.hpp"
#include "vesk/std/ffi/os_str.hpp"

using namespace vesk;
using core::None;
using core::Option;
using core::Some;
using core::str;
namespace fmt = vesk::core::fmt;
using alloc::Box;
using alloc::String;
using alloc::Vec;
using vesk::std::ffi::OsStr;
using vesk::std::ffi::OsString;

namespace {

using vesk_test::FormatSpec;
using vesk_test::to_text;

// N - 1 drops the terminating zero of the literal and keeps any zero inside it: "a\0b" has N = 4
// and gives three bytes, where strlen would stop after one.
template <usize N>
OsStr os(const char (&s)[N]) {
  return OsStr::from_bytes({reinterpret_cast<const u8*>(s), N - 1});
}
// With the alignment left at Unknown, the display table expects the padding after the text, as for
// left alignment.
FormatSpec width(usize w, fmt::RawAlign a = fmt::RawAlign::Unknown) {
  FormatSpec s;
  s.width = Some(w);
  s.align = a;
  return s;
}

}  // namespace

VESK_TEST(display_forms) {
  using A = fmt::RawAlign;
  struct Case {
    OsStr s;
    FormatSpec spec;
    str text;
  };
  // Precision cuts valid text to two characters, "abcd" to "ab", but "a\xffb" still prints its
  // three characters in the table below.
  FormatSpec p2;
  p2.precision = Some(usize(2));
  // Literals are split after \xff because a hex escape takes in every hex digit that follows, so a
  // "b" written next to it would join the escape. The cut-off sequence E2 82 is a valid start and
  // becomes one U+FFFD, while in ED A0 80 the second byte cannot follow ED, so each byte is
  // replaced separately.
  const Case cases[] = {
      {os("ab"), {}, "ab"},
      {os("ab"), width(10), "ab        "},
      {os("ab"), width(6, A::Right), "    ab"},
      {os("abcd"), p2, "ab"},
      {os(""), width(3, A::Right), "   "},
      {os("a\xff"
          "b"),
       {},
       "a\uFFFDb"},
      {os("a\xff"
          "b"),
       width(10), "a\uFFFDb"},  // no padding once a byte was replaced
      {os("a\xff"
          "b"),
       p2, "a\uFFFDb"},
      {os("\xff"), width(4), "\uFFFD"},
      {os("caf\xc3\xa9 \xe2\x82"), {}, "caf\xc3\xa9 \uFFFD"},
      {os("\xf0\x9f\x98\x80\xc3"), {}, "\xf0\x9f\x98\x80\uFFFD"},
      {os("x\xed\xa0\x80y"), {}, "x\uFFFD\uFFFD\uFFFDy"},  // a surrogate: three bad bytes
      {os("a\0b"), {}, str::from_utf8_unchecked("a\0b", 3)},
  };
  for (const Case& c : cases) CHECK_EQ(to_text<fmt::Display>(c.s, c.spec), c.text);
}

VESK_TEST(debug_forms) {
  struct Case {
    OsStr s;
    str text;
  };
  const Case cases[] = {
      {os("a\xff"
          "b"),
       "\"a\\xFFb\""},
      {os("it's \"q\""), "\"it\\'s \\\"q\\\"\""},
      {os("tab\there\n\r\\"), "\"tab\\there\\n\\r\\\\\""},
      {os("\x01\x7f"), "\"\\u{1}\\u{7f}\""},
      {os("caf\xc3\xa9\xc3"), "\"caf\xc3\xa9\\xC3\""},
      {os("\xe2\x82"), "\"\\xE2\\x82\""},
      {os(""), "\"\""},
  };
  for (const Case& c : cases) CHECK_EQ(to_text<fmt::Debug>(c.s), c.text);
  OsString owned = os("a\xff").to_os_string();
  CHECK_EQ(to_text<fmt::Debug>(owned), str("\"a\\xFF\""));
  CHECK_EQ(to_text<fmt::Display>(owned), str("a\uFFFD"));
}

VESK_TEST(conversions_to_text) {
  CHECK(os("plain").to_str() == Some(str("plain")));
  CHECK(os("a\xff").to_str().is_none());
  // The replacement turns one byte into three, so the text cannot borrow the source and needs its
  // own buffer.
  auto lossy = os("a\xff"
                  "b")
                   .to_string_lossy();
  CHECK(lossy.is_owned());
  CHECK_EQ(lossy.as_str(), str("a\uFFFDb"));
  OsStr ok = os("ok");
  auto valid = ok.to_string_lossy();
  CHECK(valid.is_borrowed() && valid.as_str().as_ptr() == ok.as_bytes().data());
  CHECK_EQ(valid.as_str(), str("ok"));

  String s = String::from("owned");
  // The address is taken before the move, since s may not hold the block afterwards.
  const u8* block = s.as_ptr();
  OsString o = OsString::from(::std::move(s));
  CHECK(o.as_bytes().data() == block);  // no copy
  auto back = o.into_string();
  CHECK(back.is_ok() && back.unwrap_unchecked().as_ptr() == block);

  OsString bad = os("x\xfe").to_os_string();
  const u8* bad_block = bad.as_bytes().data();
  auto r = bad.into_string();
  CHECK(r.is_err());
  CHECK(r.unwrap_err_unchecked().as_bytes().data() == bad_block);  // given back unchanged
  CHECK(r.unwrap_err_unchecked() == os("x\xfe"));
}

VESK_TEST(growth_copies_and_boxes) {
  OsString s = OsString::new_();
  s.push(os("ab"));
  s.push(os("\0\xff"));
  CHECK(s == os("ab\0\xff"));
  CHECK_EQ(s.len(), usize(4));
  // Empty arguments write nothing, so this only exercises the writer interface; the next
  // comparison expects 2 + 2 + 2 bytes.
  CHECK(fmt::write(fmt::dyn_write(s), fmt::Arguments::new_const(::std::span<const str>())).is_ok());
  CHECK(s.write_str("\xc3\xa9").is_ok());
  CHECK(s == os("ab\0\xff\xc3\xa9"));

  // The target holds 32 bytes, so the five of "short" fit its block without a new allocation.
  OsString target = os("something longer than the source").to_os_string();
  usize cap = target.capacity();
  const u8* block = target.as_bytes().data();
  os("short").clone_into(target);
  CHECK(target == os("short"));
  CHECK(target.capacity() == cap && target.as_bytes().data() == block);  // reused

  // The spare room shows that boxing drops it: capacity 64 goes in, 5 comes back.
  OsString wide = OsString::with_capacity(64);
  wide.push(os("boxed"));
  Box<OsStr> b = wide.into_boxed_os_str();
  CHECK(b.as_os_str() == os("boxed"));
  OsString again = b.into_os_string();
  CHECK_EQ(again.capacity(), usize(5));
  CHECK(again == os("boxed"));
  Box<OsStr> e = Box<OsStr>::empty_box();
  CHECK(e.as_os_str().is_empty());
  CHECK(e.into_os_string().is_empty());
  // Order is by unsigned bytes: the first difference decides (0x62 over 0x61, whatever follows), a
  // prefix sorts first, and 0xFF is above 0x61, which a signed comparison would reverse.
  CHECK(os("b") > os("a\xff") && os("a") < os("ab") && os("\xff") > os("a"));
}

VESK_TEST(ascii_case) {
  // The characters @ and [ lie just outside A to Z, ` and { just outside a to z, so a range wrong
  // by one would change them. The bytes C3 89 stay, as they are not ASCII.
  OsString low = os("MiXeD \xc3\x89 \xff Z@[`{").to_ascii_lowercase();
  CHECK(low == os("mixed \xc3\x89 \xff z@[`{"));
  OsString up = os("MiXeD \xc3\xa9 \xff a@[`{").to_ascii_uppercase();
  CHECK(up == os("MIXED \xc3\xa9 \xff A@[`{"));
  CHECK(os("HeLLo\xff").eq_ignore_ascii_case(os("hello\xff")));
  CHECK(!os("hello").eq_ignore_ascii_case(os("hellp")));
  CHECK(os("abc").is_ascii() && !os("ab\xc3\xa9").is_ascii());
}
