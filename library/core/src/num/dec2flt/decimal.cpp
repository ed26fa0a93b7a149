// The exact decimal of the slow path: up to 768 digits, shifted by powers of
// two until the binary exponent and the rounded mantissa are known.
#include "vesk/core/num/dec2flt/mod.hpp"

namespace vesk::core::num::dec2flt::decimal {

using common::AsciiStr;

namespace {
#include "generated/decimal_tables.inc"

// Calls fn with the value of each leading digit and stops at the first other character. The
// subtraction wraps in u8, so one comparison rejects both sides: '.' is 46, and 46 - 48 becomes
// 254.
template <class Fn>
VESK_INLINE void parse_digits(AsciiStr& s, Fn&& fn) noexcept {
  while (s.ptr != s.end) {
    u8 c = u8(*s.ptr - '0');
    if (c >= 10) break;
    fn(c);
    s.ptr++;
  }
}
}  // namespace

// num_digits keeps counting past MAX_DIGITS although nothing more is stored. parse_decimal needs
// the full count to place the point and to notice the loss, and clamps it afterwards.
void Decimal::try_add_digit(u8 digit) noexcept {
  if (num_digits < MAX_DIGITS) digits[num_digits] = digit;
  num_digits += 1;
}

// Trailing zeros can go without touching decimal_point because the point is counted from the
// front: the value is 0.d1d2d3... * 10^decimal_point.
void Decimal::trim() noexcept {
  while (num_digits != 0 && digits[num_digits - 1] == 0) num_digits -= 1;
}

// Returns the nearest integer, with exact ties going to even: digits 2,5 with the point at 1 mean
// 2.5 and give 2, while 3,5 give 4.
u64 Decimal::round() const noexcept {
  if (num_digits == 0 || decimal_point < 0) return 0;
  // At most 18 integer digits are accumulated, which cannot overflow u64; anything larger
  // saturates to all ones.
  if (decimal_point > 18) return ~u64(0);
  usize dp = usize(decimal_point);
  u64 n = 0;
  for (usize i = 0; i < dp; ++i) {
    n *= 10;
    // Positions past the stored digits count as zeros, so a single 7 with the point at 3 gives
    // 700.
    if (i < num_digits) n += digits[i];
  }
  bool round_up = false;
  if (dp < num_digits) {
    round_up = digits[dp] >= 5;
    if (digits[dp] == 5 && dp + 1 == num_digits) {
      // Exactly halfway unless digits were dropped: to even.
      round_up = truncated || (dp != 0 && (digits[dp - 1] & 1) != 0);
    }
  }
  if (round_up) n += 1;
  return n;
}

// Tells how many digits multiplying by 2^shift adds in front. The table entry holds the larger
// candidate in its top 5 bits and an offset into the digits of a power of five in the low 11. If d
// sorts below those digits the answer is one less: doubling 4 gives 8, with no new digit, but
// doubling 5 gives 10.
usize number_of_digits_decimal_left_shift(const Decimal& d, usize shift) noexcept {
  shift &= 63;
  u16 x_a = LEFT_SHIFT_TABLE[shift];
  u16 x_b = LEFT_SHIFT_TABLE[shift + 1];
  usize num_new_digits = usize(x_a >> 11);
  usize pow5_a = usize(0x7FF & x_a);
  usize pow5_b = usize(0x7FF & x_b);
  const u8* pow5 = LEFT_SHIFT_POW5 + pow5_a;
  for (usize i = 0; i < pow5_b - pow5_a; ++i) {
    // d ran out while matching, so it is a proper prefix of the power and counts as smaller.
    if (i == d.num_digits) return num_new_digits - 1;
    if (d.digits[i] == pow5[i]) continue;
    return d.digits[i] < pow5[i] ? num_new_digits - 1 : num_new_digits;
  }
  return num_new_digits;
}

// Multiplies by 2^shift in place, from the last digit to the first, with n as the carry. The final
// length must be known beforehand so that writing stays at or behind the digits still to be read.
// For 0.75 and shift 1, the digits 7,5 become 1,5,0, the point moves from 0 to 1, and trim leaves
// 1.5.
void Decimal::left_shift(usize shift) noexcept {
  if (num_digits == 0) return;
  usize num_new_digits = number_of_digits_decimal_left_shift(*this, shift);
  usize read_index = num_digits;
  usize write_index = num_digits + num_new_digits;
  u64 n = 0;
  while (read_index != 0) {
    read_index -= 1;
    write_index -= 1;
    // With a shift of at most 60, n stays below 10 * 2^60, which fits in u64.
    n += u64(digits[read_index]) << shift;
    u64 quotient = n / 10;
    u64 remainder = n - 10 * quotient;
    // A digit beyond the capacity is dropped; if it was not zero, truncated records that the true
    // value is slightly larger, which round needs for ties.
    if (write_index < MAX_DIGITS)
      digits[write_index] = u8(remainder);
    else if (remainder > 0)
      truncated = true;
    n = quotient;
  }
  while (n > 0) {
    write_index -= 1;
    u64 quotient = n / 10;
    u64 remainder = n - 10 * quotient;
    if (write_index < MAX_DIGITS)
      digits[write_index] = u8(remainder);
    else if (remainder > 0)
      truncated = true;
    n = quotient;
  }
  num_digits += num_new_digits;
  if (num_digits > MAX_DIGITS) num_digits = MAX_DIGITS;
  decimal_point += i32(num_new_digits);
  trim();
}

// Divides by 2^shift as in long division, from the first digit on. This first loop gathers digits
// until the quotient has a nonzero digit.
void Decimal::right_shift(usize shift) noexcept {
  usize read_index = 0;
  usize write_index = 0;
  u64 n = 0;
  while ((n >> shift) == 0) {
    if (read_index < num_digits) {
      n = 10 * n + digits[read_index];
      read_index += 1;
    } else if (n == 0) {
      return;
    } else {
      // The digits ran out before the quotient began, so zeros are appended in thought. read_index
      // still counts them because the point depends on it: for the value 1 and shift 1, n goes
      // from 1 to 10, read_index reaches 2, the point drops from 1 to 0, and the digit 5 gives
      // 0.5.
      while ((n >> shift) == 0) {
        n *= 10;
        read_index += 1;
      }
      break;
    }
  }
  decimal_point -= i32(read_index) - 1;
  if (decimal_point < -DECIMAL_POINT_RANGE) {
    num_digits = 0;
    decimal_point = 0;
    truncated = false;
    return;
  }
  u64 mask = (u64(1) << shift) - 1;
  // At least one digit was consumed before the first write, so write_index stays behind read_index
  // and no unread digit is overwritten.
  while (read_index < num_digits) {
    u8 new_digit = u8(n >> shift);
    n = 10 * (n & mask) + digits[read_index];
    read_index += 1;
    digits[write_index] = new_digit;
    write_index += 1;
  }
  // The remainder is carried on with zeros appended. It ends because each factor of ten brings in
  // another factor of two, until 2^shift divides n.
  while (n > 0) {
    u8 new_digit = u8(n >> shift);
    n = 10 * (n & mask);
    if (write_index < MAX_DIGITS) {
      digits[write_index] = new_digit;
      write_index += 1;
    } else if (new_digit > 0) {
      truncated = true;
    }
  }
  num_digits = write_index;
  trim();
}

// Expects text without a sign whose syntax has already been checked, and skips no unknown
// characters. It fills d so that the value is 0.d1d2... * 10^decimal_point.
void parse_decimal(const u8* bytes, usize len, Decimal& d) noexcept {
  d.num_digits = 0;
  d.decimal_point = 0;
  d.truncated = false;
  AsciiStr s{bytes, bytes + len};
  const u8* start = s.ptr;
  while (s.first_is('0')) s.step();
  parse_digits(s, [&](u8 digit) { d.try_add_digit(digit); });
  if (s.first_is('.')) {
    s.step();
    const u8* first = s.ptr;
    // Zeros right after the point only move the point while no digit is stored.
    if (d.num_digits == 0)
      while (s.first_is('0')) s.step();
    // Copies eight digits at once; the bound on num_digits keeps the memcpy inside the array.
    // Subtracting 0x30 from every byte cannot borrow, since is_8digits has confirmed them all.
    while (s.len() >= 8 && d.num_digits + 8 < Decimal::MAX_DIGITS) {
      u64 v = s.read_u64();
      if (!common::is_8digits(v)) break;
      v -= 0x3030303030303030;
      __builtin_memcpy(d.digits + d.num_digits, &v, 8);
      d.num_digits += 8;
      s.step_by(8);
    }
    parse_digits(s, [&](u8 digit) { d.try_add_digit(digit); });
    // Negative or zero: minus the number of characters after the point.
    d.decimal_point = i32(first - s.ptr);
  }
  if (d.num_digits != 0) {
    // Trailing zeros carry no value.
    usize n_trailing_zeros = 0;
    // Walks back over the digits and the point. For "1200" it finds 2 zeros, so num_digits drops
    // from 4 to 2 and decimal_point becomes 2 + 2 = 4, which reads 0.12 * 10^4.
    for (const u8* p = s.ptr; p != start;) {
      --p;
      if (*p == '0')
        n_trailing_zeros += 1;
      else if (*p != '.')
        break;
    }
    d.decimal_point += i32(n_trailing_zeros);
    d.num_digits -= n_trailing_zeros;
    d.decimal_point += i32(d.num_digits);
    // Tested after the trailing zeros are gone, so an excess made up of zeros alone does not count
    // as truncation.
    if (d.num_digits > Decimal::MAX_DIGITS) {
      d.truncated = true;
      d.num_digits = Decimal::MAX_DIGITS;
    }
  }
  if (s.first_is2('e', 'E')) {
    s.step();
    bool neg_exp = false;
    if (s.first_is('-')) {
      neg_exp = true;
      s.step();
    } else if (s.first_is('+')) {
      s.step();
    }
    i32 exp_num = 0;
    parse_digits(s, [&](u8 digit) {
      // Stops growing once past 0x10000, so a very long exponent cannot overflow i32 yet remains
      // far outside the range of a float.
      if (exp_num < 0x10000) exp_num = 10 * exp_num + digit;
    });
    d.decimal_point += neg_exp ? -exp_num : exp_num;
  }
  for (usize i = d.num_digits; i < Decimal::MAX_DIGITS_WITHOUT_OVERFLOW; ++i) d.digits[i] = 0;
}

}  // namespace vesk::core::num::dec2flt::decimal
