// Case conversion of strings: the final-sigma rule, one-to-many mappings and
// the hand-over from the 16-byte ASCII path.
#include "harness.hpp"
#include "vesk/alloc/str/case.hpp"

using namespace vesk;
using core::str;
namespace astr = vesk::alloc::str;

// Keeps the converted string alive while it is compared.
#define CHECK_CONVERTS(conv, text, expected) \
  do {                                       \
    alloc::String out_ = conv(text);         \
    CHECK_EQ(out_.as_str(), str(expected));  \
  } while (0)

VESK_TEST(final_sigma) {
  struct Case {
    str text;
    str lower;
  } const cases[] = {
      {"ΟΔΟΣ", "οδος"},          // word-final
      {"Σ", "σ"},                // alone: nothing cased before it
      {"ΣΑ", "σα"},              // followed by a letter
      {"ΑΣ'", "ας'"},            // after a letter, then an apostrophe and the end
      {"ΑΣ'Α", "ασ'α"},          // the apostrophe is skipped both ways
      {"Α'Σ", "α'ς"},            // skipped backwards too
      {"ΑΣ ΒΣ", "ας βς"},        // two words
      {"1Σ", "1σ"},              // a digit is not cased
      {"ΑΣΣ", "ασς"},            // only the last one ends the word
      {"ΑΣ\u0301", "ας\u0301"},  // a combining mark is case-ignorable
  };
  for (const Case& k : cases) CHECK_CONVERTS(astr::to_lowercase, k.text, k.lower);
  CHECK_CONVERTS(astr::to_uppercase, "ς", str("Σ"));
}

VESK_TEST(one_to_many_mappings) {
  CHECK_CONVERTS(astr::to_uppercase, "straße", str("STRASSE"));
  CHECK_CONVERTS(astr::to_lowercase, "İ", str("i\u0307"));
  CHECK_CONVERTS(astr::to_uppercase, "ŉǰΐ", str("\u02bcNJ\u030c\u0399\u0308\u0301"));
  CHECK_CONVERTS(astr::to_uppercase, "ﬃ", str("FFI"));
  CHECK_CONVERTS(astr::to_lowercase, "", str(""));
  CHECK_CONVERTS(astr::to_uppercase, "", str(""));
}

VESK_TEST(ascii_fast_path_hand_over) {
  // 40 bytes with one two-byte letter at byte 20: bytes 0-15 go 16 at a
  // time, the rest character by character.
  str text = "ABCDEFGHIJKLMNOPQRST\u00c9UVWXYZ[]^_`@{|}~12";
  CHECK_EQ(text.len(), usize(40));
  alloc::String lower = astr::to_lowercase(text);
  CHECK_EQ(lower.as_str(), str("abcdefghijklmnopqrst\u00e9uvwxyz[]^_`@{|}~12"));
  CHECK(lower.capacity() >= text.len());
  str upper_in = "abcdefghijklmnopqrstuvwxyz0123456789 abcdefghijklmnopqrstuvwxyz!";
  CHECK_CONVERTS(astr::to_uppercase, upper_in, str("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ!"));
  // Long output through several internal flushes, with growth past the
  // input's length.
  alloc::String big;
  for (int i = 0; i < 200; ++i) big.push_str("ß-Σ ");
  alloc::String up = astr::to_uppercase(big.as_str());
  CHECK_EQ(up.len(), usize(200 * 6));
  alloc::String expect;
  for (int i = 0; i < 200; ++i) expect.push_str("SS-Σ ");
  CHECK_EQ(up.as_str(), expect.as_str());
}

VESK_TEST(every_ascii_byte_in_the_word_path) {
  // 128 bytes, each ASCII value once, at every offset within the 16-byte
  // blocks as the text is rotated.
  for (int shift = 0; shift < 16; ++shift) {
    char in[128], lower[128], upper[128];
    for (int i = 0; i < 128; ++i) {
      char b = char((i + shift) % 128);
      in[i] = b;
      lower[i] = b >= 'A' && b <= 'Z' ? char(b + 32) : b;
      upper[i] = b >= 'a' && b <= 'z' ? char(b - 32) : b;
    }
    str text = str::from_utf8_unchecked(in, 128);
    CHECK_CONVERTS(astr::to_lowercase, text, str::from_utf8_unchecked(lower, 128));
    CHECK_CONVERTS(astr::to_uppercase, text, str::from_utf8_unchecked(upper, 128));
  }
}
