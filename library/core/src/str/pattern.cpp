// The substring searcher (Two-Way) and the `contains` prefilter.
#include "vesk/core/str/pattern.hpp"

#include <emmintrin.h>

namespace vesk::core::text {

namespace {

constexpr usize LONG = usize(-1);

// The maximal suffix of needle[0, n) for the byte order (reversed when
// `greater`): (start, period).
Pair<usize, usize> maximal_suffix(const u8* a, usize n, bool greater) noexcept {
  usize left = 0, right = 1, offset = 0, period = 1;
  while (right + offset < n) {
    u8 x = a[right + offset], y = a[left + offset];
    if (greater ? x > y : x < y) {
      right += offset + 1;
      offset = 0;
      period = right - left;
    } else if (x == y) {
      if (offset + 1 == period) {
        right += offset + 1;
        offset = 0;
      } else {
        ++offset;
      }
    } else {
      left = right;
      ++right;
      offset = 0;
      period = 1;
    }
  }
  return {left, period};
}

// The same from the end of the needle, stopping at the known period.
usize reverse_maximal_suffix(const u8* a, usize n, usize known_period, bool greater) noexcept {
  usize left = 0, right = 1, offset = 0, period = 1;
  while (right + offset < n) {
    u8 x = a[n - (1 + right + offset)], y = a[n - (1 + left + offset)];
    if (greater ? x > y : x < y) {
      right += offset + 1;
      offset = 0;
      period = right - left;
    } else if (x == y) {
      if (offset + 1 == period) {
        right += offset + 1;
        offset = 0;
      } else {
        ++offset;
      }
    } else {
      left = right;
      ++right;
      offset = 0;
      period = 1;
    }
    if (period == known_period) break;
  }
  return left;
}

u64 byteset_of(const u8* p, usize n) noexcept {
  u64 s = 0;
  for (usize i = 0; i < n; ++i) s |= u64(1) << (p[i] & 63);
  return s;
}

// Forward search over haystack[position, end_bound). With `reject`, a skip
// ends the step early with Reject(old position, new position).
template <bool kReject, bool kLong>
SearchStep tw_next(TwoWaySearcher& t, const u8* h, usize end_bound, const u8* needle, usize n) noexcept {
  const usize old = t.position;
  for (;;) {
    if (t.position + n > end_bound) {
      t.position = end_bound;
      return kReject ? SearchStep::reject(old, t.position) : SearchStep::done();
    }
    if (kReject && old != t.position) return SearchStep::reject(old, t.position);
    const u8* w = h + t.position;
    if (!t.byteset_contains(w[n - 1])) {
      t.position += n;
      if (!kLong) t.memory = 0;
      continue;
    }
    usize start = kLong ? t.crit_pos : (t.crit_pos > t.memory ? t.crit_pos : t.memory);
    bool mismatch = false;
    for (usize i = start; i < n; ++i) {
      if (needle[i] != w[i]) {
        t.position += i - t.crit_pos + 1;
        if (!kLong) t.memory = 0;
        mismatch = true;
        break;
      }
    }
    if (mismatch) continue;
    usize low = kLong ? 0 : t.memory;
    for (usize i = t.crit_pos; i > low; --i) {
      if (needle[i - 1] != w[i - 1]) {
        t.position += t.period;
        if (!kLong) t.memory = n - t.period;
        mismatch = true;
        break;
      }
    }
    if (mismatch) continue;
    usize at = t.position;
    t.position += n;
    if (!kLong) t.memory = 0;
    return SearchStep::match(at, at + n);
  }
}

// Backward search over haystack[start_bound, end).
template <bool kReject, bool kLong>
SearchStep tw_next_back(TwoWaySearcher& t, const u8* h, usize start_bound, const u8* needle, usize n) noexcept {
  const usize old = t.end;
  for (;;) {
    if (t.end < start_bound + n) {
      t.end = start_bound;
      return kReject ? SearchStep::reject(start_bound, old) : SearchStep::done();
    }
    if (kReject && old != t.end) return SearchStep::reject(t.end, old);
    const u8* w = h + t.end - n;
    if (!t.byteset_contains(w[0])) {
      t.end -= n;
      if (!kLong) t.memory_back = n;
      continue;
    }
    usize crit = kLong ? t.crit_pos_back : (t.crit_pos_back < t.memory_back ? t.crit_pos_back : t.memory_back);
    bool mismatch = false;
    for (usize i = crit; i > 0; --i) {
      if (needle[i - 1] != w[i - 1]) {
        t.end -= t.crit_pos_back - (i - 1);
        if (!kLong) t.memory_back = n;
        mismatch = true;
        break;
      }
    }
    if (mismatch) continue;
    usize needle_end = kLong ? n : t.memory_back;
    for (usize i = t.crit_pos_back; i < needle_end; ++i) {
      if (needle[i] != w[i]) {
        t.end -= t.period;
        if (!kLong) t.memory_back = t.period;
        mismatch = true;
        break;
      }
    }
    if (mismatch) continue;
    usize at = t.end - n;
    t.end -= n;
    if (!kLong) t.memory_back = n;
    return SearchStep::match(at, at + n);
  }
}

}  // namespace

TwoWaySearcher TwoWaySearcher::create(const u8* needle, usize n, usize end) noexcept {
  Pair<usize, usize> a = maximal_suffix(needle, n, false);
  Pair<usize, usize> b = maximal_suffix(needle, n, true);
  Pair<usize, usize> cp = a.first > b.first ? a : b;
  usize crit_pos = cp.first, period = cp.second;
  TwoWaySearcher t{};
  t.position = 0;
  t.end = end;
  t.crit_pos = crit_pos;
  if (__builtin_memcmp(needle, needle + period, crit_pos) == 0) {
    usize r1 = reverse_maximal_suffix(needle, n, period, false);
    usize r2 = reverse_maximal_suffix(needle, n, period, true);
    t.crit_pos_back = n - (r1 > r2 ? r1 : r2);
    t.period = period;
    t.byteset = byteset_of(needle, period);
    t.memory = 0;
    t.memory_back = n;
  } else {
    t.crit_pos_back = crit_pos;
    t.period = (crit_pos > n - crit_pos ? crit_pos : n - crit_pos) + 1;
    t.byteset = byteset_of(needle, n);
    t.memory = LONG;
    t.memory_back = LONG;
  }
  return t;
}

StrSearcher::StrSearcher(str haystack, str needle) noexcept
    : haystack_(haystack), needle_(needle), empty_(needle.is_empty()), e_{0, haystack.len(), true, true, false}, tw_{} {
  if (!empty_) tw_ = TwoWaySearcher::create(needle.as_ptr(), needle.len(), haystack.len());
}

SearchStep StrSearcher::next() noexcept {
  if (empty_) {
    EmptyNeedle& e = e_;
    if (e.is_finished) return SearchStep::done();
    usize pos = e.position;
    if (pos >= e.end) {
      // The last boundary, unless the backward side has reported it.
      e.is_finished = true;
      if (e.is_match_fw && e.is_match_bw) return SearchStep::match(pos, pos);
      return SearchStep::done();
    }
    bool is_match = e.is_match_fw;
    e.is_match_fw = !e.is_match_fw;
    if (is_match) return SearchStep::match(pos, pos);
    const u8* p = haystack_.as_ptr() + pos;
    (void)next_code_point(p);
    e.position = usize(p - haystack_.as_ptr());
    return SearchStep::reject(pos, e.position);
  }
  TwoWaySearcher& t = tw_;
  if (t.position >= t.end) return SearchStep::done();
  const u8* h = haystack_.as_ptr();
  SearchStep s = t.memory == LONG ? tw_next<true, true>(t, h, t.end, needle_.as_ptr(), needle_.len())
                                  : tw_next<true, false>(t, h, t.end, needle_.as_ptr(), needle_.len());
  if (s.is_reject()) {
    // Rejects end on character boundaries.
    usize b = s.end;
    while (!haystack_.is_char_boundary(b)) ++b;
    if (b > t.position) t.position = b;
    s.end = b;
  }
  return s;
}

Option<Range> StrSearcher::next_match() noexcept {
  if (empty_) {
    for (;;) {
      SearchStep s = next();
      if (s.is_match()) return Some(Range{s.start, s.end});
      if (s.is_done()) return None;
    }
  }
  TwoWaySearcher& t = tw_;
  if (t.position >= t.end) return None;
  const u8* h = haystack_.as_ptr();
  SearchStep s = t.memory == LONG ? tw_next<false, true>(t, h, t.end, needle_.as_ptr(), needle_.len())
                                  : tw_next<false, false>(t, h, t.end, needle_.as_ptr(), needle_.len());
  if (s.is_match()) return Some(Range{s.start, s.end});
  return None;
}

SearchStep StrSearcher::next_back() noexcept {
  if (empty_) {
    EmptyNeedle& e = e_;
    if (e.is_finished) return SearchStep::done();
    usize end = e.end;
    if (end <= e.position) {
      e.is_finished = true;
      if (e.is_match_fw && e.is_match_bw) return SearchStep::match(end, end);
      return SearchStep::done();
    }
    bool is_match = e.is_match_bw;
    e.is_match_bw = !e.is_match_bw;
    if (is_match) return SearchStep::match(end, end);
    const u8* q = haystack_.as_ptr() + end;
    (void)next_code_point_reverse(haystack_.as_ptr() + e.position, q);
    e.end = usize(q - haystack_.as_ptr());
    return SearchStep::reject(e.end, end);
  }
  TwoWaySearcher& t = tw_;
  if (t.end <= t.position) return SearchStep::done();
  const u8* h = haystack_.as_ptr();
  SearchStep s = t.memory == LONG ? tw_next_back<true, true>(t, h, t.position, needle_.as_ptr(), needle_.len())
                                  : tw_next_back<true, false>(t, h, t.position, needle_.as_ptr(), needle_.len());
  if (s.is_reject()) {
    usize a = s.start;
    while (!haystack_.is_char_boundary(a)) --a;
    if (a < t.end) t.end = a;
    s.start = a;
  }
  return s;
}

Option<Range> StrSearcher::next_match_back() noexcept {
  if (empty_) {
    for (;;) {
      SearchStep s = next_back();
      if (s.is_match()) return Some(Range{s.start, s.end});
      if (s.is_done()) return None;
    }
  }
  TwoWaySearcher& t = tw_;
  if (t.end <= t.position) return None;
  const u8* h = haystack_.as_ptr();
  SearchStep s = t.memory == LONG ? tw_next_back<false, true>(t, h, t.position, needle_.as_ptr(), needle_.len())
                                  : tw_next_back<false, false>(t, h, t.position, needle_.as_ptr(), needle_.len());
  if (s.is_match()) return Some(Range{s.start, s.end});
  return None;
}

namespace {

// The vector prefilter: None when the needle's tail offers no second probe
// that differs from its first byte; otherwise the leftmost match, if any
// (blocks are examined in order and marks lowest first).
Option<Option<usize>> simd_find(const u8* h, usize hn, const u8* needle, usize n) noexcept {
  const u8 first = needle[0];
  const usize last = n - 1;
  usize lo = n >= 4 ? n - 4 : 0, second = usize(-1);
  for (usize i = n; i > lo; --i)
    if (needle[i - 1] != first) {
      second = i - 1;
      break;
    }
  if (second == usize(-1)) return None;
  using Found = Option<usize>;
  if (hn < 16 + last) {
    for (usize i = 0; i + n <= hn; ++i)
      if (__builtin_memcmp(h + i, needle, n) == 0) return Some(Found(Some(i)));
    return Some(Found(None));
  }
  const __m128i p1 = _mm_set1_epi8(char(first));
  const __m128i p2 = _mm_set1_epi8(char(needle[second]));
  const u8* rest = needle + 1;
  const usize rest_n = n - 1;
  auto test = [&](usize i) -> u32 {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + second));
    return u32(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, p1), _mm_cmpeq_epi8(b, p2))));
  };
  // The offset of the first full match among the marked positions of the
  // block at i, or -1.
  auto check = [&](usize i, u32 mask) -> usize {
    while (mask != 0) {
      usize t = usize(__builtin_ctz(mask));
      if (__builtin_memcmp(h + i + t + 1, rest, rest_n) == 0) return i + t;
      mask &= mask - 1;
    }
    return usize(-1);
  };
  usize i = 0, r;
  while (i + last + 64 < hn) {
    u32 m0 = test(i), m1 = test(i + 16), m2 = test(i + 32), m3 = test(i + 48);
    if ((m0 | m1 | m2 | m3) != 0) {
      if ((r = check(i, m0)) != usize(-1) || (r = check(i + 16, m1)) != usize(-1) ||
          (r = check(i + 32, m2)) != usize(-1) || (r = check(i + 48, m3)) != usize(-1))
        return Some(Found(Some(r)));
    }
    i += 64;
  }
  while (i + last + 16 < hn) {
    if ((r = check(i, test(i))) != usize(-1)) return Some(Found(Some(r)));
    i += 16;
  }
  // The last block ends exactly at the end of the haystack.
  usize tail = hn - last - 16;
  if ((r = check(tail, test(tail))) != usize(-1)) return Some(Found(Some(r)));
  return Some(Found(None));
}

}  // namespace

bool str_contains(str haystack, str needle) noexcept {
  const usize n = needle.len(), hn = haystack.len();
  if (n == 0) return true;
  if (n >= hn) return haystack == needle;
  if (n == 1) return slice::memchr::memchr(needle.as_ptr()[0], haystack.as_ptr(), hn).is_some();
  if (n <= 32) {
    Option<Option<usize>> r = simd_find(haystack.as_ptr(), hn, needle.as_ptr(), n);
    if (r.is_some()) return r.unwrap_unchecked().is_some();
  }
  return StrSearcher(haystack, needle).next_match().is_some();
}

Option<usize> str_find(str haystack, str needle) noexcept {
  const usize n = needle.len(), hn = haystack.len();
  if (n >= 2 && n <= 32 && n < hn) {
    Option<Option<usize>> r = simd_find(haystack.as_ptr(), hn, needle.as_ptr(), n);
    if (r.is_some()) return r.unwrap_unchecked();
  }
  Option<Range> m = StrSearcher(haystack, needle).next_match();
  if (m.is_none()) return None;
  return Some(m.unwrap_unchecked().first);
}

}  // namespace vesk::core::text
