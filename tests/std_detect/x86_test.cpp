// Feature detection over made-up processors: every feature from its own bit,
// the operating-system gates, which leaves are read, the vendor rules and the
// cache words.
#include "detect/x86.hpp"
#include "harness.hpp"

using namespace vesk;
using vesk::std_detect::detect::Feature;
using vesk::std_detect::detect::Initializer;
namespace os = vesk::std_detect::detect::os;
namespace cache = vesk::std_detect::detect::cache;

namespace {

// The values index Leaf::r, whose four words are handed to CpuidResult in this same order.
enum Reg { EAX, EBX, ECX, EDX };

// A processor: the answers of a few leaves, XCR0, and a log of what was asked.
struct FakeCpu {
  struct Leaf {
    u32 leaf, sub;
    u32 r[4];
  };
  // Holds at most 16 distinct pairs of leaf and sub-leaf; reg() relies on its callers to keep to
  // that.
  Leaf leaves[16];
  usize n = 0;
  u64 xcr0 = 0;
  int xgetbv_calls = 0;
  u32 asked[32][2];
  usize n_asked = 0;

  // Finds the register of a leaf, adding the leaf with four zero registers on first use. A leaf
  // added this way answers just like one that was never set, until a bit goes in.
  u32* reg(u32 leaf, u32 sub, Reg r) {
    for (usize i = 0; i < n; ++i)
      if (leaves[i].leaf == leaf && leaves[i].sub == sub) return &leaves[i].r[r];
    leaves[n] = {leaf, sub, {0, 0, 0, 0}};
    return &leaves[n++].r[r];
  }
  // ORs the bit in, so bits set earlier in the same register stay.
  void set_bit(u32 leaf, u32 sub, Reg r, u32 bit) { *reg(leaf, sub, r) |= u32(1) << bit; }
  // Takes a name of at least 12 characters and spreads it over EBX, EDX and ECX, in that order.
  void vendor(const char* v) {
    __builtin_memcpy(reg(0, 0, EBX), v, 4);
    __builtin_memcpy(reg(0, 0, EDX), v + 4, 4);
    __builtin_memcpy(reg(0, 0, ECX), v + 8, 4);
  }
  // Knows only the queries of the latest detect(), which empties the log before it starts.
  bool was_asked(u32 leaf, u32 sub) const {
    for (usize i = 0; i < n_asked; ++i)
      if (asked[i][0] == leaf && asked[i][1] == sub) return true;
    return false;
  }

  // A processor that reports every leaf that gates anything, with no features.
  static FakeCpu full(const char* vendor_name = "AuthenticAMD") {
    // Leaf 0 reports 0xD as the largest basic leaf, leaf 7 reports sub-leaf 1, and the extended
    // range reaches 0x80000001. Tests then lower one of these limits to close off a leaf.
    FakeCpu c;
    c.vendor(vendor_name);
    *c.reg(0, 0, EAX) = 0xD;
    *c.reg(7, 0, EAX) = 1;
    *c.reg(0x80000000, 0, EAX) = 0x80000001;
    return c;
  }
  // Opens the way to XGETBV by setting both bits, then fixes what it returns. Bit 26 is also the
  // bit of the xsave feature, so results after this call can contain xsave without a test asking
  // for it.
  void os_saves(u64 xcr) {
    set_bit(1, 0, ECX, 26);  // XSAVE
    set_bit(1, 0, ECX, 27);  // OSXSAVE
    xcr0 = xcr;
  }

