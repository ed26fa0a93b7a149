#include "vesk/alloc/str/case.hpp"

#include "vesk/core/unicode/mod.hpp"

namespace vesk::alloc::str {

namespace uni = core::unicode;

namespace {

constexpr u64 HIGH_BITS = 0x8080808080808080ull;

// Output staged in a small buffer and appended in pieces.
class Out {
 public:
  explicit Out(usize capacity) : s_(String::with_capacity(capacity)) {}
  // Two words known to be ASCII, converted eight bytes at a time.
  VESK_INLINE void push_ascii16(u64 a, u64 b, bool upper) {
    if (n_ + 16 > sizeof buf_) flush();
    a = convert_word(a, upper);
    b = convert_word(b, upper);
    __builtin_memcpy(buf_ + n_, &a, 8);
    __builtin_memcpy(buf_ + n_ + 8, &b, 8);
    n_ += 16;
  }
  // Every byte of w is below 0x80: adding 0x80 - lo sets a byte's high bit
  // when it is at least lo, without carrying into the next byte, so the
  // letters of the range are the bytes where the two sums differ in it.
  static VESK_INLINE u64 convert_word(u64 w, bool upper) {
    constexpr u64 ONES = 0x0101010101010101ull;
    const u64 lo = upper ? u64('a') : u64('A');
    const u64 ge_lo = w + ONES * (0x80 - lo);
    const u64 gt_hi = w + ONES * (0x80 - lo - 26);
    const u64 letters = (ge_lo ^ gt_hi) & HIGH_BITS;
    return w ^ (letters >> 2);  // flip 0x20: the other case
  }
  VESK_INLINE void push(char32_t c) {
    if (n_ + 4 > sizeof buf_) flush();
    u32 v = c;
    u8* b = buf_ + n_;
    if (v < 0x80) {
      b[0] = u8(v);
      n_ += 1;
    } else if (v < 0x800) {
      b[0] = u8(0xC0 | v >> 6);
      b[1] = u8(0x80 | (v & 0x3F));
      n_ += 2;
    } else if (v < 0x10000) {
      b[0] = u8(0xE0 | v >> 12);
      b[1] = u8(0x80 | (v >> 6 & 0x3F));
      b[2] = u8(0x80 | (v & 0x3F));
      n_ += 3;
    } else {
      b[0] = u8(0xF0 | v >> 18);
      b[1] = u8(0x80 | (v >> 12 & 0x3F));
      b[2] = u8(0x80 | (v >> 6 & 0x3F));
      b[3] = u8(0x80 | (v & 0x3F));
      n_ += 4;
    }
  }
  String finish() {
    flush();
    return ::std::move(s_);
  }
  static VESK_INLINE u8 convert_ascii(u8 b, bool upper) {
    if (upper) return u8(b - 'a') < 26 ? u8(b & ~0x20) : b;
    return u8(b - 'A') < 26 ? u8(b | 0x20) : b;
  }

 private:
  void flush() {
    s_.push_str(core::str::from_utf8_unchecked(buf_, n_));
    n_ = 0;
  }
  String s_;
  u8 buf_[256];
  usize n_ = 0;
};

// Converts the leading ASCII of s 16 bytes at a time; returns the number of
// bytes converted.
VESK_INLINE usize ascii_prefix(const u8* p, usize len, Out& out, bool upper) {
  usize i = 0;
  while (len - i >= 16) {
    u64 a, b;
    __builtin_memcpy(&a, p + i, 8);
    __builtin_memcpy(&b, p + i + 8, 8);
    if ((a | b) & HIGH_BITS) break;
    out.push_ascii16(a, b, upper);
    i += 16;
  }
  return i;
}

// Case_Ignorable and Cased with ASCII answered directly; Cased holds every
// Lowercase and Uppercase character, whose bitsets answer fastest.
VESK_INLINE bool ignorable(char32_t c) {
  if (c < 0x80) return c == U'\'' || c == U'.' || c == U':' || c == U'^' || c == U'`';
  return uni::case_ignorable::lookup(c);
}
VESK_INLINE bool is_cased(char32_t c) {
  if (c < 0x80) return u32(c | 0x20) - u32(U'a') < 26;
  return uni::lowercase::lookup(c) || uni::uppercase::lookup(c) || uni::cased::lookup(c);
}

// Whether the capital sigma at byte index i ends a word: preceded (across
// Case_Ignorable characters) by a Cased character, and not followed (across
// Case_Ignorable characters) by one.
bool is_word_final(const u8* base, usize len, usize i) {
  const u8* p = base + i;
  bool cased_before = false;
  while (p != base) {
    char32_t c = uni::detail::prev_code_point(p);
    if (ignorable(c)) continue;
    cased_before = is_cased(c);
    break;
  }
  if (!cased_before) return false;
  const u8* q = base + i + 2;
  const u8* end = base + len;
  while (q != end) {
    char32_t c = uni::detail::next_code_point(q);
    if (ignorable(c)) continue;
    return !is_cased(c);
  }
  return true;
}

template <bool Upper>
String convert(core::str s) {
  const u8* const base = s.as_ptr();
  const usize len = s.len();
  Out out(len);
  usize i = ascii_prefix(base, len, out, Upper);
  const u8* p = base + i;
  const u8* const end = base + len;
  while (p != end) {
    if (*p < 0x80) {
      out.push(char32_t(Out::convert_ascii(*p++, Upper)));
      continue;
    }
    const usize at = usize(p - base);
    char32_t c = uni::detail::next_code_point(p);
    if (!Upper && c == 0x3A3) {
      out.push(is_word_final(base, len, at) ? char32_t(0x3C2) : char32_t(0x3C3));
      continue;
    }
    const char32_t* m = Upper ? uni::conversions::upper_row(c) : uni::conversions::lower_row(c);
    if (m == nullptr) {
      out.push(c);
      continue;
    }
    out.push(m[0]);
    if (m[1] != 0) {
      out.push(m[1]);
      if (m[2] != 0) out.push(m[2]);
    }
  }
  return out.finish();
}

}  // namespace

String to_lowercase(core::str s) { return convert<false>(s); }
String to_uppercase(core::str s) { return convert<true>(s); }

}  // namespace vesk::alloc::str
