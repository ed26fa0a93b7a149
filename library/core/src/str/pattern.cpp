// The substring searcher (Two-Way) and the `contains` prefilter.
#include "vesk/core/str/pattern.hpp"

#include <emmintrin.h>

namespace vesk::core::text {

namespace {

constexpr usize LONG = usize(-1);

// The least average distance between the prefilter's candidates at which
// jumping with memchr still beats the search behind it: Two-Way reads about
// a byte per nanosecond on text, the vector pair filter some twenty.
constexpr usize RARE_SKIP_TWO_WAY = 16;
constexpr usize RARE_SKIP_PAIR = 128;

// How many of the bytes from index j on (read from the needle's end when
// REVERSE) equal the byte `period` places before each, up to the first
// that does not: a run that keeps the period. Eight at a time while eight
// remain.
template <bool REVERSE>
VESK_INLINE usize periodic_run(const u8* a, usize n, usize j, usize period) noexcept {
  usize k = 0;
  for (; j + k + 8 <= n; k += 8) {
    u64 x, y;
    if constexpr (REVERSE) {
      // Indexes j + k to j + k + 7 from the end are the bytes below
      // n - j - k, highest first.
      __builtin_memcpy(&x, a + n - (j + k + 8), 8);
      __builtin_memcpy(&y, a + n - (j + k + 8) + period, 8);
      if (const u64 d = x ^ y) return k + usize(__builtin_clzll(d)) / 8;
    } else {
      __builtin_memcpy(&x, a + j + k, 8);
      __builtin_memcpy(&y, a + j + k - period, 8);
      if (const u64 d = x ^ y) return k + usize(__builtin_ctzll(d)) / 8;
    }
  }
  for (; j + k < n; ++k) {
    const usize i = j + k;
    if (REVERSE ? a[n - 1 - i] != a[n - 1 - i + period] : a[i] != a[i - period]) break;
  }
  return k;
}

// The maximal suffix of the needle (read from its end when REVERSE) for
// the byte order, reversed when `greater`: (start, period). A pass from the
// end stops as soon as its period reaches `stop_period`.
//
// While the bytes compared are equal, the needle so far has the period, and
// the byte compared with the one at right + offset is always the byte one
// period before it; a run of such steps is found with periodic_run and
// taken at once, with the same outcome as one step per byte.
template <bool REVERSE>
Pair<usize, usize> maximal_suffix(const u8* a, usize n, bool greater, usize stop_period) noexcept {
  auto at = [a, n](usize i) { return REVERSE ? a[n - 1 - i] : a[i]; };
  usize left = 0, right = 1, offset = 0, period = 1;
  while (right + offset < n) {
    const u8 x = at(right + offset), y = at(left + offset);
    if (greater ? x > y : x < y) {
      right += offset + 1;
      offset = 0;
      // With offset 0 each following byte that comes before the one at left
      // takes this branch again; a pass from the end stops where the
      // period reaches stop_period.
      const u8 z = at(left);
      const usize end = REVERSE && left + stop_period < n ? left + stop_period : n;
      while (right < end && (greater ? at(right) > z : at(right) < z)) ++right;
      period = right - left;
    } else if (x == y) {
      offset += 1 + periodic_run<REVERSE>(a, n, right + offset + 1, period);
      if (offset >= period) {
        right += offset - offset % period;
        offset %= period;
      }
    } else {
      left = right;
      ++right;
      offset = 0;
      period = 1;
    }
    if (REVERSE && period == stop_period) break;
  }
  return {left, period};
}

u64 byteset_of(const u8* p, usize n) noexcept {
  // Four sets side by side, so that the steps do not wait on each other.
  u64 s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  usize i = 0;
  for (; i + 4 <= n; i += 4) {
    s0 |= u64(1) << (p[i] & 63);
    s1 |= u64(1) << (p[i + 1] & 63);
    s2 |= u64(1) << (p[i + 2] & 63);
    s3 |= u64(1) << (p[i + 3] & 63);
  }
  for (; i < n; ++i) s0 |= u64(1) << (p[i] & 63);
  return s0 | s1 | s2 | s3;
}

// How common each byte is in text, higher for more common: space first,
// then the lower-case letters in their order of frequency in English, the
// line ends and common punctuation, capitals, digits, bytes of multi-byte
// UTF-8, and control bytes last. Only the order matters: the prefilter
// jumps to the needle's least common byte.
struct ByteRank {
  u8 v[256];
  constexpr ByteRank() : v{} {
    for (int b = 0; b < 256; ++b) {
      if (b < 0x20 || b == 0x7F) v[b] = 10;
      else if (b >= 0xC0) v[b] = 40;   // lead bytes
      else if (b >= 0x80) v[b] = 60;   // continuation bytes
      else if (b >= '0' && b <= '9') v[b] = 90;
      else v[b] = 50;                  // other punctuation
    }
    const char* letters = "etaoinshrdlcumwfgypbvkjxqz";
    for (int i = 0; i < 26; ++i) {
      v[u8(letters[i])] = u8(250 - 6 * i);
      v[u8(letters[i] - 'a' + 'A')] = u8(160 - 4 * i);
    }
    v[u8(' ')] = 255;
    v[u8('\n')] = 120;
    v[u8('.')] = v[u8(',')] = 130;
    v[u8('\t')] = v[u8('-')] = v[u8('"')] = v[u8('\'')] = 70;
  }
};
constexpr ByteRank RANK;

enum class Filtered { Match, NoMatch, GaveUp };

// The rare-byte prefilter over candidate starts [position, end - n]. On
// Match, position is the match's start; on NoMatch, end; on GaveUp (the last
// 32 candidates were on average fewer than min_skip bytes apart), the first
// start not yet ruled out.
Filtered rare_find(RareBytes& r, const u8* h, usize end, const u8* needle, usize n, usize min_skip,
                   usize& position) noexcept {
  const u8 b1 = needle[r.rare1], b2 = needle[r.rare2];
  while (position + n <= end) {
    Option<usize> f = slice::memchr::memchr(b1, h + position + r.rare1, end - n - position + 1);
    if (f.is_none()) break;
    const usize skip = f.unwrap_unchecked(), at = position + skip;
    if (h[at + r.rare2] == b2 && __builtin_memcmp(h + at, needle, n) == 0) {
      position = at;
      return Filtered::Match;
    }
    position = at + 1;
    r.skipped += skip;
    if (++r.candidates == 32) {
      if (r.skipped < 32 * min_skip) {
        r.active = false;
        return Filtered::GaveUp;
      }
      r.candidates = 0;
      r.skipped = 0;
    }
  }
  position = end;
  return Filtered::NoMatch;
}

// The same from the back over candidate starts [start, end - n]. On Match,
// end is the match's start; on NoMatch, start; on GaveUp, the greatest end
// whose matches are not yet ruled out.
Filtered rare_rfind(RareBytes& r, const u8* h, usize start, const u8* needle, usize n, usize min_skip,
                    usize& end) noexcept {
  const u8 b1 = needle[r.rare1], b2 = needle[r.rare2];
  while (end >= start + n) {
    const usize span = end - n - start + 1;
    Option<usize> f = slice::memchr::memrchr(b1, h + start + r.rare1, span);
    if (f.is_none()) break;
    const usize at = start + f.unwrap_unchecked(), skip = span - 1 - f.unwrap_unchecked();
    if (h[at + r.rare2] == b2 && __builtin_memcmp(h + at, needle, n) == 0) {
      end = at;
      return Filtered::Match;
    }
    end = at + n - 1;
    r.skipped += skip;
    if (++r.candidates == 32) {
      if (r.skipped < 32 * min_skip) {
        r.active = false;
        return Filtered::GaveUp;
      }
      r.candidates = 0;
      r.skipped = 0;
    }
  }
  end = start;
  return Filtered::NoMatch;
}

// Forward search over haystack[position, end_bound). With `reject`, a skip
// ends the step early with Reject(old position, new position).
template <bool REJECT, bool LONG_PERIOD>
SearchStep tw_next(TwoWaySearcher& t, const u8* h, usize end_bound, const u8* needle, usize n) noexcept {
  const usize old = t.position;
  for (;;) {
    if (t.position + n > end_bound) {
      t.position = end_bound;
      return REJECT ? SearchStep::reject(old, t.position) : SearchStep::done();
    }
    if (REJECT && old != t.position) return SearchStep::reject(old, t.position);
    const u8* w = h + t.position;
    if (!t.byteset_contains(w[n - 1])) {
      t.position += n;
      if (!LONG_PERIOD) t.memory = 0;
      continue;
    }
    usize start = LONG_PERIOD ? t.crit_pos : (t.crit_pos > t.memory ? t.crit_pos : t.memory);
    bool mismatch = false;
    for (usize i = start; i < n; ++i) {
      if (needle[i] != w[i]) {
        t.position += i - t.crit_pos + 1;
        if (!LONG_PERIOD) t.memory = 0;
        mismatch = true;
        break;
      }
    }
    if (mismatch) continue;
    usize low = LONG_PERIOD ? 0 : t.memory;
    for (usize i = t.crit_pos; i > low; --i) {
      if (needle[i - 1] != w[i - 1]) {
        t.position += t.period;
        if (!LONG_PERIOD) t.memory = n - t.period;
        mismatch = true;
        break;
      }
    }
    if (mismatch) continue;
    usize at = t.position;
    t.position += n;
    if (!LONG_PERIOD) t.memory = 0;
    return SearchStep::match(at, at + n);
  }
}

// Backward search over haystack[start_bound, end).
template <bool REJECT, bool LONG_PERIOD>
SearchStep tw_next_back(TwoWaySearcher& t, const u8* h, usize start_bound, const u8* needle, usize n) noexcept {
  const usize old = t.end;
  for (;;) {
    if (t.end < start_bound + n) {
      t.end = start_bound;
      return REJECT ? SearchStep::reject(start_bound, old) : SearchStep::done();
    }
    if (REJECT && old != t.end) return SearchStep::reject(t.end, old);
    const u8* w = h + t.end - n;
    if (!t.byteset_contains(w[0])) {
      t.end -= n;
      if (!LONG_PERIOD) t.memory_back = n;
      continue;
    }
    usize crit = LONG_PERIOD ? t.crit_pos_back : (t.crit_pos_back < t.memory_back ? t.crit_pos_back : t.memory_back);
    bool mismatch = false;
    for (usize i = crit; i > 0; --i) {
      if (needle[i - 1] != w[i - 1]) {
        t.end -= t.crit_pos_back - (i - 1);
        if (!LONG_PERIOD) t.memory_back = n;
        mismatch = true;
        break;
      }
    }
    if (mismatch) continue;
    usize needle_end = LONG_PERIOD ? n : t.memory_back;
    for (usize i = t.crit_pos_back; i < needle_end; ++i) {
      if (needle[i] != w[i]) {
        t.end -= t.period;
        if (!LONG_PERIOD) t.memory_back = t.period;
        mismatch = true;
        break;
      }
    }
    if (mismatch) continue;
    usize at = t.end - n;
    t.end -= n;
    if (!LONG_PERIOD) t.memory_back = n;
    return SearchStep::match(at, at + n);
  }
}

}  // namespace

TwoWaySearcher TwoWaySearcher::create(const u8* needle, usize n, usize end) noexcept {
  Pair<usize, usize> a = maximal_suffix<false>(needle, n, false, 0);
  Pair<usize, usize> b = maximal_suffix<false>(needle, n, true, 0);
  Pair<usize, usize> cp = a.first > b.first ? a : b;
  usize crit_pos = cp.first, period = cp.second;
  TwoWaySearcher t{};
  t.position = 0;
  t.end = end;
  t.crit_pos = crit_pos;
  if (__builtin_memcmp(needle, needle + period, crit_pos) == 0) {
    usize r1 = maximal_suffix<true>(needle, n, false, period).first;
    usize r2 = maximal_suffix<true>(needle, n, true, period).first;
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

namespace {
// The lowest rank of the needle's bytes, leaving out the byte `skip` when
// it is not 256, or 256 when no byte is left: four minima side by side, so
// that the lookups do not wait on each other.
u32 least_rank(const u8* needle, usize n, u32 skip) noexcept {
  auto rank = [needle, skip](usize i) { return needle[i] == skip ? 256u : u32(RANK.v[needle[i]]); };
  auto min = [](u32 x, u32 y) { return x < y ? x : y; };
  u32 m0 = 256, m1 = 256, m2 = 256, m3 = 256;
  usize i = 0;
  for (; i + 4 <= n; i += 4) {
    m0 = min(m0, rank(i));
    m1 = min(m1, rank(i + 1));
    m2 = min(m2, rank(i + 2));
    m3 = min(m3, rank(i + 3));
  }
  for (; i < n; ++i) m0 = min(m0, rank(i));
  m0 = min(m0, m1);
  m2 = min(m2, m3);
  return min(m0, m2);
}
}  // namespace

RareBytes RareBytes::of(const u8* needle, usize n) noexcept {
  RareBytes r{0, 0, 0, 0, true};
  // The first offset of a byte of the lowest rank.
  const u32 best = least_rank(needle, n, 256);
  while (RANK.v[needle[r.rare1]] != best) ++r.rare1;
  // The second probe is the first offset of a different byte of the lowest
  // rank among the others, where the needle has one, else a different
  // offset.
  const u8 first = needle[r.rare1];
  const u32 second = least_rank(needle, n, first);
  if (second == 256) {
    r.rare2 = r.rare1 == 0 ? n - 1 : 0;
  } else {
    while (needle[r.rare2] == first || RANK.v[needle[r.rare2]] != second) ++r.rare2;
  }
  return r;
}

StrSearcher::StrSearcher(str haystack, str needle) noexcept
    : haystack_(haystack), needle_(needle), empty_(needle.is_empty()), e_{0, haystack.len(), true, true, false}, tw_{} {
  if (!empty_) {
    tw_ = TwoWaySearcher::create(needle.as_ptr(), needle.len(), haystack.len());
    rare_ = RareBytes::of(needle.as_ptr(), needle.len());
  }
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
  const usize n = needle_.len();
  if (rare_.active) {
    // Two-Way's memory holds for its own steps only; after a jump it starts
    // from nothing.
    usize at = t.position;
    Filtered f = rare_find(rare_, h, t.end, needle_.as_ptr(), n, RARE_SKIP_TWO_WAY, at);
    t.position = f == Filtered::Match ? at + n : at;
    if (t.memory != LONG) t.memory = 0;
    if (f == Filtered::Match) return Some(Range{at, at + n});
    if (f == Filtered::NoMatch) return None;
  }
  SearchStep s = t.memory == LONG ? tw_next<false, true>(t, h, t.end, needle_.as_ptr(), n)
                                  : tw_next<false, false>(t, h, t.end, needle_.as_ptr(), n);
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
  const usize n = needle_.len();
  if (rare_.active) {
    usize end = t.end;
    Filtered f = rare_rfind(rare_, h, t.position, needle_.as_ptr(), n, RARE_SKIP_TWO_WAY, end);
    t.end = end;
    if (t.memory != LONG) t.memory_back = n;
    if (f == Filtered::Match) return Some(Range{end, end + n});
    if (f == Filtered::NoMatch) return None;
  }
  SearchStep s = t.memory == LONG ? tw_next_back<false, true>(t, h, t.position, needle_.as_ptr(), n)
                                  : tw_next_back<false, false>(t, h, t.position, needle_.as_ptr(), n);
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

namespace {

// The leftmost match of needle in h[0, hn), 2 <= n < hn: the rare-byte
// prefilter while it pays, then the vector pair filter for short needles,
// else Two-Way.
Option<usize> find_from(const u8* h, usize hn, const u8* needle, usize n) noexcept {
  const bool pair = n <= 32;
  RareBytes r = RareBytes::of(needle, n);
  usize at = 0;
  switch (rare_find(r, h, hn, needle, n, pair ? RARE_SKIP_PAIR : RARE_SKIP_TWO_WAY, at)) {
    case Filtered::Match: return Some(at);
    case Filtered::NoMatch: return None;
    case Filtered::GaveUp: break;
  }
  if (pair) {
    Option<Option<usize>> f = simd_find(h + at, hn - at, needle, n);
    if (f.is_some()) {
      Option<usize> m = f.unwrap_unchecked();
      if (m.is_none()) return None;
      return Some(at + m.unwrap_unchecked());
    }
  }
  TwoWaySearcher t = TwoWaySearcher::create(needle, n, hn);
  t.position = at;
  SearchStep s = t.memory == LONG ? tw_next<false, true>(t, h, hn, needle, n) : tw_next<false, false>(t, h, hn, needle, n);
  if (s.is_match()) return Some(s.start);
  return None;
}

}  // namespace

bool str_contains(str haystack, str needle) noexcept { return str_find(haystack, needle).is_some(); }

Option<usize> str_find(str haystack, str needle) noexcept {
  const usize n = needle.len(), hn = haystack.len();
  if (n == 0) return Some(usize(0));
  if (n >= hn) return haystack == needle ? Some(usize(0)) : None;
  if (n == 1) return slice::memchr::memchr(needle.as_ptr()[0], haystack.as_ptr(), hn);
  return find_from(haystack.as_ptr(), hn, needle.as_ptr(), n);
}

Option<usize> str_rfind(str haystack, str needle) noexcept {
  const usize n = needle.len(), hn = haystack.len();
  if (n == 0) return Some(hn);
  if (n >= hn) return haystack == needle ? Some(usize(0)) : None;
  const u8* h = haystack.as_ptr();
  if (n == 1) return slice::memchr::memrchr(needle.as_ptr()[0], h, hn);
  // A text that ends with the needle needs no set-up at all.
  if (h[hn - 1] == needle.as_ptr()[n - 1] && __builtin_memcmp(h + hn - n, needle.as_ptr(), n) == 0) return Some(hn - n);
  RareBytes r = RareBytes::of(needle.as_ptr(), n);
  usize end = hn;
  switch (rare_rfind(r, h, 0, needle.as_ptr(), n, RARE_SKIP_TWO_WAY, end)) {
    case Filtered::Match: return Some(end);
    case Filtered::NoMatch: return None;
    case Filtered::GaveUp: break;
  }
  // Matches ending after `end` are ruled out: the searcher takes the rest.
  Range m = VESK_TRY(StrSearcher(str::from_utf8_unchecked(h, end), needle).next_match_back());
  return Some(m.first);
}

}  // namespace vesk::core::text
