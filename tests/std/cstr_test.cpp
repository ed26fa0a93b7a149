// C strings: every constructor with its exact error, ownership of the offered
// bytes, conversions to text, ordering, the sub-view panic and the text forms.
#include <string.h>

#include "harness.hpp"
#include "vesk/std/io/error.hpp"
#include "vesk/std/panic.hpp"

using namespace vesk;
using core::None;
using core::Option;
using core::Some;
using core::str;
namespace fmt = vesk::core::fmt;
namespace io = vesk::std::io;
using alloc::CString;
using alloc::NulError;
using alloc::Vec;
using alloc::ffi::FromVecWithNulError;
using alloc::ffi::IntoStringError;
using core::ffi::CStr;
using core::ffi::FromBytesUntilNulError;
using core::ffi::FromBytesWithNulError;
using core::ffi::FromBytesWithNulErrorKind;

namespace {

using vesk_test::panic_message;
using vesk_test::to_text;

// The length N - 1 leaves out the terminator the compiler adds, so only zeros written out in the
// literal count. lit("ab\0") has N = 4 and spans the three bytes a, b, 0, while lit("") is an
// empty span.
template <usize N>
::std::span<const u8> lit(const char (&s)[N]) {
  return {reinterpret_cast<const u8*>(s), N - 1};
}
Vec<u8> vec_of(::std::span<const u8> b) { return Vec<u8>::from_slice(b); }
// The empty test comes before memcmp because memcmp must not be given null pointers, even for zero
// bytes. The sizes are equal by then, so testing a covers b too.
bool same(::std::span<const u8> a, ::std::span<const u8> b) {
  return a.size() == b.size() && (a.empty() || memcmp(a.data(), b.data(), a.size()) == 0);
}

}  // namespace

VESK_TEST(cstr_from_bytes) {
  using K = FromBytesWithNulErrorKind;
  struct Case {
    ::std::span<const u8> bytes;
    bool ok;
    // Looked at only when ok is false; the rows that succeed carry a filler value here.
    K kind;
  };
  // The reported position is that of the first zero that is not the last byte. In "a\0b\0" the
  // zero at 1 is interior and the one at 3 would have been the terminator; in "\0\0" the first of
  // the two is already the fault, hence 0. Ten digits and ten letters put the zero of the long row
  // at 20.
  const Case cases[] = {
      {lit("ab\0"), true, K::not_nul_terminated()},
      {lit("\0"), true, K::not_nul_terminated()},
      {lit("a\0b\0"), false, K::interior_nul(1)},
      {lit("\0\0"), false, K::interior_nul(0)},
      {lit("ab"), false, K::not_nul_terminated()},
      {lit(""), false, K::not_nul_terminated()},
      {lit("0123456789abcdefghij\0klmnopqrstuvwxyz\0"), false, K::interior_nul(20)},
      {lit("0123456789abcdefghijklmnopqrstuvwxyz0123456789\0"), true, K::not_nul_terminated()},
      {lit("0123456789abcdefghijklmnopqrstuvwxyz0123456789"), false, K::not_nul_terminated()},
  };
  for (const Case& c : cases) {
    auto r = CStr::from_bytes_with_nul(c.bytes);
    CHECK_EQ(r.is_ok(), c.ok);
    // A success has to view the whole input, terminator included, and not stop short of it.
    if (r.is_ok()) CHECK(same(r.unwrap_unchecked().to_bytes_with_nul(), c.bytes));
    if (r.is_err()) CHECK(r.unwrap_err_unchecked().kind() == c.kind);
  }
  // Unlike from_bytes_with_nul, this form accepts bytes after the first zero and ignores them:
  // "ab\0cd" gives "ab". Only a span with no zero at all is an error, and so is the empty one.
  auto until = CStr::from_bytes_until_nul(lit("ab\0cd"));
  CHECK(until.is_ok() && same(until.unwrap_unchecked().to_bytes(), lit("ab")));
  CHECK(CStr::from_bytes_until_nul(lit("abcd")).is_err());
  CHECK(CStr::from_bytes_until_nul(lit("")).is_err());
  CStr p = CStr::from_ptr("pointer");
  CHECK_EQ(p.count_bytes(), usize(7));
  // The length is 8 because the view includes the literal's own terminator after the seven
  // letters.
  CHECK(same(p.to_bytes_with_nul(), ::std::span<const u8>(reinterpret_cast<const u8*>("pointer"), 8)));
  // Every zero position in spans around the word-wise threshold.
  for (usize n = 1; n < 40; ++n) {
    u8 buf[40];
    memset(buf, 'x', sizeof buf);
    for (usize z = 0; z < n; ++z) {
      // Refilling removes the zero of the previous round. Without it the search would stop at z -
      // 1 instead of z.
      memset(buf, 'x', n);
      buf[z] = 0;
      CHECK_EQ(core::ffi::find_nul(buf, n), z);
    }
    memset(buf, 'x', n);
    // With no zero in the span, the result is the length itself, which can't be mistaken for a
    // position.
    CHECK_EQ(core::ffi::find_nul(buf, n), n);
  }
}

