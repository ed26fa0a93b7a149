// The owned string: strict and lossy conversions with their errors, editing
// with the character-boundary checks, draining, boxed and copy-on-write
// strings, repetition, formatting, and boxed errors made from text.
#include <stdio.h>

#include "harness.hpp"
#include "vesk/std/panic.hpp"
#include "vesk/alloc/borrow.hpp"
#include "vesk/alloc/fmt.hpp"
#include "vesk/alloc/str/mod.hpp"
#include "vesk/core/macros.hpp"

using namespace vesk;
using alloc::Box;
using alloc::Cow;
using alloc::String;
using alloc::Vec;
using core::str;
namespace vpanic = vesk::std::panic;

// Three words: pointer, capacity and length.
static_assert(sizeof(String) == 24);
static_assert(alloc::relocate::trivially_relocatable<String>);

namespace {
Vec<u8> bytes_of(::std::initializer_list<u8> b) { return Vec<u8>::from(b); }
}  // namespace

VESK_TEST(from_utf8_hands_the_buffer_back_with_the_fault) {
  struct Case {
    ::std::initializer_list<u8> bytes;
    usize valid_up_to;
    int error_len;  // 0: the input ended inside a sequence
  };
  // In the third row 0xE2 opens a three-byte sequence but 0x28 cannot continue it, so two bytes
  // are valid and the error is one byte long. In the fourth, 0xF0 0x9F is a correct start that
  // 0x41 breaks off, so the error covers two bytes. The second row has the same start but simply
  // ends, so it has no error length.
  static const Case cases[] = {
      {{0x61, 0xFF, 0x62}, 1, 1},
      {{0xF0, 0x9F, 0x92}, 0, 0},
      {{0x61, 0x62, 0xE2, 0x28, 0xA1}, 2, 1},
      {{0xF0, 0x9F, 0x41}, 0, 2},
      {{0x61, 0xED, 0xA0, 0x80}, 1, 1},  // a surrogate
      {{0xC0, 0x80}, 0, 1},              // an overlong form
      {{0xF4, 0x90, 0x80, 0x80}, 0, 1},  // above U+10FFFF
      {{0xCE, 0xBB, 0x80}, 2, 1},
  };
  for (const Case& c : cases) {
    Vec<u8> v = bytes_of(c.bytes);
    // The address is noted before the move, so that the check at the end can tell the same block
    // from an equal copy.
    const u8* block = v.as_ptr();
    auto r = String::from_utf8(::std::move(v));
    CHECK(r.is_err());
    alloc::FromUtf8Error& e = r.unwrap_err_unchecked();
    CHECK_EQ(e.utf8_error().valid_up_to(), c.valid_up_to);
    core::Option<usize> len = e.utf8_error().error_len();
    CHECK_EQ(len.is_some(), c.error_len != 0);
    if (c.error_len) CHECK_EQ(len.unwrap_unchecked(), usize(c.error_len));
    CHECK_EQ(e.as_bytes().size(), c.bytes.size());
    Vec<u8> back = ::std::move(e).into_bytes();
    CHECK(back.as_ptr() == block);  // no copy either way
  }
  auto r = String::from_utf8(bytes_of({0x61, 0xFF}));
  CHECK_EQ(vesk_test::to_text<core::fmt::Display>(r.unwrap_err_unchecked()), str("invalid utf-8 sequence of 1 bytes from index 1"));
  CHECK_EQ(vesk_test::to_text<core::fmt::Debug>(r.unwrap_err_unchecked()),
           str("FromUtf8Error { bytes: [97, 255], error: Utf8Error { valid_up_to: 1, error_len: Some(1) } }"));
  CHECK_EQ(alloc::FromUtf8Error::description(), str("invalid utf-8"));

  Vec<u8> good = bytes_of({0xCE, 0xBB, 0x21});
  const u8* block = good.as_ptr();
  auto ok = String::from_utf8(::std::move(good));
  CHECK(ok.is_ok());
  CHECK(ok.unwrap_unchecked().as_ptr() == block);
  CHECK_EQ(ok.unwrap_unchecked().as_str(), str("λ!"));
}

