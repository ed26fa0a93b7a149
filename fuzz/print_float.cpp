// The float printer: the shortest text of any bit pattern parses back to the
// same bits, the fast and exact digit generators agree, and the exact forms
// (also the fixed text from integer arithmetic, where it answers) equal the
// C library's correctly rounded printf.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_support.hpp"
#include "vesk/core/fmt/mod.hpp"
#include "vesk/core/num/flt2dec/strategy/dragon.hpp"
#include "vesk/core/num/flt2dec/strategy/grisu.hpp"
#include "vesk/core/num/flt2dec/strategy/schubfach.hpp"
#include "vesk/core/num/mod.hpp"

using namespace vesk;
using namespace vesk::core::num::flt2dec;
namespace d2f = vesk::core::num::dec2flt;

namespace {

// Scratch shared by every call below; each render overwrites text, so it must be compared before
// the next one.
u8 buf[1024];
core::num::fmt::Part parts[6];
char text[2048], want[2048];

// Runs every comparison for one value and aborts on the first mismatch. prec is any number: each
// use reduces it by its own modulus to fit the arrays.
template <class F>
void check(F v, unsigned prec) {
  auto back = [](const char* t) {
    auto r = d2f::dec2flt<F>(core::str::from_utf8_unchecked(t, strlen(t)));
    if (r.is_err()) abort();
    return r.unwrap_unchecked();
  };
  // The text carries no NaN payload, so any NaN matches any NaN; all else is compared by bits,
  // which keeps -0 and +0 apart.
  auto same = [](F a, F b) {
    if (a != a) return b != b;
    return __builtin_memcmp(&a, &b, sizeof a) == 0;
  };
  fuzz_support::render(shortest_decimal_parts(v, Sign::Minus, 0, buf, 17, parts, 4), text, sizeof text);
  if (!same(back(text), v)) abort();
  fuzz_support::render(shortest_exponent_parts(v, Sign::Minus, 0, 0, false, buf, 17, parts, 6), text, sizeof text);
  if (!same(back(text), v)) abort();

  auto [neg, full] = decoder::decode(v);
  if (full.kind == FullDecoded::Kind::Finite) {
    u8 a[17], b[17];
    Digits g = strategy::grisu::format_shortest(full.finite, a, 17);
    Digits d = strategy::dragon::format_shortest(full.finite, b, 17);
    if (g.len != d.len || g.exp != d.exp || memcmp(a, b, g.len) != 0) abort();
    // Overwrites a, which has already been compared; b keeps dragon's digits as the reference.
    Digits s = strategy::schubfach::format_shortest(v, a);
    if (s.len != d.len || s.exp != d.exp || memcmp(a, b, s.len) != 0) abort();
    u8 x[64], y[64];
    // n is 1 to 60, so it fits the 64 bytes of x and y. With prec 6, n is 7 and the limits are
    // -32768, -6, 0 and 6.
    usize n = 1 + prec % 60;
    for (i16 limit : {i16(INT16_MIN), i16(-i16(prec % 400)), i16(0), i16(prec % 30)}) {
      Digits ge = strategy::grisu::format_exact(full.finite, x, n, limit);
      Digits de = strategy::dragon::format_exact(full.finite, y, n, limit);
      if (ge.len != de.len || ge.exp != de.exp || memcmp(x, y, ge.len) != 0) abort();
    }
    // p counts digits after the point, as in %e, while exact_exponent_parts takes all significant
    // digits, hence p + 1.
    unsigned p = prec % 700;
    fuzz_support::render(exact_exponent_parts(v, Sign::Minus, p + 1, false, buf, sizeof buf, parts, 6), text,
                         sizeof text);
    snprintf(want, sizeof want, "%.*e", int(p), double(v));
    // printf writes the exponent as e+XX / e-XX.
    char* e = strchr(want, 'e');
    // atoi drops the plus sign and leading zeros, so "e+05" becomes "e5" and "e-07" becomes "e-7".
    int x10 = atoi(e + 1);
    snprintf(e, want + sizeof want - e, "e%d", x10);
    if (strcmp(text, want) != 0) abort();
    fuzz_support::render(exact_decimal_parts(v, Sign::Minus, p, buf, sizeof buf, parts, 4), text, sizeof text);
    snprintf(want, sizeof want, "%.*f", int(p), double(v));
    // A text that fills want may have been cut short by snprintf, so it is not compared.
    if (strlen(want) < sizeof want - 1 && strcmp(text, want) != 0) abort();
    u8 fixed[core::fmt::FIXED_ROOM];
    const unsigned fp = prec % 24;
    const usize fixed_len = core::fmt::fixed_text(v, fp, fixed);
    // Length 0 means fixed_text gave no answer, which is accepted.
    if (fixed_len != 0) {
      snprintf(want, sizeof want, "%.*f", int(fp), double(v));
      if (fixed_len != strlen(want) || memcmp(fixed, want, fixed_len) != 0) abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 12) return 0;
  u64 b64;
  u32 b32, prec;
  memcpy(&b64, data, 8);
  memcpy(&b32, data + 8, 4);
  // Low byte first, 6 when absent: bytes 0x2C 0x01 give 300, hence p 300 and fp 12.
  prec = size > 12 ? data[12] | (size > 13 ? data[13] << 8 : 0) : 6;
  check(__builtin_bit_cast(f64, b64), prec);
  check(__builtin_bit_cast(f32, b32), prec);
  return 0;
}
