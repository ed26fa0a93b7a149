// Validation positions, lossy chunks and character counting.
#include <string.h>

#include "harness.hpp"
#include "vesk/core/str/mod.hpp"

using namespace vesk;
using core::str;
using core::text::Utf8Error;

namespace {

using Validator = core::Result<Unit, Utf8Error> (*)(const u8*, usize) noexcept;

// The validators this CPU can run: the one chosen at run time and each
// vector pre-pass it has (the others are skipped, so on a machine without
// AVX-512 or AVX2 only what it can run is compared).
struct Paths {
  Validator v[3];
  usize n = 0;
  Paths() {
    v[n++] = &core::text::run_utf8_validation;
    if (__builtin_cpu_supports("avx2")) v[n++] = &core::text::run_utf8_validation_avx2;
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vbmi"))
      v[n++] = &core::text::run_utf8_validation_avx512;
  }
};

// Every path agrees with the portable validator on [p, p + len).
void check_paths(const u8* p, usize len) {
  static const Paths paths;
  auto b = core::text::run_utf8_validation_portable(p, len);
  for (usize k = 0; k < paths.n; ++k) {
    auto a = paths.v[k](p, len);
    CHECK_EQ(a.is_ok(), b.is_ok());
    if (a.is_err() && b.is_err()) CHECK(a.unwrap_err_unchecked() == b.unwrap_err_unchecked());
  }
}

// Checks UTF-8 validation, lossy chunks and character counting, partly against fixed answers and
// partly by comparing two implementations. The kCases table is run once as it stands and once at
// many offsets behind ASCII text, where only the error position may move. The generated tests have
// no fixed answer for a planted fault: there the selected validator must agree with the portable
// one, and the counting functions with the general byte count.
struct Bytes {
  u8 b[16];
  usize n;
};

// valid_up_to is the number of good bytes before the first fault, and error_len the length of the
// faulty piece. An error_len of -1 means the input ended inside a sequence that more bytes could
// still complete. Both are ignored when ok is true.
struct Case {
  Bytes in;
  bool ok;
  usize valid_up_to;
  int error_len;  // -1: none
};

const Case CASES[] = {
    {{{'a', 'b', 'c'}, 3}, true, 0, 0},
    {{{}, 0}, true, 0, 0},
    {{{0xC0, 0x80}, 2}, false, 0, 1},  // over-long
    {{{0xC1, 0xBF}, 2}, false, 0, 1},
    {{{0xED, 0xA0, 0x80}, 3}, false, 0, 1},        // surrogate
    {{{0xF4, 0x90, 0x80, 0x80}, 4}, false, 0, 1},  // above U+10FFFF
    {{{0xE2, 0x82}, 2}, false, 0, -1},             // incomplete
    {{{'a', 'b', 0xE2, 0x28, 0xA1}, 5}, false, 2, 1},
    {{{0xE2, 0x82, 0xAC}, 3}, true, 0, 0},        // €
    {{{0xF0, 0x9F, 0x98, 0x80}, 4}, true, 0, 0},  // U+1F600
    {{{0xF0, 0x9F, 0x98}, 3}, false, 0, -1},
    {{{0xF0, 0x9F, 0x98, 'x'}, 4}, false, 0, 3},
    {{{0xF0, 0x9F, 'x'}, 3}, false, 0, 2},
    {{{0xE0, 0x9F, 0x80}, 3}, false, 0, 1},        // over-long three bytes
    {{{0xF0, 0x8F, 0x80, 0x80}, 4}, false, 0, 1},  // over-long four bytes
    {{{0x80}, 1}, false, 0, 1},
    {{{'x', 0xFF}, 2}, false, 1, 1},
    {{{0xF5, 0x80, 0x80, 0x80}, 4}, false, 0, 1},
    {{{0xC2}, 1}, false, 0, -1},
    {{{0xC2, 'a'}, 2}, false, 0, 1},
    {{{0xE0}, 1}, false, 0, -1},
    {{{0xE0, 0x80}, 2}, false, 0, 1},             // second byte already bad
    {{{0xED, 0x9F, 0xBF}, 3}, true, 0, 0},        // U+D7FF
    {{{0xEE, 0x80, 0x80}, 3}, true, 0, 0},        // U+E000
    {{{0xF4, 0x8F, 0xBF, 0xBF}, 4}, true, 0, 0},  // U+10FFFF
};

core::Result<str, Utf8Error> validate(const u8* p, usize n) { return core::text::from_utf8(p, n); }

}  // namespace

VESK_TEST(validation_table) {
  for (const Case& c : CASES) {
    auto r = validate(c.in.b, c.in.n);
    CHECK_EQ(r.is_ok(), c.ok);
    if (!c.ok && r.is_err()) {
      const Utf8Error& e = r.unwrap_err_unchecked();
      CHECK_EQ(e.valid_up_to(), c.valid_up_to);
      if (c.error_len < 0)
        CHECK(e.error_len().is_none());
      else
        CHECK(e.error_len() == core::Some(usize(c.error_len)));
    }
  }
}