VESK_TEST(from_utf8_lossy_borrows_valid_input) {
  const u8 valid[] = {0xCE, 0xBB, 0x78};
  Cow<str> b = String::from_utf8_lossy(valid);
  CHECK(b.is_borrowed());
  // The view points into the input array itself, so valid text is neither copied nor allocated.
  CHECK(b.as_str().as_ptr() == valid);
  Cow<str> none = String::from_utf8_lossy({});
  CHECK(none.is_borrowed());
  CHECK(none.as_str().is_empty());

  const u8 bad[] = {0x61, 0xFF, 0x62};
  Cow<str> o = String::from_utf8_lossy(bad);
  CHECK(o.is_owned());
  // The literal is split because a hex escape takes in every hex digit that follows it, and the b
  // would become part of the last one.
  CHECK_EQ(o.as_str(), str("a\xEF\xBF\xBD"
                           "b"));
  // A sequence cut off by the end of the input counts as one fault, so three bytes give a single
  // U+FFFD.
  const u8 cut[] = {0xF0, 0x9F, 0x92};
  Cow<str> one = String::from_utf8_lossy(cut);
  CHECK_EQ(one.as_str(), str("\xEF\xBF\xBD"));
  const u8 runs[] = {0xE2, 0x28, 0xA1, 0x80, 0x80, 0x41};  // one U+FFFD per invalid run
  // 0xE2 is replaced alone because 0x28 does not continue it, and 0x28 survives as the
  // parenthesis. The next three bytes are continuation bytes without a start, so each gets its own
  // U+FFFD.
  Cow<str> three = String::from_utf8_lossy(runs);
  CHECK_EQ(three.as_str(), str("\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
                               "A"));
}

VESK_TEST(from_utf16) {
  const u16 lone[] = {0xD800};
  auto e = String::from_utf16(lone);
  CHECK(e.is_err());
  // The pair decodes to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  const u16 pair[] = {0xD83D, 0xDE00};
  String emoji = String::from_utf16(pair).unwrap();
  CHECK_EQ(emoji.as_str(), str("\xF0\x9F\x98\x80"));
  // 0xDC00 is a low half with no high half before it, and 0xD800 a high half followed by an
  // ordinary unit. Each becomes one U+FFFD, and the 0x62 after the second is kept.
  const u16 mixed[] = {0x61, 0xE9, 0xDC00, 0x20AC, 0xD800, 0x62};
  CHECK(String::from_utf16(mixed).is_err());
  String lossy = String::from_utf16_lossy(mixed);
  CHECK_EQ(lossy.as_str(), str("a\xC3\xA9\xEF\xBF\xBD\xE2\x82\xAC\xEF\xBF\xBD"
                               "b"));
  CHECK_EQ(vesk_test::to_text<core::fmt::Display>(alloc::FromUtf16Error{}), str("invalid utf-16: lone surrogate found"));
  CHECK_EQ(vesk_test::to_text<core::fmt::Debug>(alloc::FromUtf16Error{}), str("FromUtf16Error(())"));
  // The message has 36 characters, so a width of 38 puts two spaces in front of it. This shows
  // that the Display form honours the width.
  String padded = VESK_FORMAT("[{:>38}]", alloc::FromUtf16Error{});
  CHECK_EQ(padded.as_str(), str("[  invalid utf-16: lone surrogate found]"));
}

