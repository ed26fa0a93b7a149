// Integer parsing against a plain reference that accumulates in 128 bits
// (and, for 128-bit types, with explicit overflow checks): the same value or
// the same error kind for every type and radix.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "vesk/core/num/mod.hpp"

using namespace vesk;
using core::num::IntErrorKind;

namespace {

// Runs the library's parser and a digit-by-digit reference on the same text and aborts when they
// disagree. The input's first byte picks the radix and a signed and an unsigned type of one width;
// the rest is the text. Outcome's kind matters only when ok is false, and its bits only when ok is
// true.
struct Outcome {
  bool ok;
  IntErrorKind kind;
  u128 bits;  // the value's two's-complement bits
};

template <class T>
Outcome reference(const u8* s, size_t n, u32 radix) {
  constexpr bool is_signed = T(-1) < T(0);
  if (n == 0) return {false, IntErrorKind::Empty, 0};
  if (n == 1 && (s[0] == '+' || s[0] == '-')) return {false, IntErrorKind::InvalidDigit, 0};
  bool neg = false;
  if (s[0] == '+') {
    s++;
    n--;
  } else if (is_signed && s[0] == '-') {
    // For an unsigned type a leading minus stays in the text and fails in the loop as an invalid
    // digit.
    s++;
    n--;
    neg = true;
  }
  T acc = 0;
  for (size_t i = 0; i < n; ++i) {
    u32 c = s[i], d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'z')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z')
      d = c - 'A' + 10;
    else
      d = 99;
    if (d >= radix) return {false, IntErrorKind::InvalidDigit, 0};
    T next;
    bool over = __builtin_mul_overflow(acc, T(radix), &next);
    // Negative values are built downwards so that the minimum can be reached: for i8, -12 * 10 - 8
    // gives -128, while +128 would not fit.
    over = over || (neg ? __builtin_sub_overflow(next, T(d), &next) : __builtin_add_overflow(next, T(d), &next));
    // The first failure from the left wins: for i8 in radix 10, 999x is PosOverflow because the x
    // is never reached.
    if (over) return {false, neg ? IntErrorKind::NegOverflow : IntErrorKind::PosOverflow, 0};
    acc = next;
  }
  return {true, IntErrorKind::Empty, u128(acc)};
}

template <class T>
void check(const u8* s, size_t n, u32 radix) {
  auto r = core::num::from_str_radix<T>(core::str::from_utf8_unchecked(s, n), radix);
  Outcome want = reference<T>(s, n, radix);
  if (r.is_ok() != want.ok) abort();
  if (r.is_ok() && u128(r.unwrap_unchecked()) != want.bits) abort();
  if (r.is_err() && r.unwrap_err_unchecked().kind() != want.kind) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // A first byte of 75 gives radix 2 + 5 = 7 and case 2, the 32-bit types.
  u32 radix = 2 + data[0] % 35;
  const u8* s = data + 1;
  size_t n = size - 1;
  switch ((data[0] / 35) % 6) {
    case 0:
      check<i8>(s, n, radix);
      check<u8>(s, n, radix);
      break;
    case 1:
      check<i16>(s, n, radix);
      check<u16>(s, n, radix);
      break;
    case 2:
      check<i32>(s, n, radix);
      check<u32>(s, n, radix);
      break;
    case 3:
      check<i64>(s, n, radix);
      check<u64>(s, n, radix);
      break;
    case 4:
      check<i128>(s, n, radix);
      check<u128>(s, n, radix);
      break;
    default:
      check<isize>(s, n, radix);
      check<usize>(s, n, radix);
      break;
  }
  return 0;
}
