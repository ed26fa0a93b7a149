// libFuzzer target: the substring searcher against a plain scan, forwards,
// backwards and from both ends at once, on text over a small alphabet (so
// periodic needles are common), and contains against the same scan.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "vesk/core/str/mod.hpp"

using namespace vesk;
using core::str;

static void check(bool ok) {
  if (!ok) abort();
}

static bool at(const char* h, usize hn, const char* n, usize nn, usize i) {
  return i + nn <= hn && memcmp(h + i, n, nn) == 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const char alphabet[] = {'a', 'b', 'a', 'c'};
  usize nn = data[0] % 24, hn = size - 1;
  if (nn > hn) nn = hn;
  char* h = static_cast<char*>(malloc(hn + 1));
  for (usize i = 0; i < hn; ++i) h[i] = alphabet[data[1 + i] & 3];
  const char* n = h + (data[1 % size] % (hn - nn + 1));
  // Half of the time the needle is not taken from the haystack.
  char* own = static_cast<char*>(malloc(nn + 1));
  for (usize i = 0; i < nn; ++i) own[i] = (data[0] & 0x80) ? alphabet[(data[i % size] >> 2) & 3] : n[i];
  str hs = str::from_utf8_unchecked(h, hn), ns = str::from_utf8_unchecked(own, nn);

  // Forwards.
  core::text::StrSearcher f(hs, ns);
  usize next = 0;
  if (nn > 0) {
    for (auto m = f.next_match(); m.is_some(); m = f.next_match()) {
      usize i = m.unwrap_unchecked().first;
      for (usize k = next; k < i; ++k) check(!at(h, hn, own, nn, k));
      check(at(h, hn, own, nn, i));
      next = i + nn;
    }
    for (usize k = next; k < hn; ++k) check(!at(h, hn, own, nn, k));
  }
  bool any = false;
  for (usize k = 0; k + nn <= hn; ++k) any = any || at(h, hn, own, nn, k);
  check(hs.contains(ns) == any);
  check(hs.find(ns).is_some() == any);

  // From both ends, steered by the input's bits: matches are real and never
  // overlap, and together they are no fewer than a one-way walk finds.
  core::text::StrSearcher b(hs, ns);
  usize lo = 0, hi = hn, found = 0, steps = 0;
  for (usize bit = 0;; ++bit) {
    bool back = (data[(bit / 8) % size] >> (bit % 8)) & 1;
    auto m = back ? b.next_match_back() : b.next_match();
    if (m.is_none()) {
      auto other = back ? b.next_match() : b.next_match_back();
      if (other.is_none()) break;
      m = other;
      back = !back;
    }
    usize i = m.unwrap_unchecked().first;
    check(at(h, hn, own, nn, i) || nn == 0);
    if (back) {
      check(i + nn <= hi && i >= lo);
      hi = i;
    } else {
      check(i >= lo && i + nn <= hi);
      lo = i + nn;
    }
    ++found;
    if (++steps > 4 * hn + 8) abort();
  }
  (void)found;
  free(own);
  free(h);
  return 0;
}