VESK_TEST(editing_keeps_utf8) {
  String s = String::from("añb");
  s.push(char32_t(0x1F600));
  s.push('!');
  CHECK_EQ(s.as_str(), str("añb\xF0\x9F\x98\x80!"));
  CHECK_EQ(s.pop().unwrap(), char32_t('!'));
  CHECK_EQ(s.pop().unwrap(), char32_t(0x1F600));
  // Positions are byte offsets, not character counts. After both insertions the new character
  // starts at byte 3, behind "<<a".
  s.insert(1, char32_t(0xE9));
  s.insert_str(0, "<<");
  CHECK_EQ(s.as_str(), str("<<aéñb"));
  CHECK_EQ(s.remove(3), char32_t(0xE9));
  String tail = s.split_off(3);
  CHECK_EQ(s.as_str(), str("<<a"));
  CHECK_EQ(tail.as_str(), str("ñb"));
  // The remaining "ñ" takes two bytes, so 2 is a character boundary and the string keeps one
  // character.
  tail.truncate(2);
  CHECK_EQ(tail.as_str(), str("ñ"));
  tail.truncate(10);  // no effect past the end
  CHECK_EQ(tail.len(), usize(2));
  CHECK_EQ(String().pop().is_none(), true);

  // Appending a string to itself, through growth.
  String self = String::from("abc");
  // The argument is a view of the very buffer that may be reallocated, so the source bytes must
  // survive the growth. Each round doubles the length: 3 * 2^5 = 96.
  for (int i = 0; i < 5; ++i) self.push_str(self.as_str());
  CHECK_EQ(self.len(), usize(96));
  // The source also straddles the insertion point here: its first byte stays in place while the
  // rest shifts. The result is "a", then the whole old text, then its tail, hence the start
  // "aabc".
  self.insert_str(1, self.as_str());
  CHECK_EQ(self.len(), usize(192));
  CHECK_EQ(self.as_str().slice(0, 4, VESK_CALLER), str("aabc"));

  // The lambdas capture nothing, so they convert to plain function pointers and fit into one
  // table.
  struct Case {
    void (*op)();
    str message;
  };
  // "añ" has three bytes and the second character fills bytes 1 and 2, so index 2 falls inside it.
  // For "ab" the same index is the end, a valid boundary with no character behind it, which is why
  // remove reports something else.
  static const Case cases[] = {
      {[] { String::from("añ").insert(2, 'x'); }, "assertion failed: self.is_char_boundary(idx)"},
      {[] { String::from("añ").insert_str(2, "x"); }, "assertion failed: self.is_char_boundary(idx)"},
      {[] { String::from("añ").truncate(2); }, "assertion failed: self.is_char_boundary(new_len)"},
      {[] { (void)String::from("añ").split_off(2); }, "assertion failed: self.is_char_boundary(at)"},
      {[] { (void)String::from("ab").remove(2); }, "cannot remove a char from the end of a string"},
      {[] { (void)String::from("añ").remove(2); },
       "byte index 2 is not a char boundary; it is inside 'ñ' (bytes 1..3) of `añ`"},
      {[] {
         String s = String::from("abc");
         (void)s.drain(2, 1);
       },
       "slice index starts at 2 but ends at 1"},
      {[] {
         String s = String::from("abc");
         (void)s.drain(1, 4);
       },
       "range end index 4 out of range for slice of length 3"},
      {[] {
         String s = String::from("añ");
         (void)s.drain(0, 2);
       },
       "assertion failed: self.is_char_boundary(end)"},
  };
  for (const Case& c : cases) CHECK_EQ(vesk_test::panic_message(c.op), c.message);
}

VESK_TEST(drain_removes_its_range_when_dropped) {
  String s = String::from("héllo wörld");
  {
    // Bytes 1 to 6 hold "éllo ", as the accented letter takes two. Both ends are read once and
    // "llo" is never taken, yet the whole range has to be gone after the scope.
    alloc::string::Drain d = s.drain(1, 7);
    CHECK_EQ(d.next().unwrap(), char32_t(0xE9));
    CHECK_EQ(d.next_back().unwrap(), char32_t(' '));
    CHECK_EQ(d.as_str(), str("llo"));
    CHECK_EQ(vesk_test::to_text<core::fmt::Debug>(d), str("Drain(\"llo\")"));
  }  // half iterated
  CHECK_EQ(s.as_str(), str("hwörld"));
  (void)s.drain(0, s.len());
  CHECK(s.is_empty());
}

