// The peers of bench-glibc_text: what a C++ program built by g++ -O2 against
// glibc does for each row, on the same inputs (rows.hpp). Run by
// bench-glibc_text as a process of its own; prints "<key> <ns per op>" lines.
#include <arpa/inet.h>
#include <emmintrin.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <string>
#include <string_view>

#include "rows.hpp"

namespace {

// The three arrays are filled once at the start of main, before any row runs. They sit at
// namespace scope so the captureless timing lambdas can read them.
uint64_t ints[rows::VALUES];
double prices[rows::VALUES];
uint32_t counts[rows::VALUES];

// Base 2 is the longest case at 64 digits, so the 128-byte buffer also has room for the two prefix
// characters.
template <int Base, bool Upper = false, bool Prefix = false>
double radix_row() {
  return rows::ns_per_op([](uint64_t n) {
    char buf[128];
    for (uint64_t i = 0; i < n; ++i) {
      uint64_t x = ints[i & (rows::VALUES - 1)];
      char* p = buf;
      // Advancing p past the prefix keeps the x out of the upper-casing pass below, which starts
      // at p.
      if (Prefix) *p++ = '0', *p++ = 'x';
      auto r = std::to_chars(p, buf + sizeof buf, x, Base);
      // to_chars writes lower-case digits. Those from 'a' up move down by 32 (97 becomes 65, 'A'),
      // while '0' to '9' sort below 'a' and stay.
      if (Upper)
        for (char* q = p; q < r.ptr; ++q)
          if (*q >= 'a') *q = char(*q - 32);
      rows::keep(buf);
      rows::keep(r.ptr);
    }
  });
}

// Every byte read once, 64 at a time, and folded together: what any
// validator must do at the least.
int read_all(const char* s, size_t n) {
  // Four accumulators keep the ORs within a 64-byte step independent of each other. They are
  // merged only at the end.
  __m128i a = _mm_setzero_si128(), b = a, c = a, d = a;
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    a = _mm_or_si128(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
    b = _mm_or_si128(b, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 16)));
    c = _mm_or_si128(c, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 32)));
    d = _mm_or_si128(d, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 48)));
  }
  int tail = 0;
  for (; i < n; ++i) tail |= static_cast<unsigned char>(s[i]);
  // The vector part keeps just the top bit of each byte lane and the tail keeps whole bytes, so
  // the result is a value to consume, not a verdict on the text.
  return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) | tail;
}

// Absence becomes the largest size_t, which can't equal a candidate offset when choose_needle
// compares the two.
size_t memmem_find(const char* h, size_t hn, const char* needle, size_t n) {
  const void* p = memmem(h, hn, needle, n);
  return p ? size_t(static_cast<const char*>(p) - h) : ~size_t(0);
}

}  // namespace

int main() {
  rows::uniform_digits(ints);
  rows::prices(prices);
  rows::line_counts(counts);

  rows::report("hex", radix_row<16>());
  rows::report("hex_alt", radix_row<16, false, true>());
  rows::report("hex_upper", radix_row<16, true>());
  rows::report("octal", radix_row<8>());
  rows::report("binary", radix_row<2>());
  rows::report("decimal", radix_row<10>());
  rows::report("price", rows::ns_per_op([](uint64_t n) {
                 char buf[128];
                 for (uint64_t i = 0; i < n; ++i) {
                   // Six decimals are written whatever the value, so 12.34 becomes 12.340000. No
                   // terminator is added; r.ptr marks the end.
                   auto r = std::to_chars(buf, buf + sizeof buf, prices[i & (rows::VALUES - 1)],
                                          std::chars_format::fixed, 6);
                   rows::keep(buf);
                   rows::keep(r.ptr);
                 }
               }));
  rows::report("line", rows::ns_per_op([](uint64_t n) {
                 for (uint64_t i = 0; i < n; ++i) {
                   // The low two bits of k pick the name and the next two the message: k = 6 gives
                   // "io-reactor" and "request served".
                   size_t k = i & (rows::VALUES - 1);
                   // Even the shortest line, "main 0: request served", has 22 characters, more
                   // than the 15 libstdc++ stores inline, so heap allocation is part of the
                   // figure.
                   std::string s = std::string(rows::NAMES[k & 3]) + " " + std::to_string(counts[k]) + ": " +
                                   rows::MESSAGES[(k >> 2) & 3];
                   rows::keep(s.data());
                 }
               }));

  for (const rows::TextRow& row : rows::TEXT_ROWS) {
    size_t len;
    char* s = rows::repeat_text(row.sample, &len, row.size);
    rows::report(row.key, rows::ns_per_op([&](uint64_t n) {
                   for (uint64_t i = 0; i < n; ++i) {
                     // Makes the compiler assume the text changed, so the reads can't be moved out
                     // of the loop.
                     rows::clobber();
                     rows::keep(read_all(s, len));
                   }
                 }));
    free(s);
  }

  {
    // At 65,536 entries of 49 bytes this is about 3.2 MB, hence static storage, which also lets
    // the lambda use it without a capture.
    static rows::Text addrs[rows::ADDRS];
    rows::ipv6_addresses(addrs);
    rows::report("ipv6", rows::ns_per_op([](uint64_t n) {
                   for (uint64_t i = 0; i < n; ++i) {
                     struct in6_addr out;
                     rows::keep(inet_pton(AF_INET6, addrs[i & (rows::ADDRS - 1)].s, &out));
                     rows::keep(out);
                   }
                 }));
  }

  {
    char* text = rows::zipf_text();
    // The needle is a pointer into text, not a copy, so text must stay allocated until the last
    // use of needle, hay and bmh.
    size_t at = rows::choose_needle(text, memmem_find);
    const char* needle = text + at;
    rows::report("search", rows::ns_per_op([&](uint64_t n) {
                   for (uint64_t i = 0; i < n; ++i) {
                     rows::clobber();
                     rows::keep(memmem_find(text, rows::ZIPF_BYTES, needle, rows::NEEDLE));
                   }
                 }));
    std::string_view hay(text, rows::ZIPF_BYTES);
    // Built outside the timed loop, so the row measures searching without the cost of preparing
    // the skip table.
    std::boyer_moore_horspool_searcher bmh(needle, needle + rows::NEEDLE);
    rows::report("search_bmh", rows::ns_per_op([&](uint64_t n) {
                   for (uint64_t i = 0; i < n; ++i) {
                     rows::clobber();
                     auto r = std::search(hay.begin(), hay.end(), bmh);
                     rows::keep(r);
                   }
                 }));
    // For the record: where the needle is and how rare its rarest byte is.
    size_t count[256] = {}, least = ~size_t(0);
    for (size_t i = 0; i < rows::ZIPF_BYTES; ++i) ++count[static_cast<unsigned char>(text[i])];
    // Each needle byte occurs in the text, so least ends at 1 or more and the division below is
    // defined. A least of 2,000,000 prints 50.0.
    for (size_t i = 0; i < rows::NEEDLE; ++i) least = std::min(least, count[static_cast<unsigned char>(needle[i])]);
    printf("needle_at %zu\nneedle_rarest_every %.1f\n", at, double(rows::ZIPF_BYTES) / double(least));
    free(text);
  }
  return 0;
}