VESK_TEST(cstr_error_text_forms) {
  FromBytesWithNulError interior(FromBytesWithNulErrorKind::interior_nul(1));
  FromBytesWithNulError unterminated(FromBytesWithNulErrorKind::not_nul_terminated());
  // Display adds the position to the text, whereas description() below gives the same sentence
  // without it.
  CHECK_EQ(to_text<fmt::Display>(interior), str("data provided contains an interior nul byte at byte pos 1"));
  CHECK_EQ(to_text<fmt::Display>(unterminated), str("data provided is not nul terminated"));
  CHECK_EQ(interior.description(), str("data provided contains an interior nul byte"));
  CHECK_EQ(unterminated.description(), str("data provided is not nul terminated"));
  CHECK_EQ(to_text<fmt::Debug>(interior), str("FromBytesWithNulError { kind: InteriorNul(1) }"));
  CHECK_EQ(to_text<fmt::Debug>(unterminated), str("FromBytesWithNulError { kind: NotNulTerminated }"));
  CHECK_EQ(to_text<fmt::Display>(FromBytesUntilNulError{}), str("data provided does not contain a nul"));
  CHECK_EQ(to_text<fmt::Debug>(FromBytesUntilNulError{}), str("FromBytesUntilNulError(())"));
}

VESK_TEST(cstr_compare_index_and_debug) {
  CStr ab = CStr::from_ptr("ab"), abc = CStr::from_ptr("abc"), b = CStr::from_ptr("b"), empty = CStr::from_ptr("");
  CHECK(ab == CStr::from_ptr("ab"));
  CHECK(!(ab == abc));
  // A string that is a prefix of another sorts before it, so the empty string comes first.
  CHECK(ab < abc && abc < b && empty < ab);
  CHECK(CStr::from_ptr("\xff") > CStr::from_ptr("a"));  // unsigned bytes
  CHECK(abc.from_index(1) == CStr::from_ptr("bc"));
  // Index 3 is where the terminator of "abc" stands. It counts as a valid start and leaves the
  // empty string.
  CHECK(abc.from_index(3) == empty);
  // The length in the message includes the terminator: "abc" has 4 bytes, so 4 is the first index
  // refused. For the empty string below the length is 1.
  CHECK_EQ(panic_message([] { (void)CStr::from_ptr("abc").from_index(4); }),
           str("index out of bounds: the len is 4 but the index is 4"));
  CHECK_EQ(panic_message([] { (void)CStr::from_ptr("").from_index(7); }),
           str("index out of bounds: the len is 1 but the index is 7"));
  // Debug works on bytes and not on characters: c3 a9 is valid UTF-8 for one letter, yet each byte
  // is written as its own hex escape. Both kinds of quotes are escaped as well.
  CHECK_EQ(to_text<fmt::Debug>(CStr::from_ptr("a\t\r\n\\'\"\x01\x7f\xc3\xa9z")),
           str("\"a\\t\\r\\n\\\\\\'\\\"\\x01\\x7f\\xc3\\xa9z\""));
  CHECK(CStr::from_ptr("caf\xc3\xa9").to_str().is_ok());
  // 0xC3 announces a two-byte sequence, but 0x28 is no continuation byte.
  CHECK(CStr::from_ptr("\xc3\x28").to_str().is_err());
  // Valid bytes are lent out as they are; invalid ones give a repaired copy.
  auto lossy = alloc::ffi::to_string_lossy(CStr::from_ptr("a\xffz"));
  CHECK(lossy.is_owned());
  CHECK_EQ(lossy.as_str(), str("a\uFFFDz"));
  const char* valid_text = "caf\xc3\xa9";
  auto valid = alloc::ffi::to_string_lossy(CStr::from_ptr(valid_text));
  CHECK(valid.is_borrowed());
  // Equal addresses prove that the text was lent and not copied.
  CHECK(valid.as_str().as_ptr() == reinterpret_cast<const u8*>(valid_text));
}