// Every case at every alignment and embedded after an ASCII run long enough
// for the word path, with the error shifted by the prefix length.
VESK_TEST(validation_alignment_and_word_path) {
  alignas(16) u8 buf[128];
  for (const Case& c : CASES) {
    for (usize pre = 0; pre < 40; ++pre) {
      for (usize shift = 0; shift < 8; ++shift) {
        u8* p = buf + shift;
        memset(p, 'a', pre);
        memcpy(p + pre, c.in.b, c.in.n);
        memset(p + pre + c.in.n, 'z', 20);
        auto r = validate(p, pre + c.in.n);
        CHECK_EQ(r.is_ok(), c.ok);
        if (r.is_err()) CHECK_EQ(r.unwrap_err_unchecked().valid_up_to(), pre + c.valid_up_to);
        auto r2 = core::text::run_utf8_validation_portable(p, pre + c.in.n);
        CHECK_EQ(r2.is_ok(), c.ok);
      }
    }
  }
}

VESK_TEST(utf8_error_texts) {
  vesk_test::FixedSink a, b, d, e;
  core::fmt::Formatter fa(a), fb(b), fd(d), fe(e);
  const u8 bad[] = {'a', 'b', 0xE2, 0x28, 0xA1};
  const u8 cut[] = {0xE2, 0x82};
  // One error has a length and the other has none, so both wordings of Display and Debug are
  // covered. The unchecked unwraps depend on both inputs being invalid.
  Utf8Error x = validate(bad, 5).unwrap_err_unchecked();
  Utf8Error y = validate(cut, 2).unwrap_err_unchecked();
  CHECK(core::fmt::Display<Utf8Error>::fmt(x, fa).is_ok());
  CHECK(core::fmt::Display<Utf8Error>::fmt(y, fb).is_ok());
  CHECK(core::fmt::Debug<Utf8Error>::fmt(x, fd).is_ok());
  CHECK(core::fmt::Debug<Utf8Error>::fmt(y, fe).is_ok());
  CHECK_EQ(a.text(), str("invalid utf-8 sequence of 1 bytes from index 2"));
  CHECK_EQ(b.text(), str("incomplete utf-8 byte sequence from index 0"));
  CHECK_EQ(d.text(), str("Utf8Error { valid_up_to: 2, error_len: Some(1) }"));
  CHECK_EQ(e.text(), str("Utf8Error { valid_up_to: 0, error_len: None }"));
  CHECK_EQ(Utf8Error::description(), str("invalid utf-8: corrupt contents"));
}

VESK_TEST(chunks) {
  // F0 9F 92 starts a four-byte sequence that 'c' breaks off, so it comes out as one invalid piece
  // of three bytes attached to "ab". The final chunk has an empty invalid part.
  const u8 a[] = {'a', 'b', 0xF0, 0x9F, 0x92, 'c'};
  core::text::Utf8Chunks it(a);
  auto c1 = it.next();
  CHECK(c1.is_some());
  CHECK_EQ(c1.unwrap_unchecked().valid(), str("ab"));
  CHECK_EQ(c1.unwrap_unchecked().invalid().size(), usize(3));
  auto c2 = it.next();
  CHECK(c2.is_some());
  CHECK_EQ(c2.unwrap_unchecked().valid(), str("c"));
  CHECK_EQ(c2.unwrap_unchecked().invalid().size(), usize(0));
  CHECK(it.next().is_none());

  // Neither byte can start a sequence, so each makes a chunk of its own with no valid text.
  const u8 b[] = {0xFF, 0xFE};
  usize n = 0;
  for (auto chunk : core::text::Utf8Chunks(b)) {
    CHECK(chunk.valid().is_empty());
    CHECK_EQ(chunk.invalid().size(), usize(1));
    CHECK_EQ(chunk.invalid()[0], b[n]);
    ++n;
  }
  CHECK_EQ(n, usize(2));
  // Empty input gives no chunk at all, not one empty chunk.
  CHECK(core::text::Utf8Chunks(::std::span<const u8>()).next().is_none());
}

// The word path against the byte-by-byte count, every length and alignment.
VESK_TEST(count_chars_every_alignment) {
  alignas(16) u8 buf[2200];
  // One- to four-byte characters in a period of 11 bytes. As 11 and 8 share no factor, the
  // characters fall at every position within an eight-byte word.
  const u8 pattern[] = {'a', 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80, 'z'};
  for (usize i = 0; i < sizeof buf; ++i) buf[i] = pattern[i % sizeof pattern];
  for (usize shift = 0; shift < 8; ++shift) {
    for (usize len : {usize(0), usize(1), usize(31), usize(32), usize(33), usize(64), usize(100), usize(777),
                      usize(1536), usize(1544), usize(1600), usize(2100)}) {
      const u8* p = buf + shift;
      usize want = str::count::char_count_general_case(p, len);
      // Counting does not need valid text; any bytes count the same way.
      CHECK_EQ(str::count::count_chars(str::from_utf8_unchecked(p, len)), want);
      // Called directly only when there are at least eight bytes; shorter inputs are covered
      // through count_chars.
      if (len >= 8) CHECK_EQ(str::count::do_count_chars(str::from_utf8_unchecked(p, len)), want);
    }
  }
  // 33 bytes but 26 characters: the two accented letters, the euro sign and the emoji have 1, 1, 2
  // and 3 extra bytes.
  CHECK_EQ(str("h\xC3\xA9llo w\xC3\xB6rld, \xE2\x82\xAC and \xF0\x9F\x98\x80 again").chars().count(), usize(26));
}

