// prop, charmap, lower, upper: character properties, character case
// mappings and the string case conversions.
#include "probe.hpp"
#include "vesk/alloc/str/case.hpp"
#include "vesk/core/unicode/mod.hpp"

namespace vesk_probe {
namespace {

namespace uni = vesk::core::unicode;

// A scalar value in hex; false when malformed or not a scalar value.
bool parse_scalar(str text, char32_t& out) {
  // Eight digits of four bits each fill the 32-bit accumulator exactly, so the length limit keeps
  // the shift below from losing high bits. Leading zeros count towards it: "00000041" is accepted
  // as 0x41, nine digits are not.
  if (text.is_empty() || text.len() > 8) return false;
  vesk::u32 cp = 0;
  for (u8 c : text) {
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return false;
    cp = cp << 4 | vesk::u32(d);
  }
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  // Written only on success, so callers may pass an uninitialised variable as long as they stop on
  // false.
  out = char32_t(cp);
  return true;
}

void hex_cp_field(Reply& r, char32_t c) {
  char buf[8];
  int n = 0;
  vesk::u32 v = c;
  // Starts at the top nibble and skips leading zeros, but never the last digit, so zero still
  // prints "0". For 0x1F600 the shift drops from 28 to 16 and five digits follow, "1f600".
  int shift = 28;
  while (shift > 0 && (v >> shift) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) buf[n++] = "0123456789abcdef"[(v >> shift) & 0xF];
  r.field(str::from_utf8_unchecked(buf, usize(n)));
}

void prop_command(Fields f, Reply& r) {
  if (f.size() != 2) return r.bad("usage: prop NAME CODEPOINT");
  char32_t c;
  if (!parse_scalar(f[1], c)) return r.bad("CODEPOINT is not a scalar value in hex");
  struct Entry {
    str name;
    bool (*lookup)(char32_t);
  };
  // Captureless lambdas convert to plain function pointers, which gives every row the same type to
  // call through.
  static const Entry props[] = {
      {"alphabetic", [](char32_t c) { return uni::alphabetic::lookup(c); }},
      {"case_ignorable", [](char32_t c) { return uni::case_ignorable::lookup(c); }},
      {"cased", [](char32_t c) { return uni::cased::lookup(c); }},
      {"cc", [](char32_t c) { return uni::cc::lookup(c); }},
      {"grapheme_extend", [](char32_t c) { return uni::grapheme_extend::lookup(c); }},
      {"lowercase", [](char32_t c) { return uni::lowercase::lookup(c); }},
      {"n", [](char32_t c) { return uni::n::lookup(c); }},
      {"uppercase", [](char32_t c) { return uni::uppercase::lookup(c); }},
      {"white_space", [](char32_t c) { return uni::white_space::lookup(c); }},
      {"printable", [](char32_t c) { return uni::is_printable(c); }},
  };
  for (const Entry& e : props) {
    if (f[0] == e.name) {
      r.ok();
      r.field(e.lookup(c) ? str("1") : str("0"));
      // Leaving here keeps the reply to a single verdict, since falling out of the loop means no
      // name matched.
      return;
    }
  }
  r.bad("unknown property NAME");
}
VESK_PROBE_COMMAND("prop", prop_command);

void charmap_command(Fields f, Reply& r) {
  if (f.size() != 2) return r.bad("usage: charmap lower|upper CODEPOINT");
  bool lower = f[0] == str("lower");
  if (!lower && f[0] != str("upper")) return r.bad("expected lower or upper");
  char32_t c;
  if (!parse_scalar(f[1], c)) return r.bad("CODEPOINT is not a scalar value in hex");
  uni::conversions::Mapping m = lower ? uni::conversions::to_lower(c) : uni::conversions::to_upper(c);
  // The first code point is always the mapping (U+0000 maps to itself); the
  // later slots are filled only by multi-character mappings.
  r.ok();
  bool first = true;
  for (char32_t x : m) {
    // Upper of U+00DF is "SS", so the reply carries 53 twice and drops any zero slot after them.
    if (first || x != 0) hex_cp_field(r, x);
    first = false;
  }
}
VESK_PROBE_COMMAND("charmap", charmap_command);

// A Command is a bare function pointer with no room for a direction, so each direction is its own
// instantiation.
template <bool Upper>
void case_command(Fields f, Reply& r) {
  if (f.size() != 1) return r.bad(Upper ? str("usage: upper TEXT") : str("usage: lower TEXT"));
  vesk::alloc::String text;
  if (!hex_decode(f[0], text)) return r.bad("TEXT is not hex");
  // Decoded hex can be any bytes, while the conversions below take text.
  if (!is_utf8(text.as_ptr(), text.len())) return r.bad("TEXT is not UTF-8");
  vesk::alloc::String out =
      Upper ? vesk::alloc::str::to_uppercase(text.as_str()) : vesk::alloc::str::to_lowercase(text.as_str());
  r.ok();
  r.hex_field(out.as_str());
}
// The macro names its static object after __LINE__, so the two registrations must stay on separate
// lines.
VESK_PROBE_COMMAND("lower", case_command<false>);
VESK_PROBE_COMMAND("upper", case_command<true>);

}  // namespace
}  // namespace vesk_probe
