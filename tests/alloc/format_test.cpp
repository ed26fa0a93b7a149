// Formatting into a new string: the text is staged on the stack before it
// reaches the string, so texts shorter and longer than the stage, pieces
// that cross its end, characters of every UTF-8 length, and a form that
// fails (a panic with the unwrap message) are what can go wrong.
#include "harness.hpp"
#include "vesk/alloc/fmt.hpp"
#include "vesk/core/macros.hpp"

using namespace vesk;
using alloc::String;
using core::str;

namespace {

// A form that refuses to write.
struct Refuses {
  core::fmt::Result fmt_display(core::fmt::Formatter&) const { return core::fmt::error(); }
};

// n bytes of a repeating alphabet, so that misplaced copies show.
String letters(usize n, char first) {
  String s;
  for (usize i = 0; i < n; ++i) s.push(char32_t(first + char(i % 26)));
  return s;
}

}  // namespace

VESK_TEST(format_stages_and_flushes_every_length) {
  // Two arguments around a separator, the first of every length from 0 to
  // 600 (the stage holds 256): the text must be the plain concatenation.
  const String tail = letters(40, 'a');
  for (usize n = 0; n <= 600; n += (n < 300 ? 1 : 37)) {
    const String head = letters(n, 'A');
    String s = VESK_FORMAT("{}, {}", head.as_str(), tail.as_str());
    String want = head.clone();
    want.push_str(", ");
    want.push_str(tail.as_str());
    CHECK_EQ(s.as_str(), want.as_str());
    CHECK(s.capacity() >= s.len());
  }
}

VESK_TEST(format_characters_and_padding) {
  // Fill characters go through write_char: one to four bytes each, also
  // when the stage is nearly full.
  const String head = letters(250, 'a');
  String s = VESK_FORMAT("{}{:é^9}{:€<3}{:😀>2}{}", head.as_str(), U'x', U'y', U'z', U'.');
  String want = head.clone();
  want.push_str("ééééxéééé" "y€€" "😀z.");
  CHECK_EQ(s.as_str(), want.as_str());
  // An argument first with short pieces starts from no capacity at all and
  // still ends with the whole text.
  String n = VESK_FORMAT("{} {}: {}", "worker", 17, "connection closed");
  CHECK_EQ(n.as_str(), str("worker 17: connection closed"));
}

VESK_TEST(format_failing_form_panics) {
  CHECK_EQ(vesk_test::panic_message([] { (void)VESK_FORMAT("a{}b", Refuses{}); }),
           str("a formatting trait implementation returned an error: Error"));
}