  Initializer detect() {
    // Starting the counts afresh lets a test change a bit and detect again on the same processor.
    n_asked = 0;
    xgetbv_calls = 0;
    // Neither lambda captures anything; each one gets this processor back through its first
    // argument.
    os::CpuSource src{
        [](void* p, u32 leaf, u32 sub) {
          FakeCpu* c = static_cast<FakeCpu*>(p);
          // Queries past the 32nd are answered but not logged.
          if (c->n_asked < 32) c->asked[c->n_asked][0] = leaf, c->asked[c->n_asked++][1] = sub;
          for (usize i = 0; i < c->n; ++i)
            if (c->leaves[i].leaf == leaf && c->leaves[i].sub == sub)
              return os::CpuidResult{c->leaves[i].r[0], c->leaves[i].r[1], c->leaves[i].r[2], c->leaves[i].r[3]};
          // A leaf that was never set up reads as all zeros.
          return os::CpuidResult{0, 0, 0, 0};
        },
        [](void* p, u32 xcr) {
          FakeCpu* c = static_cast<FakeCpu*>(p);
          ++c->xgetbv_calls;
          // Only register 0 has a value here; asking for another gives 0.
          return xcr == 0 ? c->xcr0 : u64(0);
        },
        this};
    return os::detect_features(src);
  }
};

// What must hold besides the feature's own bit. The first test uses it to choose which state the
// made-up system saves before the bit is set.
enum Gate { NONE, OS_AVX, OS_AVX512, AMD_ONLY, INTEL_RULE, LEAF_D };

// The feature table, written out again here: feature, leaf, sub-leaf,
// register, bit, gate.
struct Row {
  Feature f;
  u32 leaf, sub;
  Reg reg;
  u32 bit;
  Gate gate;
};
constexpr u32 EXT = 0x80000001;
// Rows must follow the numeric order of Feature, because the first test compares each row's index
// with its value.
const Row ROWS[] = {
    {Feature::aes, 1, 0, ECX, 25, NONE},
    {Feature::pclmulqdq, 1, 0, ECX, 1, NONE},
    {Feature::rdrand, 1, 0, ECX, 30, NONE},
    {Feature::rdseed, 7, 0, EBX, 18, NONE},
    {Feature::tsc, 1, 0, EDX, 4, NONE},
    {Feature::mmx, 1, 0, EDX, 23, NONE},
    {Feature::sse, 1, 0, EDX, 25, NONE},
    {Feature::sse2, 1, 0, EDX, 26, NONE},
    {Feature::sse3, 1, 0, ECX, 0, NONE},
    {Feature::ssse3, 1, 0, ECX, 9, NONE},
    {Feature::sse4_1, 1, 0, ECX, 19, NONE},
    {Feature::sse4_2, 1, 0, ECX, 20, NONE},
    {Feature::sse4a, EXT, 0, ECX, 6, AMD_ONLY},
    {Feature::sha, 7, 0, EBX, 29, NONE},
    {Feature::avx, 1, 0, ECX, 28, OS_AVX},
    {Feature::avx2, 7, 0, EBX, 5, OS_AVX},
    {Feature::avx512f, 7, 0, EBX, 16, OS_AVX512},
    {Feature::avx512cd, 7, 0, EBX, 28, OS_AVX512},
    {Feature::avx512er, 7, 0, EBX, 27, OS_AVX512},
    {Feature::avx512pf, 7, 0, EBX, 26, OS_AVX512},
    {Feature::avx512bw, 7, 0, EBX, 30, OS_AVX512},
    {Feature::avx512dq, 7, 0, EBX, 17, OS_AVX512},
    {Feature::avx512vl, 7, 0, EBX, 31, OS_AVX512},
    {Feature::avx512ifma, 7, 0, EBX, 21, OS_AVX512},
    {Feature::avx512vbmi, 7, 0, ECX, 1, OS_AVX512},
    {Feature::avx512vpopcntdq, 7, 0, ECX, 14, OS_AVX512},
    {Feature::avx512vbmi2, 7, 0, ECX, 6, OS_AVX512},
    {Feature::avx512gfni, 7, 0, ECX, 8, OS_AVX512},
    {Feature::avx512vaes, 7, 0, ECX, 9, OS_AVX512},
    {Feature::avx512vpclmulqdq, 7, 0, ECX, 10, OS_AVX512},
    {Feature::avx512vnni, 7, 0, ECX, 11, OS_AVX512},
    {Feature::avx512bitalg, 7, 0, ECX, 12, OS_AVX512},
    {Feature::avx512bf16, 7, 1, EAX, 5, OS_AVX512},
    {Feature::avx512vp2intersect, 7, 0, EDX, 8, OS_AVX512},
    {Feature::f16c, 1, 0, ECX, 29, NONE},
    {Feature::fma, 1, 0, ECX, 12, OS_AVX},
    {Feature::bmi1, 7, 0, EBX, 3, INTEL_RULE},
    {Feature::bmi2, 7, 0, EBX, 8, INTEL_RULE},
    {Feature::lzcnt, EXT, 0, ECX, 5, NONE},
    {Feature::tbm, EXT, 0, ECX, 21, AMD_ONLY},
    {Feature::popcnt, 1, 0, ECX, 23, NONE},
    {Feature::fxsr, 1, 0, EDX, 24, NONE},
    {Feature::xsave, 1, 0, ECX, 26, OS_AVX},
    {Feature::xsaveopt, 0xD, 1, EAX, 0, LEAF_D},
    {Feature::xsaves, 0xD, 1, EAX, 3, LEAF_D},
    {Feature::xsavec, 0xD, 1, EAX, 1, LEAF_D},
    {Feature::cmpxchg16b, 1, 0, ECX, 13, NONE},
    {Feature::adx, 7, 0, EBX, 19, NONE},
    {Feature::rtm, 7, 0, EBX, 11, NONE},
};

// Builds an expected set, so that tests can compare whole results and catch an extra feature as
// well as a missing one.
Initializer of(std::initializer_list<Feature> fs) {
  Initializer s;
  for (Feature f : fs) s.set(f);
  return s;
}

}  // namespace