VESK_TEST(clones_boxes_and_raw_parts) {
  String s = String::with_capacity(100);
  s.push_str("twelve bytes");
  String c = s.clone();
  // The source has room for 100 bytes, but a clone takes over the length and not the spare room.
  CHECK_EQ(c.capacity(), usize(12));  // exactly the length
  String target = String::with_capacity(64);
  const u8* block = target.as_ptr();
  target.clone_from(s);
  CHECK(target.as_ptr() == block);  // the target's block is reused
  CHECK_EQ(target.as_str(), str("twelve bytes"));
  String small = String::from("ab");
  // Here the target is too small for twelve bytes, so it has to grow rather than reuse its block.
  small.clone_from(s);
  CHECK_EQ(small.as_str(), str("twelve bytes"));
  String into = String::with_capacity(40);
  block = into.as_ptr();
  alloc::str::clone_into("cloned", into);
  CHECK(into.as_ptr() == block);
  CHECK_EQ(into.as_str(), str("cloned"));

  Box<str> b = ::std::move(s).into_boxed_str();
  CHECK_EQ(b.len(), usize(12));
  CHECK_EQ(b.as_str(), str("twelve bytes"));
  CHECK_EQ(vesk_test::to_text<core::fmt::Debug>(b), str("\"twelve bytes\""));
  Box<str> e = String::with_capacity(10).into_boxed_str();
  // An empty box owns no block. Its pointer is the non-null address 1, the alignment of a byte,
  // and must not be freed.
  CHECK_EQ(reinterpret_cast<usize>(e.as_ptr()), usize(1));
  String back = String::from(::std::move(b));
  // A box stores only a length, so the string made from it has no spare capacity.
  CHECK_EQ(back.capacity(), usize(12));
  CHECK(b.is_empty());

  // The parts no longer free themselves, so exactly one string must be rebuilt from them with the
  // same capacity, or the block would leak or be freed twice.
  auto parts = ::std::move(back).into_raw_parts();
  CHECK_EQ(parts.len, usize(12));
  String again = String::from_raw_parts(parts.ptr, parts.len, parts.cap);
  CHECK_EQ(again.as_str(), str("twelve bytes"));

  // Twelve bytes are in use, so the sum overflows. The failure must come back as a value and leave
  // the string as it was.
  auto fail = again.try_reserve(~usize(0));
  CHECK(fail.unwrap_err_unchecked().kind().is_capacity_overflow());
  CHECK_EQ(again.capacity(), usize(12));
  String moved = ::std::move(again);
  CHECK(again.is_empty());
  CHECK_EQ(again.capacity(), usize(0));
}

VESK_TEST(copy_on_write_append) {
  Cow<str> a = Cow<str>::Borrowed("left");
  // Appending nothing must not force a copy.
  a += str("");
  CHECK(a.is_borrowed());
  Cow<str> empty = Cow<str>::Borrowed("");
  // An empty left side takes over the borrow of the right one, so again nothing is copied.
  empty += str("right");
  CHECK(empty.is_borrowed());
  CHECK_EQ(empty.as_str(), str("right"));
  Cow<str> right = Cow<str>::Borrowed("-x");
  a += right;
  CHECK(a.is_owned());
  CHECK_EQ(a.as_str(), str("left-x"));
  // 4 + 2 = 6: the new buffer is allocated once for both texts, not for the left one and then
  // grown.
  CHECK_EQ(a.to_mut().capacity(), usize(6));  // sized for both sides
  Cow<str> owned_empty = Cow<str>::Owned(String());
  // The rule for an empty left side applies to an owned string as well, which goes back to being
  // borrowed.
  owned_empty += right;
  CHECK(owned_empty.is_borrowed());
  String taken = ::std::move(a).into_owned();
  CHECK_EQ(taken.as_str(), str("left-x"));
}

VESK_TEST(repeat) {
  struct Case {
    str s;
    usize n;
    str want;
  };
  static const Case cases[] = {
      {"ab", 5, "ababababab"}, {"ab", 0, ""}, {"", 9, ""}, {"x", 1, "x"}, {"xyz", 8, "xyzxyzxyzxyzxyzxyzxyzxyz"},
      {"ñ", 3, "ñññ"},
  };
  for (const Case& c : cases) {
    String r = alloc::str::repeat(c.s, c.n);
    CHECK_EQ(r.as_str(), c.want);
    // The buffer is sized once for the whole result; for "ñ" three times that is 2 * 3 = 6 bytes.
    CHECK_EQ(r.capacity(), c.s.len() * c.n);
  }
  String big = alloc::str::repeat("0123456789", 1000);
  for (usize i = 0; i < big.len(); ++i) CHECK_EQ(big.as_ptr()[i], u8('0' + i % 10));
  // Two bytes times 2^63 is 2^64, which wraps to zero in a usize, so the product must be checked
  // before anything is allocated.
  CHECK_EQ(vesk_test::panic_message([] { (void)alloc::str::repeat("ab", usize(1) << 63); }), str("capacity overflow"));
}

