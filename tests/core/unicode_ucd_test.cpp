// Every scalar value against the Unicode Character Database files: each
// property, printability and both full case mappings, in one pass. The files
// are read here, independently of the table generator. The directory is
// $VESK_UCD_DIR or /usr/share/unicode (Debian's unicode-data); without it the
// cases report that they were skipped.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "harness.hpp"
#include "vesk/core/unicode/mod.hpp"

using namespace vesk;
namespace uni = vesk::core::unicode;

namespace {

// Loads the Unicode data files into one static table indexed by code point, then compares the
// library's answers with it for every scalar value. Each test calls load() first: it fills g_ucd
// on the first call and repeats the remembered outcome afterwards, and on failure the test returns
// without checking anything. The readers reduce the files to property bits, simple mappings and
// special entries, and expected() combines the last two into the mapping the library must give. A
// Failures object in each test counts mismatches and fails the test once, when it goes out of
// scope.
constexpr u32 MAX = 0x110000;

enum Prop : u16 {
  ALPHABETIC = 1 << 0,
  CASE_IGNORABLE = 1 << 1,
  CASED = 1 << 2,
  GRAPHEME_EXTEND = 1 << 3,
  LOWERCASE = 1 << 4,
  UPPERCASE = 1 << 5,
  NUMERIC = 1 << 6,
  WHITE_SPACE = 1 << 7,
  CC = 1 << 8,
  PRINTABLE = 1 << 9,
};

struct Special {
  u32 cp;
  u32 lower[3];
  u32 upper[3];
};

struct Ucd {
  u16 props[MAX];
  u32 lower[MAX];  // simple mappings, 0 when none
  u32 upper[MAX];
  // special_of stores index + 1 in a u8, so 255 entries is the most this array can hold without
  // widening that type.
  Special special[255];
  usize nspecial;
  u8 special_of[MAX];  // index + 1 into special, 0 when none
};
// About 12 MB, so it has static storage rather than living on a stack. The zero initialisation
// that comes with that is relied on: the readers only write what the files list, and 0 means no
// property, no mapping or no special entry.
Ucd g_ucd;

const char* dir() {
  const char* d = getenv("VESK_UCD_DIR");
  return d && *d ? d : "/usr/share/unicode";
}

FILE* open_file(const char* name) {
  char path[512];
  snprintf(path, sizeof path, "%s/%s", dir(), name);
  return fopen(path, "r");
}

// Splits a data line at ';' (comments removed, fields trimmed).
usize fields(char* line, char** out, usize max) {
  // The comment goes first, so that a ';' inside it does not start another field.
  if (char* hash = strchr(line, '#')) *hash = 0;
  usize n = 0;
  char* p = line;
  for (;;) {
    char* semi = strchr(p, ';');
    // The line is cut up in place and the results point into it, so they are valid only until the
    // caller reads its next line.
    if (semi) *semi = 0;
    while (*p == ' ' || *p == '\t') ++p;
    char* e = p + strlen(p);
    while (e > p && (e[-1] == ' ' || e[-1] == '\t' || e[-1] == '\n' || e[-1] == '\r')) *--e = 0;
    // Fields past max are dropped and the count stops at max. A blank or comment-only line still
    // gives one field, an empty one, which is why callers test both the count and the first field.
    if (n < max) out[n++] = p;
    if (!semi) break;
    p = semi + 1;
  }
  return n;
}

// Both ends are inclusive. "0041..005A" gives 0x41 and 0x5A, because strtoul stops at the first
// dot; "00AA" gives 0xAA for both.
void parse_range(const char* f, u32* lo, u32* hi) {
  char* end;
  *lo = u32(strtoul(f, &end, 16));
  *hi = *lo;
  if (end[0] == '.' && end[1] == '.') *hi = u32(strtoul(end + 2, nullptr, 16));
}

// names and bits run in parallel. Bits are ORed in, so a code point gathers properties from
// several lines and files; property names that were not asked for are ignored.
bool read_props(const char* file, const char* const* names, const u16* bits, usize count) {
  FILE* f = open_file(file);
  if (!f) return false;
  char line[1024];
  while (fgets(line, sizeof line, f)) {
    char* fs[4];
    if (fields(line, fs, 4) < 2 || !*fs[0]) continue;
    for (usize i = 0; i < count; ++i) {
      if (strcmp(fs[1], names[i]) != 0) continue;
      u32 lo, hi;
      parse_range(fs[0], &lo, &hi);
      for (u32 c = lo; c <= hi; ++c) g_ucd.props[c] |= bits[i];
    }
  }
  fclose(f);
  return true;
}

void set_category(u32 c, const char* gc) {
  // The first letter is the major category, so this takes Nd, Nl and No together.
  if (gc[0] == 'N') g_ucd.props[c] |= NUMERIC;
  if (strcmp(gc, "Cc") == 0) g_ucd.props[c] |= CC;
  // Other and Separator categories are not printable, the ASCII space is.
  if ((gc[0] != 'C' && gc[0] != 'Z') || c == 0x20) g_ucd.props[c] |= PRINTABLE;
}

bool read_unicode_data() {
  FILE* f = open_file("UnicodeData.txt");
  if (!f) return false;
  // Unlisted code points are Cn: not printable, no property from here.
  char line[1024];
  // Large blocks are given as two rows, a First and a Last one, so the start has to survive from
  // one loop pass to the next.
  u32 first = 0;
  while (fgets(line, sizeof line, f)) {
    char* fs[15];
    if (fields(line, fs, 15) < 15) continue;
    u32 c = u32(strtoul(fs[0], nullptr, 16));
    usize nlen = strlen(fs[1]);
    if (nlen > 8 && strcmp(fs[1] + nlen - 8, ", First>") == 0) {
      first = c;
      // Nothing is lost by skipping this row: the loop for the matching Last row begins at first
      // and sets its category too.
      continue;
    }
    if (nlen > 7 && strcmp(fs[1] + nlen - 7, ", Last>") == 0) {
      for (u32 x = first; x <= c; ++x) set_category(x, fs[2]);
      continue;
    }
    set_category(c, fs[2]);
    // Simple mappings, upper case in field 12 and lower case in field 13. The row for U+0061 has
    // 0041 in field 12, so upper[0x61] becomes 0x41.
    if (*fs[12]) g_ucd.upper[c] = u32(strtoul(fs[12], nullptr, 16));
    if (*fs[13]) g_ucd.lower[c] = u32(strtoul(fs[13], nullptr, 16));
  }
  fclose(f);
  return true;
}

// Reads up to three hex numbers and fills the rest with 0: "0053 0073" gives {0x53, 0x73, 0}. The
// cast only lets strtoul move p along; the text is not changed.
void parse_list(const char* f, u32* out) {
  char* p = const_cast<char*>(f);
  for (int i = 0; i < 3; ++i) {
    while (*p == ' ') ++p;
    out[i] = *p ? u32(strtoul(p, &p, 16)) : 0;
  }
}

bool read_special_casing() {
  FILE* f = open_file("SpecialCasing.txt");
  if (!f) return false;
  char line[1024];
  while (fgets(line, sizeof line, f)) {
    char* fs[6];
    usize n = fields(line, fs, 6);
    if (n < 4 || !*fs[0]) continue;
    // An unconditional row also ends in ';' before its comment, which makes an empty fifth field,
    // so the field's text must be tested and not just the count.
    if (n >= 5 && *fs[4]) continue;  // conditional mappings are not part of the full mapping
    Special& s = g_ucd.special[g_ucd.nspecial++];
    s.cp = u32(strtoul(fs[0], nullptr, 16));
    // nspecial was already incremented above, so it is the index + 1 that special_of needs. The
    // title-case field, fs[2], is not used.
    g_ucd.special_of[s.cp] = u8(g_ucd.nspecial);
    parse_list(fs[1], s.lower);
    parse_list(fs[3], s.upper);
  }
  fclose(f);
  return true;
}

bool g_loaded, g_load_tried;

bool load() {
  // A failed attempt is remembered too, so the files are not searched for again and the skip
  // message appears once.
  if (g_load_tried) return g_loaded;
  g_load_tried = true;
  static const char* const core_names[] = {"Alphabetic",      "Case_Ignorable", "Cased",
                                           "Grapheme_Extend", "Lowercase",      "Uppercase"};
  static const u16 core_bits[] = {ALPHABETIC, CASE_IGNORABLE, CASED, GRAPHEME_EXTEND, LOWERCASE, UPPERCASE};
  static const char* const ws_names[] = {"White_Space"};
  static const u16 ws_bits[] = {WHITE_SPACE};
  g_loaded = read_props("DerivedCoreProperties.txt", core_names, core_bits, 6) &&
             read_props("PropList.txt", ws_names, ws_bits, 1) && read_unicode_data() && read_special_casing();
  if (!g_loaded) printf("skipped: the Unicode data files are not in %s (install unicode-data)\n", dir());
  return g_loaded;
}

bool is_scalar(u32 c) { return c < 0xD800 || (c > 0xDFFF && c < MAX); }

struct Failures {
  int count = 0;
  void report(const char* what, u32 c) {
    // Only the first 20 mismatches are printed, but all are counted for the total.
    if (count++ < 20) fprintf(stderr, "mismatch: %s at U+%04X\n", what, c);
  }
  ~Failures() {
    if (count) {
      fprintf(stderr, "%d mismatches\n", count);
      vesk_test::fail(__FILE__, __LINE__, "the library agrees with the Unicode data");
    }
  }
};

// A special entry replaces the simple mapping in both directions. U+00DF to upper case gives
// {0x53, 0x53, 0} from its entry, 'a' gives {0x41, 0, 0} from the simple table, and a character
// without a mapping gives itself.
uni::conversions::Mapping expected(u32 c, bool lower) {
  if (u8 i = g_ucd.special_of[c]) {
    const u32* m = lower ? g_ucd.special[i - 1].lower : g_ucd.special[i - 1].upper;
    return {char32_t(m[0]), char32_t(m[1]), char32_t(m[2])};
  }
  u32 s = lower ? g_ucd.lower[c] : g_ucd.upper[c];
  return {char32_t(s ? s : c), 0, 0};
}

}  // namespace