// The run-time selected validator against the portable one over generated
// buffers: long runs of mixed text with faults planted at every offset
// around the 32-byte block boundaries.
VESK_TEST(vector_path_matches_portable) {
  static const char* pieces[] = {
      "a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xED\x9F\xBF", "\xF4\x8F\xBF\xBF"};
  static const u8 faults[][4] = {{0x80}, {0xC0, 0x80}, {0xE0, 0x9F}, {0xED, 0xA0}, {0xF4, 0x90},
                                 {0xF5}, {0xFF},       {0xC3},       {0xE2, 0x82}, {0xF0, 0x9F, 0x98}};
  static const usize fault_len[] = {1, 2, 2, 2, 2, 1, 1, 1, 2, 3};
  alignas(32) u8 buf[400];
  u32 seed = 1;
  for (int round = 0; round < 400; ++round) {
    usize n = 0;
    while (n < 300) {
      seed = seed * 1103515245u + 12345u;
      const char* p = pieces[(seed >> 16) % 6];
      usize l = strlen(p);
      memcpy(buf + n, p, l);
      n += l;
    }
    for (usize at = 60; at < 140; ++at) {
      u8 copy[400];
      memcpy(copy, buf, n);
      usize k = usize(round) % 10;
      memcpy(copy + at, faults[k], fault_len[k]);
      for (usize len : {at + fault_len[k], n}) check_paths(copy, len);
    }
    CHECK(core::text::run_utf8_validation(buf, n).is_ok());
    check_paths(buf, n);
  }
  // ASCII runs (the 64-byte skip) with one fault at every offset.
  for (usize k = 0; k < 10; ++k) {
    for (usize at = 0; at + 3 < 260; ++at) {
      memset(buf, 'q', 260);
      memcpy(buf + at, faults[k], fault_len[k]);
      for (usize len : {usize(260), at + fault_len[k]}) check_paths(buf, len);
    }
  }
}

// The 64-byte blocks and 512-byte groups of the widest pre-pass: faults
// planted at every offset near each block boundary of 1088-byte texts, and
// ASCII groups after a sequence whole or cut short just before them.
VESK_TEST(wide_blocks_match_portable) {
  static const char* pieces[] = {"ab", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xEF\xBF\xBD"};
  static const u8 faults[][4] = {{0x80}, {0xE0, 0x80}, {0xF0, 0x8F}, {0xED, 0xBF}, {0xF4, 0x90},
                                 {0xC1}, {0xFE},       {0xC3},       {0xE2, 0x82}, {0xF0, 0x9F, 0x98}};
  static const usize fault_len[] = {1, 2, 2, 2, 2, 1, 1, 1, 2, 3};
  constexpr usize LEN = 1088;
  alignas(64) u8 buf[LEN + 64], copy[LEN + 64];
  u32 seed = 7;
  for (int round = 0; round < 40; ++round) {
    usize n = 0;
    while (n < LEN) {
      seed = seed * 1103515245u + 12345u;
      const char* p = pieces[(seed >> 16) % 5];
      usize l = strlen(p);
      memcpy(buf + n, p, l);
      n += l;
    }
    check_paths(buf, n);
    for (usize edge = 64; edge <= 1024; edge += 64) {
      for (usize at = edge - 5; at < edge + 4; ++at) {
        memcpy(copy, buf, n);
        usize k = usize(round) + at;
        k %= 10;
        memcpy(copy + at, faults[k], fault_len[k]);
        for (usize len : {at + fault_len[k], at + 3, edge, n}) check_paths(copy, len < n ? len : n);
      }
    }
  }
  // A run of ASCII with one character (whole, or cut short by the ASCII
  // after it) ending at every offset around a group boundary.
  for (usize k = 0; k < 5; ++k) {
    const u8* c = reinterpret_cast<const u8*>(pieces[k]);
    const usize l = strlen(pieces[k]);
    for (usize end = 240; end < 560; ++end) {
      if (end == 330) end = 490;
      memset(copy, 'q', LEN);
      memcpy(copy + end - l, c, l);
      check_paths(copy, LEN);
      if (l > 2) {
        copy[end - 1] = 'q';
        check_paths(copy, LEN);
      }
    }
  }
}