namespace {
// A lone integer written into a String takes the in-place digit path; the
// C library's printf is the reference. Each value is appended behind the
// previous ones to a string that starts without capacity, so growth happens
// inside the path too.
template <class T>
void check_in_place_digits(const char* spec) {
  String all;
  char want[8192];
  usize want_len = 0;
  auto add = [&](T v) {
    CHECK(VESK_WRITE(all, "{}", v).is_ok());
    // snprintf returns the length without the terminator, so the next value overwrites that
    // terminator and the texts stay joined. spec has to match T, since the C library cannot check
    // it.
    want_len += usize(snprintf(want + want_len, sizeof want - want_len, spec, v));
  };
  constexpr bool is_signed = T(-1) < T(0);
  using U = ::std::make_unsigned_t<T>;
  add(T(0));
  // For a signed T these two lines give the maximum and -1; for an unsigned one, half the range
  // and the maximum. The minimum exists as a separate value only for signed types and follows
  // below.
  add(T(U(-1) >> 1));
  add(T(U(-1)));
  if constexpr (is_signed) add(T(U(1) << (sizeof(T) * 8 - 1)));
  // Walks the powers of ten, where the number of digits changes, and stops when the multiplication
  // wraps. For unsigned char, 100 * 10 wraps to 232, which is above 100, but 232 / 10 is 23 and
  // not 100, so the loop ends.
  for (U p = 1, prev = 0; p > prev && p / 10 == prev; prev = p, p = U(p * 10)) {
    add(T(p));
    add(T(p - 1));
    if constexpr (is_signed) add(T(-T(p)));
  }
  CHECK_EQ(all.as_str(), str::from_utf8_unchecked(want, want_len));
}
}  // namespace

VESK_TEST(lone_integers_write_in_place) {
  check_in_place_digits<signed char>("%hhd");
  check_in_place_digits<short>("%hd");
  check_in_place_digits<int>("%d");
  check_in_place_digits<long>("%ld");
  check_in_place_digits<long long>("%lld");
  check_in_place_digits<unsigned char>("%hhu");
  check_in_place_digits<unsigned short>("%hu");
  check_in_place_digits<unsigned int>("%u");
  check_in_place_digits<unsigned long>("%lu");
  check_in_place_digits<unsigned long long>("%llu");
  // Random magnitudes of every length.
  String s;
  char want[32];
  vesk::u64 x = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 20000; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    // The shift depends on x itself and spreads the values over all lengths. Only a shift of zero
    // can leave the top bit set and so give a negative number.
    long long v = (long long)(x >> (x % 64));
    s.clear();
    CHECK(VESK_WRITE(s, "{}", v).is_ok());
    int n = snprintf(want, sizeof want, "%lld", v);
    CHECK_EQ(s.as_str(), str::from_utf8_unchecked(want, usize(n)));
  }
}