VESK_TEST(cstring_new) {
  CString empty = CString::new_(lit("")).unwrap();
  CHECK(same(empty.as_bytes_with_nul(), ::std::span<const u8>(reinterpret_cast<const u8*>(""), 1)));
  CString hello = CString::new_(str("hello")).unwrap();
  CHECK_EQ(hello.as_c_str().count_bytes(), usize(5));
  CHECK_EQ(strcmp(hello.as_ptr(), "hello"), 0);
  struct Case {
    ::std::span<const u8> bytes;
    usize pos;
  };
  // new_ adds a terminator itself, so a zero in the last place is refused too: the last row fails
  // at 16, although from_bytes_with_nul would accept such a span.
  const Case bad[] = {
      {lit("a\0b"), 1},
      {lit("\0"), 0},
      {lit("0123456789abcdefghijkl\0mnop"), 22},
      {lit("0123456789abcdef\0"), 16},
  };
  for (const Case& c : bad) {
    auto r = CString::new_(c.bytes);
    CHECK(r.is_err());
    NulError& e = r.unwrap_err_unchecked();
    CHECK_EQ(e.nul_position(), c.pos);
    CHECK(same(e.as_bytes().as_slice(), c.bytes));  // the copy comes back whole
  }
  NulError e = CString::new_(lit("a\0b")).err().unwrap();
  CHECK_EQ(to_text<fmt::Display>(e), str("nul byte found in provided data at position: 1"));
  CHECK_EQ(e.description(), str("nul byte found in data"));
  // The Debug form shows the position first and then the refused bytes as decimal numbers, 97 and
  // 98 being a and b.
  CHECK_EQ(to_text<fmt::Debug>(e), str("NulError(1, [97, 0, 98])"));
  Vec<u8> back = e.into_vec();
  CHECK(same(back.as_slice(), lit("a\0b")));
  // As an io::Error: the one static error, no position, the bytes freed.
  io::Error io_err = CString::new_(lit("x\0")).err().unwrap();
  CHECK_EQ(io_err.kind(), io::ErrorKind::InvalidInput);
  // Comparing the bits with the address of the message shows that the conversion refers to that
  // static object, not to a new error with the same text.
  CHECK_EQ(io_err.repr().bits(), u64(reinterpret_cast<usize>(&io::error::messages::NUL_IN_DATA)));
  CHECK_EQ(to_text<fmt::Display>(io_err), str("data provided contains a nul byte"));
}

