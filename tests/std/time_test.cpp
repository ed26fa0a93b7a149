// Durations: arithmetic and its panics, float seconds, the Debug form; instants
// and system time against the C library's clocks.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "harness.hpp"
#include "vesk/core/time.hpp"
#include "vesk/std/panic.hpp"
#include "vesk/std/time.hpp"

using namespace vesk;
using core::None;
using core::Option;
using core::Some;
using core::str;
using core::time::Duration;
using core::time::TryFromFloatSecsError;
using vesk::std::sys::unix::time::Timespec;
using vesk::std::time::Instant;
using vesk::std::time::SystemTime;
using vesk::std::time::SystemTimeError;
namespace fmt = vesk::core::fmt;

namespace {

using vesk_test::FormatSpec;
using vesk_test::panic_message;
using vesk_test::to_text;

constexpr u64 U64_MAX = ~u64(0);

// The message of the panic that f raises (empty when it returns).
Duration dur(u64 s, u32 n) { return Duration::new_(s, n); }

}  // namespace

// The constructor moves whole seconds out of the nanosecond argument, so 2'500'000'000 ns adds 2 s
// and leaves 500'000'000. The second row sits just under the carry: 999'999'999 stays as it is.
VESK_TEST(duration_new_normalises_and_overflows) {
  CHECK_EQ(dur(1, 2'500'000'000u), dur(3, 500'000'000));
  CHECK_EQ(dur(5, 999'999'999).subsec_nanos(), 999'999'999u);
  // One billion nanoseconds is the smallest argument that carries a second, and U64_MAX has no
  // room for it.
  CHECK_EQ(panic_message([] { (void)dur(U64_MAX, 1'000'000'000); }), str("overflow in Duration::new"));
  CHECK_EQ(Duration::from_millis(1'234), dur(1, 234'000'000));
  CHECK_EQ(Duration::from_micros(1'000'001), dur(1, 1'000));
  // U64_MAX is 18'446'744'073'709'551'615, so dividing by 1'000'000'000 gives the seconds and the
  // remainder gives the nanoseconds.
  CHECK_EQ(Duration::from_nanos(U64_MAX), dur(18'446'744'073, 709'551'615));
  CHECK(Duration::MAX.as_nanos() == u128(U64_MAX) * 1'000'000'000u + 999'999'999u);
  CHECK(dur(2, 5'000'000).as_millis() == 2005);
  CHECK_EQ(dur(1, 0) < dur(1, 1), true);
  CHECK_EQ(dur(0, 999'999'999) < dur(1, 0), true);
}

// Each row states the checked sum and difference, and the saturating results are derived from the
// same row: a None sum must become Duration::MAX and a None difference Duration::ZERO.
VESK_TEST(duration_checked_and_saturating_arithmetic) {
  struct Case {
    Duration a, b;
    Option<Duration> sum, diff;
  };
  // The nanosecond halves are chosen to force a carry or a borrow. For 3 s 100 ns minus 1 s 200
  // ns, one second is borrowed: 1'000'000'100 - 200 = 999'999'900 ns, leaving 3 - 1 - 1 = 1 s.
  const Case cases[] = {
      {dur(1, 600'000'000), dur(2, 500'000'000), Some(dur(4, 100'000'000)), None},
      {dur(3, 100), dur(1, 200), Some(dur(4, 300)), Some(dur(1, 999'999'900))},
      {dur(U64_MAX, 0), dur(0, 999'999'999), Some(Duration::MAX), Some(dur(U64_MAX - 1, 1))},
      {Duration::MAX, dur(0, 1), None, Some(dur(U64_MAX, 999'999'998))},
      {dur(0, 0), dur(0, 1), Some(dur(0, 1)), None},
  };
  for (const Case& c : cases) {
    CHECK_EQ(c.a.checked_add(c.b), c.sum);
    CHECK_EQ(c.a.checked_sub(c.b), c.diff);
    CHECK_EQ(c.a.saturating_add(c.b), c.sum.is_some() ? c.sum.unwrap_unchecked() : Duration::MAX);
    CHECK_EQ(c.a.saturating_sub(c.b), c.diff.is_some() ? c.diff.unwrap_unchecked() : Duration::ZERO);
  }
  CHECK_EQ(dur(1, 500'000'000).checked_mul(3), Some(dur(4, 500'000'000)));
  // The nanosecond product is 3'999'999'996'000'000'000, far beyond 32 bits, so it has to be
  // formed in a wider type before the seconds are split off.
  CHECK_EQ(dur(0, 999'999'999).checked_mul(4'000'000'000u), Some(dur(3'999'999'996, 0)));
  // U64_MAX / 2 + 1 is 2^63, so doubling it gives 2^64, one more than the seconds can hold.
  CHECK_EQ(dur(U64_MAX / 2 + 1, 0).checked_mul(2), Option<Duration>(None));
  // The doubled seconds are U64_MAX - 1, and the doubled nanoseconds carry exactly one more. The
  // result lands on the limit without passing it.
  CHECK_EQ(dur(U64_MAX / 2, 500'000'000).checked_mul(2), Some(dur(U64_MAX, 0)));
  CHECK_EQ(Duration::MAX.saturating_mul(2), Duration::MAX);
  // The odd second left over from 7 / 2 goes on into the nanoseconds as 1'000'000'000 / 2.
  CHECK_EQ(dur(7, 0).checked_div(2), Some(dur(3, 500'000'000)));
  CHECK_EQ(dur(1, 0).checked_div(3), Some(dur(0, 333'333'333)));
  // 2^64 - 1 equals (2^32 - 1) * (2^32 + 1), so the seconds divide evenly to 4'294'967'297. The
  // 999'999'999 ns are less than the divisor and vanish.
  CHECK_EQ(Duration::MAX.checked_div(u32(-1)), Some(dur(4'294'967'297, 0)));
  CHECK_EQ(dur(1, 0).checked_div(0), Option<Duration>(None));
  CHECK_EQ(dur(1, 0).abs_diff(dur(3, 5)), dur(2, 5));
  // The compound operators run in sequence on one value: 1 s, 1.999999999 s, 3.999999998 s, 3 s
  // and back to 1 s. An error in one step shows in the final comparison.
  Duration d = dur(1, 0);
  d += dur(0, 999'999'999);
  d *= 2;
  d -= dur(0, 999'999'998);
  d /= 3;
  CHECK_EQ(d, dur(1, 0));
  CHECK_EQ(2u * dur(1, 1), dur(2, 2));
}

VESK_TEST(duration_operator_panics) {
  struct Case {
    // A plain function pointer lets lambdas of different types share one table; for that they must
    // not capture anything.
    void (*op)();
    str text;
  };
  const Case cases[] = {
      {[] { (void)(Duration::MAX + dur(0, 1)); }, "overflow when adding durations"},
      {[] { (void)(dur(0, 0) - dur(0, 1)); }, "overflow when subtracting durations"},
      {[] { (void)(Duration::MAX * 2u); }, "overflow when multiplying duration by scalar"},
      {[] { (void)(dur(1, 0) / 0u); }, "divide by zero error when dividing duration by scalar"},
      {[] {
         Duration d = Duration::MAX;
         d += dur(1, 0);
       },
       "overflow when adding durations"},
      {[] { (void)Duration::from_secs_f64(-1.0); }, "can not convert float seconds to Duration: value is negative"},
      {[] { (void)Duration::from_secs_f32(NAN); },
       "can not convert float seconds to Duration: value is either too big or NaN"},
  };
  for (const Case& c : cases) CHECK_EQ(panic_message(c.op), c.text);
}

VESK_TEST(duration_float_seconds) {
  using K = TryFromFloatSecsError::Kind;
  // `d` is compared only in rows where `ok` is true and `kind` only where it is false, so the
  // K::Negative in the successful rows has no meaning.
  struct Case {
    double secs;
    bool ok;
    Duration d;
    K kind;
  };
  // The small values straddle half a nanosecond: 4e-10 rounds to 0 and 6e-10 to 1. 0.9999999999
  // rounds to 1'000'000'000 ns and must carry into a full second. 18446744073709549568 is 2^64 -
  // 2048, the largest double below the limit, while 2^64 itself is rejected. Negative zero counts
  // as zero, not as a negative value.
  const Case cases[] = {
      {0.0, true, dur(0, 0), K::Negative},
      {-0.0, true, dur(0, 0), K::Negative},
      {1.5, true, dur(1, 500'000'000), K::Negative},
      {2.7, true, dur(2, 700'000'000), K::Negative},
      {1e-9, true, dur(0, 1), K::Negative},
      {4e-10, true, dur(0, 0), K::Negative},
      {6e-10, true, dur(0, 1), K::Negative},
      {0.9999999999, true, dur(1, 0), K::Negative},
      {5e-324, true, dur(0, 0), K::Negative},
      {18446744073709549568.0, true, dur(18446744073709549568ull, 0), K::Negative},
      {4503599627370496.0, true, dur(4503599627370496ull, 0), K::Negative},  // 2^52
      {9007199254740991.0, true, dur(9007199254740991ull, 0), K::Negative},  // 2^53 - 1
      {4503599627370495.5, true, dur(4503599627370495ull, 500'000'000), K::Negative},
      {18446744073709551616.0, false, {}, K::OverflowOrNan},
      {1e300, false, {}, K::OverflowOrNan},
      {INFINITY, false, {}, K::OverflowOrNan},
      {NAN, false, {}, K::OverflowOrNan},
      {-1e-12, false, {}, K::Negative},
      {-INFINITY, false, {}, K::Negative},
  };
  for (const Case& c : cases) {
    auto r = Duration::try_from_secs_f64(c.secs);
    CHECK_EQ(r.is_ok(), c.ok);
    // The unchecked accessors run only when the result is on the expected side; a wrong side is
    // already reported by the comparison above.
    if (c.ok && r.is_ok()) CHECK_EQ(r.unwrap_unchecked(), c.d);
    if (!c.ok && r.is_err()) CHECK(r.unwrap_err_unchecked().kind() == c.kind);
  }
  // 2^-10 s is exactly 976562.5 ns and 3 * 2^-10 s is 2929687.5 ns: the
  // halves go to the even nanosecond.
  CHECK_EQ(Duration::try_from_secs_f64(0x1p-10).unwrap(), dur(0, 976'562));
  // This half goes up and the previous one goes down, so the pair rules out both truncation and
  // rounding halves upwards.
  CHECK_EQ(Duration::try_from_secs_f64(0x3p-10).unwrap(), dur(0, 2'929'688));
  CHECK_EQ(Duration::try_from_secs_f32(0.25f).unwrap(), dur(0, 250'000'000));
  CHECK_EQ(Duration::try_from_secs_f32(16777216.0f).unwrap(), dur(16777216, 0));
  CHECK(Duration::try_from_secs_f32(-2.0f).is_err());
  // These values and results are exactly representable in binary, which is why plain == is enough.
  CHECK(dur(1, 500'000'000).as_secs_f64() == 1.5);
  CHECK(dur(3, 0).mul_f64(0.5) == dur(1, 500'000'000));
  CHECK(dur(3, 0).div_f64(2.0) == dur(1, 500'000'000));
  CHECK(dur(3, 0).div_duration_f64(dur(2, 0)) == 1.5);
}

VESK_TEST(try_from_float_secs_error_text_forms) {
  TryFromFloatSecsError neg(TryFromFloatSecsError::Kind::Negative);
  TryFromFloatSecsError big(TryFromFloatSecsError::Kind::OverflowOrNan);
  CHECK_EQ(to_text<fmt::Display>(neg), str("can not convert float seconds to Duration: value is negative"));
  CHECK_EQ(to_text<fmt::Display>(big),
           str("can not convert float seconds to Duration: value is either too big or NaN"));
  // Precision on the Display text is a maximum length: 7 keeps just "can not".
  FormatSpec narrow;
  narrow.precision = Some(usize(7));
  CHECK_EQ(to_text<fmt::Display>(neg, narrow), str("can not"));
  CHECK_EQ(to_text<fmt::Debug>(neg), str("TryFromFloatSecsError { kind: Negative }"));
  CHECK_EQ(to_text<fmt::Debug>(big), str("TryFromFloatSecsError { kind: OverflowOrNan }"));
}

VESK_TEST(duration_debug_forms) {
  // fmt::SignPlus is a bit position, so it has to be shifted to make the flag mask.
  constexpr u32 plus = 1u << fmt::SignPlus;
  struct Case {
    Duration d;
    Option<usize> precision;
    Option<usize> width;
    fmt::RawAlign align;
    u32 flags;
    str text;
  };
  using A = fmt::RawAlign;
  const Option<usize> no = None;
  auto n = [](usize v) { return Option<usize>(Some(v)); };
  // The unit is picked before rounding, so 999'999'999 ns at precision 0 reads 1000ms and does not
  // turn into 1s. Rounding U64_MAX seconds upwards prints 18446744073709551616, a number that no
  // longer fits in u64. Width counts characters, not bytes: the two-byte micro sign takes one
  // column, and a plus sign takes one too. With A::Unknown the padding goes on the right; centring
  // 4 characters in 9 puts 2 spaces before and 3 after.
  const Case cases[] = {
      {dur(1, 500'000'000), no, no, A::Unknown, 0, "1.5s"},
      {dur(0, 1'000'000), no, no, A::Unknown, 0, "1ms"},
      {dur(0, 1'000'001), no, no, A::Unknown, 0, "1.000001ms"},
      {dur(0, 0), no, no, A::Unknown, 0, "0ns"},
      {dur(0, 1'000), no, no, A::Unknown, 0, "1\u00b5s"},
      {dur(0, 999), no, no, A::Unknown, 0, "999ns"},
      {dur(0, 1'500), no, no, A::Unknown, 0, "1.5\u00b5s"},
      {dur(7, 0), no, no, A::Unknown, 0, "7s"},
      {dur(1, 1), no, no, A::Unknown, 0, "1.000000001s"},
      {dur(1, 234'500'000), n(2), no, A::Unknown, 0, "1.23s"},
      {dur(1, 235'000'000), n(2), no, A::Unknown, 0, "1.24s"},
      {dur(0, 999'999'999), n(0), no, A::Unknown, 0, "1000ms"},
      {dur(0, 999'999'999), n(3), no, A::Unknown, 0, "1000.000ms"},
      {dur(1, 999'500'000), n(3), no, A::Unknown, 0, "2.000s"},
      {dur(1, 500'000'000), n(12), no, A::Unknown, 0, "1.500000000000s"},
      {dur(1, 0), n(3), no, A::Unknown, 0, "1.000s"},
      {dur(U64_MAX, 999'999'999), n(0), no, A::Unknown, 0, "18446744073709551616s"},
      {dur(U64_MAX, 999'999'999), no, no, A::Unknown, 0, "18446744073709551615.999999999s"},
      {dur(1, 500'000'000), no, n(10), A::Right, 0, "      1.5s"},
      {dur(1, 500'000'000), no, n(10), A::Unknown, 0, "1.5s      "},
      {dur(1, 500'000'000), no, n(9), A::Center, 0, "  1.5s   "},
      {dur(1, 500'000'000), no, n(3), A::Right, 0, "1.5s"},
      {dur(0, 1'000), no, n(5), A::Right, 0, "  1\u00b5s"},
      {dur(1, 500'000'000), n(3), n(8), A::Right, 0, "  1.500s"},
      {dur(1, 500'000'000), n(12), n(16), A::Right, 0, " 1.500000000000s"},
      {dur(U64_MAX, 999'999'999), n(0), n(22), A::Right, 0, " 18446744073709551616s"},
      {dur(1, 500'000'000), no, no, A::Unknown, plus, "+1.5s"},
      {dur(0, 5), no, n(5), A::Right, plus, " +5ns"},
  };
  for (const Case& c : cases) {
    FormatSpec s;
    s.precision = c.precision;
    s.width = c.width;
    s.align = c.align;
    s.flags = c.flags;
    CHECK_EQ(to_text<fmt::Debug>(c.d, s), c.text);
  }
  FormatSpec star;
  star.width = Some(usize(7));
  // The text has three characters, so a width of 7 leaves four places for the fill.
  star.fill = U'*';
  star.align = A::Right;
  CHECK_EQ(to_text<fmt::Debug>(dur(0, 2'000), star), str("****2\u00b5s"));
}

namespace {
// Reads a clock directly and wraps the result in Timespec, so that it can be ordered against the
// inner value of an Instant or SystemTime.
Timespec c_clock(clockid_t id) {
  struct timespec ts;
  CHECK_EQ(clock_gettime(id, &ts), 0);
  return Timespec::new_(ts.tv_sec, ts.tv_nsec);
}
}  // namespace

VESK_TEST(clocks_read_the_c_library_clocks) {
  // The boot-time clock: between two direct readings of CLOCK_BOOTTIME.
  for (int i = 0; i < 100; ++i) {
    // CLOCK_BOOTTIME does not run backwards, so a reading taken between two others must lie
    // between them. Equality is allowed because the clock need not advance between calls.
    Timespec before = c_clock(CLOCK_BOOTTIME);
    Instant now = Instant::now();
    Timespec after = c_clock(CLOCK_BOOTTIME);
    CHECK(before <= now.as_inner() && now.as_inner() <= after);
  }
  // The real-time clock can be set, so this bracket relies on nobody stepping it back between the
  // three readings.
  Timespec before = c_clock(CLOCK_REALTIME);
  SystemTime now = SystemTime::now();
  Timespec after = c_clock(CLOCK_REALTIME);
  CHECK(before <= now.as_inner() && now.as_inner() <= after);
  CHECK(now.duration_since(SystemTime::UNIX_EPOCH).is_ok());
  Instant start = Instant::now();
  // The bound is deliberately wide, so that a slow run still passes.
  CHECK(start.elapsed() < Duration::from_secs(60));
  CHECK(Instant::now() >= start);
}

// The points are 100.9 s and 102.1 s, so the difference of 1.2 s needs a borrow from the seconds.
// In the reverse direction duration_since and operator- give zero instead of panicking; only the
// checked form reports None.
VESK_TEST(instant_differences_saturate) {
  Instant a = Instant::from_inner(Timespec::new_(100, 900'000'000));
  Instant b = Instant::from_inner(Timespec::new_(102, 100'000'000));
  CHECK_EQ(b.duration_since(a), dur(1, 200'000'000));
  CHECK_EQ(b - a, dur(1, 200'000'000));
  CHECK_EQ(a.duration_since(b), Duration::ZERO);
  CHECK_EQ(a - b, Duration::ZERO);
  CHECK_EQ(a.saturating_duration_since(b), Duration::ZERO);
  CHECK_EQ(a.checked_duration_since(b), Option<Duration>(None));
  CHECK_EQ(b.checked_duration_since(a), Some(dur(1, 200'000'000)));
  CHECK(a + dur(1, 200'000'000) == b);
  CHECK(b - dur(1, 200'000'000) == a);
  Instant c = a;
  // 100.9 s plus 0.1 s carries to exactly 101 s. Taking 1 s and 1 ns away then borrows, giving 99
  // s and 999'999'999 ns.
  c += dur(0, 100'000'000);
  CHECK(c.as_inner() == Timespec::new_(101, 0));
  c -= dur(1, 1);
  CHECK(c.as_inner() == Timespec::new_(99, 999'999'999));
  // The whole span of the seconds, both ways.
  Instant lo = Instant::from_inner(Timespec::new_(INT64_MIN, 0));
  // INT64_MAX - INT64_MIN is 2^64 - 1, which overflows a signed subtraction but just fits the
  // unsigned seconds of a Duration.
  Instant hi = Instant::from_inner(Timespec::new_(INT64_MAX, 999'999'999));
  CHECK_EQ(hi - lo, dur(U64_MAX, 999'999'999));
  CHECK(lo.checked_sub(dur(0, 1)).is_none());
  CHECK(hi.checked_add(dur(0, 1)).is_none());
  // A duration of 2^63 s does not fit in signed seconds and is refused for that alone. In the
  // subtraction below, 100 - 2^63 would still be a valid i64, yet None is expected there too.
  CHECK(a.checked_add(dur(u64(INT64_MAX) + 1, 0)).is_none());
  CHECK(a.checked_sub(dur(u64(INT64_MAX) + 1, 0)).is_none());
  CHECK_EQ(to_text<fmt::Debug>(b), str("Instant { tv_sec: 102, tv_nsec: 100000000 }"));
}

VESK_TEST(system_time_differences_report_errors) {
  SystemTime epoch = SystemTime::UNIX_EPOCH;
  SystemTime later = epoch + dur(5, 250);
  CHECK(later.duration_since(epoch).unwrap() == dur(5, 250));
  // When the argument is the later time, the error carries the size of the gap as a positive
  // Duration.
  auto r = epoch.duration_since(later);
  CHECK(r.is_err());
  CHECK_EQ(r.unwrap_err_unchecked().duration(), dur(5, 250));
  // The nanoseconds stay in [0, 1'000'000'000) even before the epoch, so one nanosecond earlier is
  // second -1 plus 999'999'999 ns.
  SystemTime before = epoch - dur(0, 1);
  CHECK(before.as_inner() == Timespec::new_(-1, 999'999'999));
  CHECK_EQ(to_text<fmt::Debug>(before), str("SystemTime { tv_sec: -1, tv_nsec: 999999999 }"));
  (void)SystemTime::now().elapsed();  // either way: the real-time clock may step back
  SystemTimeError e(dur(1, 500'000'000));
  CHECK_EQ(to_text<fmt::Display>(e), str("second time provided was later than self"));
  // description() has its own wording, different from the Display text checked above.
  CHECK_EQ(e.description(), str("other time was not earlier than self"));
  CHECK_EQ(to_text<fmt::Debug>(e), str("SystemTimeError(1.5s)"));
  SystemTime t = epoch;
  t += dur(1, 0);
  t -= dur(2, 0);
  CHECK(t.as_inner() == Timespec::new_(-1, 0));
}

VESK_TEST(time_shift_panics) {
  struct Case {
    void (*op)();
    str text;
  };
  // Static storage lets the captureless lambdas below use the value; a captured local would stop
  // them converting to function pointers. At 2^63 s it is one second more than a signed 64-bit
  // count can hold.
  static const Duration huge = dur(u64(INT64_MAX) + 1, 0);
  const Case cases[] = {
      {[] { (void)(Instant::now() + huge); }, "overflow when adding duration to instant"},
      {[] { (void)(Instant::now() - huge); }, "overflow when subtracting duration from instant"},
      {[] {
         Instant i = Instant::now();
         i += huge;
       },
       "overflow when adding duration to instant"},
      {[] { (void)(SystemTime::now() + huge); }, "overflow when adding duration to instant"},
      {[] {
         // Starting from zero, the result would be exactly INT64_MIN, but the shift must panic
         // because its own seconds do not fit in i64.
         SystemTime t = SystemTime::UNIX_EPOCH;
         t -= huge;
       },
       "overflow when subtracting duration from instant"},
      {[] { (void)Timespec::new_(0, 1'000'000'000); },
       "assertion failed: tv_nsec >= 0 && tv_nsec < NSEC_PER_SEC as i64"},
      {[] { (void)Timespec::new_(0, -1); }, "assertion failed: tv_nsec >= 0 && tv_nsec < NSEC_PER_SEC as i64"},
  };
  for (const Case& c : cases) CHECK_EQ(panic_message(c.op), c.text);
}

// Float seconds against Python's exact rational arithmetic: the nearest
// nanosecond, ties to even, for random doubles over many magnitudes.
VESK_TEST(float_seconds_match_exact_rationals) {
  // mkstemp overwrites the six X characters in place, so this must be a writable array and not a
  // pointer to a literal.
  char in_path[] = "/tmp/vesk-secs-XXXXXX";
  int fd = mkstemp(in_path);
  CHECK(fd >= 0);
  FILE* in = fdopen(fd, "w");
  constexpr int N = 4000;
  static double values[N];
  // A fixed seed makes every run test the same values. It must not be zero, because the
  // shift-and-xor step below would then produce only zeros.
  u64 x = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < N; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    int e = int(x % 120) - 50;  // 2^-50 .. 2^69
    // The top 53 bits, forced odd and divided by 2^53, give a nonzero fraction below 1. Scaling by
    // 2^e then covers tiny values as well as ones beyond the 2^64 s limit.
    double v = ldexp(double((x >> 11) | 1) / 9007199254740992.0, e);
    if (i % 17 == 0) v = -v;
    // Takes 24 bits as a multiple of 1/1024 s. One such step is 976562.5 ns, so odd multiples fall
    // exactly halfway between two nanoseconds. This replaces the value chosen above, including its
    // sign.
    if (i % 101 == 0) v = double(x >> 40) / 1024.0;  // exact binary fractions: ties
    values[i] = v;
    // The hexadecimal form is exact, so Python reads back the same double with no decimal
    // rounding.
    fprintf(in, "%a\n", v);
  }
  // Closing flushes the buffered lines and also closes fd; it has to happen before Python opens
  // the file.
  fclose(in);
  char cmd[256];
  // Python's round on a Fraction is exact and sends ties to even. The limit is tested after
  // rounding, and negative values are sorted out first, even those that would round to zero. The
  // doubled percent signs survive snprintf as single ones. The finished command nearly fills cmd,
  // so a longer script needs a larger buffer or it is cut off.
  snprintf(cmd, sizeof cmd,
           "python3 -c 'import sys\nfrom fractions import Fraction as F\n"
           "for l in open(sys.argv[1]):\n"
           " v=float.fromhex(l)\n"
           " if v<0: print(\"neg\"); continue\n"
           " n=round(F(v)*10**9)\n"
           " print(\"big\" if n>=2**64*10**9 else \"%%d %%d\"%%divmod(n,10**9))' %s",
           in_path);
  FILE* out = popen(cmd, "r");
  CHECK(out != nullptr);
  int checked = 0, bad = 0;
  char line[128];
  // The script prints one line per input in the same order, so line i belongs to values[i]. The
  // loop ends early if the output does.
  for (int i = 0; i < N && fgets(line, sizeof line, out); ++i) {
    auto r = Duration::try_from_secs_f64(values[i]);
    bool ok;
    if (strncmp(line, "neg", 3) == 0) {
      ok = r.is_err() && r.unwrap_err_unchecked().kind() == TryFromFloatSecsError::Kind::Negative;
    } else if (strncmp(line, "big", 3) == 0) {
      ok = r.is_err() && r.unwrap_err_unchecked().kind() == TryFromFloatSecsError::Kind::OverflowOrNan;
    } else {
      unsigned long long s = 0, n = 0;
      sscanf(line, "%llu %llu", &s, &n);
      ok = r.is_ok() && r.unwrap_unchecked() == dur(s, u32(n));
    }
    // Only the first five mismatches are printed, but all are counted. The line from fgets brings
    // its own newline.
    if (!ok && ++bad <= 5) fprintf(stderr, "mismatch for %a: python says %s", values[i], line);
    ++checked;
  }
  // pclose waits for Python to finish, so the input file is removed only after its reader is gone.
  pclose(out);
  unlink(in_path);
  // If python3 is absent or stops early, no mismatch is counted; this comparison is what makes the
  // test fail then.
  CHECK_EQ(checked, N);
  CHECK_EQ(bad, 0);
}