// Detects twice per row, before and after setting the row's one bit, and expects the two results
// to differ by that feature alone. For xsave they are equal, since opening the gate has already
// set its bit.
VESK_TEST(every_feature_from_its_own_bit) {
  CHECK_EQ(sizeof ROWS / sizeof ROWS[0], usize(49));
  // With the count above, this shows that values 0 to 48 each have exactly one row.
  for (usize i = 0; i < 49; ++i) CHECK_EQ(u32(ROWS[i].f), u32(i));
  for (const Row& r : ROWS) {
    FakeCpu cpu = FakeCpu::full();
    // 0x6 is SSE and AVX state; 0xE6 adds the three AVX-512 parts. INTEL_RULE and AMD_ONLY need no
    // setup, as full() makes an AMD processor by default.
    if (r.gate == OS_AVX || r.gate == LEAF_D) cpu.os_saves(0x6);
    if (r.gate == OS_AVX512) cpu.os_saves(0xE6);
    const Initializer base = cpu.detect();
    // With the OS gate open, XSAVE's own bit is set, so "xsave" is there.
    CHECK_EQ(base.bits(), (r.gate == NONE || r.gate == AMD_ONLY || r.gate == INTEL_RULE) ? u64(0)
                                                                                            : of({Feature::xsave}).bits());
    cpu.set_bit(r.leaf, r.sub, r.reg, r.bit);
    Initializer want = base;
    want.set(r.f);
    if (cpu.detect().bits() != want.bits()) vesk_test::fail(__FILE__, __LINE__, "feature not from its bit", to_str(r.f).data());
  }
}