VESK_TEST(cstring_from_vectors) {
  Vec<u8> full = vec_of(lit("abc"));
  // Shrinking first means the terminator has to be appended to a vector without room to spare.
  full.shrink_to_fit();
  CString u = CString::from_vec_unchecked(::std::move(full));
  CHECK(same(u.as_bytes_with_nul(), ::std::span<const u8>(reinterpret_cast<const u8*>("abc"), 4)));

  CString w = CString::from_vec_with_nul(vec_of(lit("ab\0"))).unwrap();
  CHECK(same(w.as_bytes(), lit("ab")));
  auto interior = CString::from_vec_with_nul(vec_of(lit("a\0b\0")));
  CHECK(interior.is_err());
  CHECK(interior.unwrap_err_unchecked().error_kind() == FromBytesWithNulErrorKind::interior_nul(1));
  CHECK(same(interior.unwrap_err_unchecked().as_bytes(), lit("a\0b\0")));
  // The wording differs from FromBytesWithNulError, which says "at byte pos" where this one says
  // "at pos".
  CHECK_EQ(to_text<fmt::Display>(interior.unwrap_err_unchecked()),
           str("data provided contains an interior nul byte at pos 1"));
  CHECK_EQ(to_text<fmt::Debug>(interior.unwrap_err_unchecked()),
           str("FromVecWithNulError { error_kind: InteriorNul(1), bytes: [97, 0, 98, 0] }"));
  auto open = CString::from_vec_with_nul(vec_of(lit("ab")));
  CHECK(open.is_err());
  CHECK_EQ(to_text<fmt::Display>(open.unwrap_err_unchecked()), str("data provided is not nul terminated"));
  // The refused vector comes back as it was offered, with no terminator added.
  Vec<u8> given_back = open.unwrap_err_unchecked().into_bytes();
  CHECK(same(given_back.as_slice(), lit("ab")));

  CString x = CString::new_(str("xyz")).unwrap();
  Vec<u8> bytes = CString::new_(str("xyz")).unwrap().into_bytes();
  CHECK(same(bytes.as_slice(), lit("xyz")));
  // into_bytes takes the terminator off the length only; the buffer keeps its room for 3 + 1
  // bytes.
  CHECK_EQ(bytes.capacity(), usize(4));
  Vec<u8> with = x.into_bytes_with_nul();
  CHECK_EQ(with.len(), usize(4));
  // into_raw gives up ownership, so from_raw has to take the pointer back exactly once, or the
  // block would leak or be freed twice.
  char* raw = CString::new_(str("raw")).unwrap().into_raw();
  CString again = CString::from_raw(raw);
  CHECK_EQ(strcmp(again.as_ptr(), "raw"), 0);
  CString def;
  CHECK(def.as_c_str() == CStr::from_ptr(""));
  CString copy = CString::from(CStr::from_ptr("copied"));
  CHECK(copy.clone() == copy);
  // The first replacement has the same six bytes of length as "copied"; the next one has eleven
  // and no longer fits that length.
  copy.clone_from(CStr::from_ptr("other!"));
  CHECK(copy.as_c_str() == CStr::from_ptr("other!"));
  copy.clone_from(CStr::from_ptr("longer text"));
  CHECK(copy.as_c_str() == CStr::from_ptr("longer text"));
  CHECK_EQ(to_text<fmt::Debug>(copy), str("\"longer text\""));
  // Taken before the move, so that the checks below can show the same block passing into the box
  // and back without being reallocated.
  const char* block = copy.as_ptr();
  alloc::Box<CStr> boxed = ::std::move(copy).into_boxed_c_str();
  CHECK(boxed.as_c_str().as_ptr() == block && boxed.as_c_str() == CStr::from_ptr("longer text"));
  CString unboxed = boxed.into_c_string();
  CHECK(unboxed.as_ptr() == block);
}

VESK_TEST(cstring_into_string) {
  auto ok = CString::new_(str("caf\xc3\xa9")).unwrap().into_string();
  CHECK(ok.is_ok() && ok.unwrap_unchecked().as_str() == str("caf\xc3\xa9"));
  const u8 bad_bytes[] = {0xC3, 0x28};
  // into_string consumes its string, so a second one with the same bytes is kept for the
  // comparisons.
  CString original = CString::new_(::std::span<const u8>(bad_bytes, 2)).unwrap();
  auto bad = CString::new_(::std::span<const u8>(bad_bytes, 2)).unwrap().into_string();
  CHECK(bad.is_err());
  IntoStringError& e = bad.unwrap_err_unchecked();
  CHECK(e.as_cstring() == original);
  CHECK_EQ(e.utf8_error().valid_up_to(), usize(0));
  CHECK_EQ(to_text<fmt::Display>(e), str("C string contained non-utf8 bytes"));
  CHECK_EQ(e.description(), str("C string contained non-utf8 bytes"));
  CHECK(e.source().is_some() && e.source().unwrap_unchecked().is<core::text::Utf8Error>());
  // The error length of 1 covers 0xC3 alone. The byte 0x28 after it is a plain "(", which is why
  // the repaired text below is one replacement character followed by "(".
  CHECK_EQ(to_text<fmt::Debug>(e),
           str("IntoStringError { inner: \"\\xc3(\", error: Utf8Error { valid_up_to: 0, error_len: Some(1) } }"));
  // This moves the string out of the error, so it has to follow the checks that read the error.
  CString back = e.into_cstring();
  CHECK(back == original);
  auto lossy = back.to_string_lossy();
  CHECK(lossy.is_owned());
  CHECK_EQ(lossy.as_str(), str("\uFFFD("));
  CString fine = CString::new_(str("fine")).unwrap();
  auto borrowed = fine.to_string_lossy();
  CHECK(borrowed.is_borrowed() && borrowed.as_str().as_ptr() == fine.as_bytes().data());
}
