// Floating-point std::to_chars and std::from_chars over generated values:
// every format, with and without a precision, and the text read back; then
// generated decimal and hexadecimal texts parsed in each format. Only the
// characters and the results are printed, never through printf's own float
// conversion.
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "input.hpp"

static const std::chars_format FORMATS[] = {std::chars_format::fixed, std::chars_format::scientific,
                                            std::chars_format::general, std::chars_format::hex};
static const int PRECISIONS[] = {0, 1, 2, 3, 6, 17, 40, -1};

template <class F, class U>
static F from_bits(U bits) {
  F f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

template <class F>
static unsigned long long to_bits(F f) {
  unsigned long long u = 0;
  std::memcpy(&u, &f, sizeof f);
  return u;
}

static char out[2000];

template <class F>
static void print_value(F v, bool precisions) {
  auto r = std::to_chars(out, out + sizeof out, v);
  std::printf("%.*s", int(r.ptr - out), out);
  for (auto fmt : FORMATS) {
    r = std::to_chars(out, out + sizeof out, v, fmt);
    std::printf(" %.*s", int(r.ptr - out), out);
    // Read back in the same format: the shortest forms round-trip.
    F back = 0;
    auto b = std::from_chars(out, r.ptr, back, fmt);
    if (!std::isnan(v) && (b.ec != std::errc() || b.ptr != r.ptr || to_bits(back) != to_bits(v)))
      std::printf(" [no round trip]");
  }
  if (precisions) {
    for (int p : PRECISIONS) {
      for (auto fmt : FORMATS) {
        r = std::to_chars(out, out + sizeof out, v, fmt, p);
        std::printf(" %.*s", int(r.ptr - out), out);
      }
    }
  }
  std::printf("\n");
}

template <class F, class U>
static void values(Input& in, const char* name, unsigned count) {
  std::printf("%s\n", name);
  const F special[] = {F(0), -F(0), F(1), F(0.1), F(100), F(1e16), F(123456), F(0.0001), F(2.5), F(0.125),
                       std::numeric_limits<F>::max(), std::numeric_limits<F>::min(),
                       std::numeric_limits<F>::denorm_min(), std::numeric_limits<F>::infinity(),
                       -std::numeric_limits<F>::infinity(), std::numeric_limits<F>::quiet_NaN()};
  for (F v : special) print_value(v, true);
  for (unsigned i = 0; i < count; ++i) {
    U bits = U(in.below(1u << 31)) << (sizeof(U) * 8 - 31) ^ U(in.below(1u << 30)) ^ (U(in.below(1u << 30)) << 20);
    F v = from_bits<F>(bits);
    print_value(v, i % 4 == 0);
    // Short decimals and values near a power of ten, where rounding decides.
    F d = F(int(in.below(200000)) - 100000) / F(1 << in.below(12));
    // Powers of ten as literals, exact as the compiler rounds them: no
    // C library's pow, whose last bit may differ between builds.
    static const double p10[] = {1e-20, 1e-19, 1e-18, 1e-17, 1e-16, 1e-15, 1e-14, 1e-13, 1e-12, 1e-11,
                                 1e-10, 1e-9,  1e-8,  1e-7,  1e-6,  1e-5,  1e-4,  1e-3,  1e-2,  1e-1,
                                 1e0,   1e1,   1e2,   1e3,   1e4,   1e5,   1e6,   1e7,   1e8,   1e9,
                                 1e10,  1e11,  1e12,  1e13,  1e14,  1e15,  1e16,  1e17,  1e18,  1e19};
    print_value(d * F(p10[in.below(40)]), i % 8 == 0);
  }
}

// Texts built from a few pieces: digits, a point, an exponent, hex digits,
// the words, and the characters a parser must stop at.
static void texts(Input& in, unsigned count) {
  static const char* const pieces[] = {"0", "1", "5", "9", "123", "0000", "9999999999", ".", ".", "e", "E", "+", "-",
                                       "e-", "e+3", "p", "p-2", "a", "F", "x", "(", ")", "inf", "INFINITY", "nan", "nan(1_a)",
                                       "99e99", "1e-330", "2.4703282292062327e-324", "4e-46", "3.5e38", " "};
  std::printf("texts\n");
  for (unsigned i = 0; i < count; ++i) {
    char text[200];
    size_t len = 0;
    unsigned n = 1 + in.below(6);
    if (in.below(4) == 0) text[len++] = '-';
    for (unsigned k = 0; k < n; ++k) {
      const char* p = pieces[in.below(sizeof pieces / sizeof pieces[0])];
      size_t l = std::strlen(p);
      std::memcpy(text + len, p, l);
      len += l;
    }
    std::printf("%.*s:", int(len), text);
    for (auto fmt : FORMATS) {
      double d = 42;
      float f = 42;
      auto rd = std::from_chars(text, text + len, d, fmt);
      auto rf = std::from_chars(text, text + len, f, fmt);
      // A NaN's sign is not compared: the reference drops it in hexadecimal.
      auto pd = std::isnan(d) ? std::to_chars(out, out + sizeof out, std::fabs(d)) : std::to_chars(out, out + sizeof out, d);
      std::printf(" %ld/%d/%.*s", long(rd.ptr - text), int(rd.ec), int(pd.ptr - out), out);
      auto pf = std::isnan(f) ? std::to_chars(out, out + sizeof out, std::fabs(f)) : std::to_chars(out, out + sizeof out, f);
      std::printf(" %ld/%d/%.*s", long(rf.ptr - text), int(rf.ec), int(pf.ptr - out), out);
    }
    std::printf("\n");
  }
  // A buffer too small is reported, never overrun.
  char small[4];
  auto r = std::to_chars(small, small + sizeof small, 1234.5);
  std::printf("too small: %d %d\n", int(r.ec == std::errc::value_too_large), int(r.ptr == small + sizeof small));
  r = std::to_chars(small, small + sizeof small, 1e300, std::chars_format::fixed, 2);
  std::printf("too small fixed: %d\n", int(r.ec == std::errc::value_too_large));
}

int main(int argc, char** argv) {
  Input in = read_input(argc, argv);
  values<double, unsigned long long>(in, "double", in.count);
  values<float, unsigned>(in, "float", in.count);
  texts(in, in.count * 4);
  return 0;
}