VESK_TEST(vector_features_need_the_os_to_save_their_state) {
  // Sets feature bits behind each operating-system gate but leaves the gates shut, so each case
  // below decides alone what opens. Every call gives a fresh processor.
  auto cpu_with_bits = [] {
    FakeCpu c = FakeCpu::full();
    c.set_bit(1, 0, ECX, 28);   // avx
    c.set_bit(7, 0, EBX, 5);    // avx2
    c.set_bit(1, 0, ECX, 12);   // fma
    c.set_bit(7, 0, EBX, 16);   // avx512f
    c.set_bit(0xD, 1, EAX, 0);  // xsaveopt
    c.set_bit(1, 0, EDX, 26);   // sse2, never gated
    return c;
  };
  // xsave is expected although cpu_with_bits does not set it: os_saves() does.
  const Initializer avx_set = of({Feature::sse2, Feature::avx, Feature::avx2, Feature::fma, Feature::xsave, Feature::xsaveopt});
  {
    // No XSAVE/OSXSAVE: XGETBV is never run, no vector feature is reported.
    FakeCpu c = cpu_with_bits();
    // This value would open every gate if it were read, so an empty vector set shows that it was
    // not.
    c.xcr0 = 0xE7;
    CHECK_EQ(c.detect().bits(), of({Feature::sse2}).bits());
    CHECK_EQ(c.xgetbv_calls, 0);
  }
  {
    // OSXSAVE without XSAVE: still no XGETBV.
    FakeCpu c = cpu_with_bits();
    c.set_bit(1, 0, ECX, 27);
    c.xcr0 = 0xE7;
    CHECK_EQ(c.detect().bits(), of({Feature::sse2}).bits());
    CHECK_EQ(c.xgetbv_calls, 0);
  }
  struct Case {
    u64 xcr0;
    Initializer want;
  };
  Initializer all = avx_set;
  all.set(Feature::avx512f);
  // AVX needs bits 1 and 2 together, AVX-512 also bits 5, 6 and 7. 0x67 lacks bit 7 and 0xA7 lacks
  // bit 6, so both stop at the AVX set; 0xE2 lacks bit 2 and loses everything gated. xsave is
  // missing from the first four results even though its CPUID bit is set.
  const Case cases[] = {
      {0x1, of({Feature::sse2})},   // x87 only
      {0x2, of({Feature::sse2})},   // SSE state without AVX state
      {0x4, of({Feature::sse2})},   // AVX state without SSE state
      {0xE2, of({Feature::sse2})},  // AVX-512 state but no AVX state
      {0x7, avx_set},
      {0x67, avx_set},  // two of the three AVX-512 parts
      {0xA7, avx_set},
      {0xE7, all},
      {0xE6, all},
  };
  for (const Case& k : cases) {
    FakeCpu c = cpu_with_bits();
    c.os_saves(k.xcr0);
    CHECK_EQ(c.detect().bits(), k.want.bits());
    // One read of XCR0 has to serve all the gates.
    CHECK_EQ(c.xgetbv_calls, 1);
  }
}

VESK_TEST(leaves_are_read_only_when_reported) {
  {
    // Largest basic leaf 0: nothing at all, and nothing else asked.
    FakeCpu c = FakeCpu::full();
    *c.reg(0, 0, EAX) = 0;
    // sse2 has no gate, so only the leaf limit can keep it out of the result.
    c.set_bit(1, 0, EDX, 26);
    CHECK_EQ(c.detect().bits(), u64(0));
    // The single query is leaf 0 itself, which gave the limit.
    CHECK_EQ(c.n_asked, usize(1));
  }
  {
    // Largest basic leaf 6: leaf 7 is not read even if it would answer.
    FakeCpu c = FakeCpu::full();
    *c.reg(0, 0, EAX) = 6;
    c.set_bit(7, 0, EBX, 29);  // sha
    c.set_bit(1, 0, EDX, 26);
    CHECK_EQ(c.detect().bits(), of({Feature::sse2}).bits());
    CHECK(!c.was_asked(7, 0));
  }
  {
    // Leaf 7 reports no further sub-leaf: 7/1 is not read.
    FakeCpu c = FakeCpu::full();
    // Without the AVX-512 state the feature would be absent anyway, and the check below would
    // prove nothing about the sub-leaf.
    c.os_saves(0xE6);
    *c.reg(7, 0, EAX) = 0;
    c.set_bit(7, 1, EAX, 5);  // avx512bf16
    CHECK(!c.detect().test(Feature::avx512bf16));
    CHECK(c.was_asked(7, 0) && !c.was_asked(7, 1));
    *c.reg(7, 0, EAX) = 1;
    // Only the sub-leaf limit has changed since the last detection, so the limit alone accounts
    // for the difference.
    CHECK(c.detect().test(Feature::avx512bf16));
  }
  {
    // Largest basic leaf 0xC: leaf 0xD is not read.
    FakeCpu c = FakeCpu::full();
    // Opens the AVX gate, which leaves the limit of 0xC as the only reason for xsaves to be
    // absent.
    c.os_saves(0x6);
    *c.reg(0, 0, EAX) = 0xC;
    c.set_bit(0xD, 1, EAX, 3);  // xsaves
    CHECK(!c.detect().test(Feature::xsaves));
    CHECK(!c.was_asked(0xD, 1));
  }
  {
    // The extended leaf 0x8000_0001 needs the largest extended leaf to reach it:
    // 0 and 0x8000_0000 both leave it unread.
    const u32 maxima[] = {0, 0x80000000, 0x80000001, 0x80000008};
    for (u32 m : maxima) {
      FakeCpu c = FakeCpu::full();
      *c.reg(0x80000000, 0, EAX) = m;
      // lzcnt has neither a vendor rule nor a system gate, so it appears exactly when the extended
      // leaf is read.
      c.set_bit(EXT, 0, ECX, 5);  // lzcnt
      const bool read = m >= 0x80000001;
      CHECK_EQ(c.detect().test(Feature::lzcnt), read);
      CHECK_EQ(c.was_asked(EXT, 0), read);
    }
  }
}