// A lone float with the default {}, {:e} or {:E} is written straight into a
// String that has the room; the formatter's text (what VESK_FORMAT gives)
// is the reference. Strings with little spare room take the formatter.
VESK_TEST(lone_floats_write_in_place) {
  vesk::u64 x = 0x243F6A8885A308D3ull;
  auto next = [&] {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    return x;
  };
  String roomy, tight;
  roomy.reserve(256);
  auto check = [&](auto v) {
    roomy.clear();
    CHECK(VESK_WRITE(roomy, "{}", v).is_ok());
    // The bars make this more than a lone argument, so it covers text around a float between the
    // writes that have none.
    CHECK(VESK_WRITE(roomy, "|{:e}|", v).is_ok());
    CHECK(VESK_WRITE(roomy, "{:e}", v).is_ok());
    CHECK(VESK_WRITE(roomy, "{:E}", v).is_ok());
    String want = VESK_FORMAT("{}|{:e}|{:e}{:E}", v, v, v, v);
    CHECK_EQ(roomy.as_str(), want.as_str());
    // A fresh string without capacity for each value, so that spare room from an earlier one
    // cannot hide the path for tight strings.
    tight = String();
    CHECK(VESK_WRITE(tight, "{}", v).is_ok());
    CHECK_EQ(tight.as_str(), VESK_FORMAT("{}", v).as_str());
  };
  // Both zeros, the smallest and largest finite doubles, infinities and NaN are included. 1e-40
  // and 1e-41 are ordinary doubles but become subnormal when converted to float.
  const double specials[] = {0.0, -0.0, 1.0, 0.1, 1e-7, 1e21, 5e-324, 1.7976931348623157e308, 1e-40, 1e-41, 1e56,
                             123456789012345680000.0, __builtin_inf(), -__builtin_inf(), __builtin_nan("")};
  for (double d : specials) {
    check(d);
    check(float(d));
  }
  for (int i = 0; i < 20000; ++i) {
    vesk::u64 b = next();
    double d = __builtin_bit_cast(double, b);
    float f = __builtin_bit_cast(float, vesk::u32(b >> 32));
    // The difference is NaN for infinities and NaN, so the comparison lets only finite bit
    // patterns through; the special ones were checked above.
    if (d - d == 0) check(d);
    if (f - f == 0) check(f);
    check(double(b % 1000000) / 100.0);
    check(float(double(b % 100000) / 1000.0));
  }
}

VESK_TEST(boxed_errors_from_text) {
  using BoxError = Box<core::error::DynError>;
  BoxError a = BoxError::from(String::from("disk \"full\""));
  CHECK_EQ(vesk_test::to_text<core::fmt::Display>(a), str("disk \"full\""));
  // Debug adds quotes and escapes the inner ones, while Display above gives the text unchanged.
  CHECK_EQ(vesk_test::to_text<core::fmt::Debug>(a), str("\"disk \\\"full\\\"\""));
  CHECK_EQ(a.description(), str("disk \"full\""));
  BoxError b = BoxError::from(str("from a view"));
  CHECK_EQ(b.description(), str("from a view"));
  BoxError c = BoxError::from(String::from_utf8_lossy(core::str("cow").as_bytes()));
  CHECK_EQ(vesk_test::to_text<core::fmt::Display>(c), str("cow"));
  BoxError d = BoxError::make(alloc::FromUtf16Error{});
  // The box remembers the concrete type it was made from, so the downcast finds it; after the move
  // below, the source holds no error to find.
  CHECK(d.downcast_ref<alloc::FromUtf16Error>() != nullptr);
  CHECK_EQ(d.description(), str("invalid utf-16"));
  BoxError moved = ::std::move(d);
  CHECK(d.downcast_ref<alloc::FromUtf16Error>() == nullptr);
}

VESK_TEST(owned_text_as_a_panic_payload) {
  auto r = vpanic::catch_unwind([] {
    // This string is a local that unwinding destroys while the panic is still under way, so the
    // payload has to outlive it.
    String detail = VESK_FORMAT("{} of {}", 3, 4);
    core::panicking::panic(detail.as_str());
  });
  CHECK(r.is_err());
  auto f = vpanic::catch_unwind([] {
    // Pieces and arguments alternate, starting with a piece, so the text is "value ", then 7, then
    // the empty last piece.
    const core::str pieces[] = {"value ", ""};
    int v = 7;
    const core::fmt::ArgumentV1 args[] = {core::fmt::argument<core::fmt::Display>(v)};
    core::panicking::panic_fmt(core::fmt::Arguments::new_v1(pieces, args));
  });
  CHECK(f.is_err());
  // Formatted text exists only at run time, so the payload is an owned String and is looked up as
  // that type.
  const String* s = f.unwrap_err_unchecked().downcast_ref<String>();
  CHECK(s != nullptr);
  if (s) CHECK_EQ(s->as_str(), str("value 7"));
  String tab = String::from("a\tb");
  CHECK_EQ(vesk_test::to_text<core::fmt::Debug>(tab), str("\"a\\tb\""));
}