VESK_TEST(every_property_of_every_scalar_value) {
  if (!load()) return;
  Failures fails;
  // The lambdas capture nothing, so they convert to plain function pointers and give every lookup
  // the same signature.
  struct {
    const char* name;
    u16 bit;
    bool (*lookup)(char32_t);
  } const props[] = {
      {"alphabetic", ALPHABETIC, [](char32_t c) { return uni::alphabetic::lookup(c); }},
      {"case_ignorable", CASE_IGNORABLE, [](char32_t c) { return uni::case_ignorable::lookup(c); }},
      {"cased", CASED, [](char32_t c) { return uni::cased::lookup(c); }},
      {"grapheme_extend", GRAPHEME_EXTEND, [](char32_t c) { return uni::grapheme_extend::lookup(c); }},
      {"lowercase", LOWERCASE, [](char32_t c) { return uni::lowercase::lookup(c); }},
      {"uppercase", UPPERCASE, [](char32_t c) { return uni::uppercase::lookup(c); }},
      {"n", NUMERIC, [](char32_t c) { return uni::n::lookup(c); }},
      {"white_space", WHITE_SPACE, [](char32_t c) { return uni::white_space::lookup(c); }},
      {"cc", CC, [](char32_t c) { return uni::cc::lookup(c); }},
      {"printable", PRINTABLE, [](char32_t c) { return uni::is_printable(c); }},
  };
  for (u32 c = 0; c < MAX; ++c) {
    if (!is_scalar(c)) continue;
    for (const auto& p : props)
      if (p.lookup(char32_t(c)) != ((g_ucd.props[c] & p.bit) != 0)) fails.report(p.name, c);
  }
}

VESK_TEST(both_case_mappings_of_every_scalar_value) {
  if (!load()) return;
  Failures fails;
  for (u32 c = 0; c < MAX; ++c) {
    if (!is_scalar(c)) continue;
    if (uni::conversions::to_lower(char32_t(c)) != expected(c, true)) fails.report("to_lower", c);
    if (uni::conversions::to_upper(char32_t(c)) != expected(c, false)) fails.report("to_upper", c);
    // The iterators yield exactly the non-zero characters of the mapping.
    auto m = expected(c, true);
    uni::ToLowercase it = uni::to_lowercase(char32_t(c));
    // The length falls back to 1 even when m[0] is 0, because U+0000 maps to itself and must still
    // be yielded once.
    usize n = m[2] ? 3 : m[1] ? 2 : 1;
    if (it.len() != n) fails.report("ToLowercase length", c);
    for (usize i = 0; i < n; ++i) {
      auto x = it.next();
      if (!x.is_some() || x.unwrap_unchecked() != m[i]) fails.report("ToLowercase", c);
    }
    if (it.next().is_some()) fails.report("ToLowercase end", c);
  }
}