// Gives every vendor the same four feature bits, so the differences come from the vendor name and,
// for Intel, from AVX.
VESK_TEST(vendor_rules) {
  struct Case {
    const char* vendor;
    // Stands for both the AVX bit and the saved state; the cases do not try one without the other.
    bool avx;
    bool amd_features, bmi;
  };
  // Hygon is treated like AMD. Intel gains bmi1 and bmi2 only in its AVX case, and CentaurHauls,
  // being neither, has them without AVX but never gets sse4a or tbm.
  const Case cases[] = {
      {"AuthenticAMD", false, true, true},  {"HygonGenuine", false, true, true},
      {"GenuineIntel", false, false, false}, {"GenuineIntel", true, false, true},
      {"CentaurHauls", false, false, true},  {"AuthenticAMD", true, true, true},
  };
  for (const Case& k : cases) {
    FakeCpu c = FakeCpu::full(k.vendor);
    c.set_bit(EXT, 0, ECX, 6);   // sse4a
    c.set_bit(EXT, 0, ECX, 21);  // tbm
    c.set_bit(7, 0, EBX, 3);     // bmi1
    c.set_bit(7, 0, EBX, 8);     // bmi2
    if (k.avx) {
      c.os_saves(0x6);
      c.set_bit(1, 0, ECX, 28);
    }
    const Initializer s = c.detect();
    CHECK_EQ(s.test(Feature::sse4a), k.amd_features);
    CHECK_EQ(s.test(Feature::tbm), k.amd_features);
    CHECK_EQ(s.test(Feature::bmi1), k.bmi);
    CHECK_EQ(s.test(Feature::bmi2), k.bmi);
    CHECK_EQ(s.test(Feature::avx), k.avx);
  }
}

// The first word carries bits 0 to 62 of the set, and its top bit marks it as filled. Bit 63 of
// the set therefore moves to bit 0 of the second word, which carries the same mark.
VESK_TEST(cache_words) {
  struct Case {
    u64 set, w0, w1;
  };
  // An empty set still gives two nonzero words, so a processor without features differs from a
  // cache not yet filled. The third case is all 49 features, which fit in the first word.
  const Case cases[] = {
      {0, cache::INITIALIZED, cache::INITIALIZED},
      {1, cache::INITIALIZED | 1, cache::INITIALIZED},
      {(u64(1) << 49) - 1, cache::INITIALIZED | ((u64(1) << 49) - 1), cache::INITIALIZED},
      {u64(1) << 63, cache::INITIALIZED, cache::INITIALIZED | 1},
      {~u64(0), ~u64(0), cache::INITIALIZED | 1},
  };
  for (const Case& k : cases) {
    CHECK_EQ(os::cache_word(Initializer(k.set), 0), k.w0);
    CHECK_EQ(os::cache_word(Initializer(k.set), 1), k.w1);
  }
}
