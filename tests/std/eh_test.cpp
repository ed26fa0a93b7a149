// The exception-table reader, on hand-built tables.
#include "harness.hpp"
#include "personality/dwarf/eh.hpp"
#include "vesk/std/panicking.hpp"

using namespace vesk;
using namespace vesk::std::personality::dwarf;
using vesk::core::Option;
using vesk::core::Some;

namespace {

// Builds a table byte by byte; aligned to 8 so that offsets are predictable.
struct Bytes {
  // The appending methods do not check for room, so a table must stay within 256 bytes.
  alignas(8) u8 b[256];
  usize n = 0;
  Bytes& u8_(u8 v) {
    b[n++] = v;
    return *this;
  }
  // Writes seven bits at a time, lowest first, with the top bit set while more follow: 624485
  // becomes E5 8E 26. The loop tests at its end, so zero still takes one byte.
  Bytes& uleb(u64 v) {
    do {
      u8 byte = v & 0x7F;
      v >>= 7;
      if (v) byte |= 0x80;
      b[n++] = byte;
    } while (v);
    return *this;
  }
  Bytes& sleb(i64 v) {
    bool more = true;
    while (more) {
      u8 byte = v & 0x7F;
      v >>= 7;
      // Ends once the remaining bits are all copies of the sign and bit 6 of this byte already
      // shows that sign. So 63 and -64 fit into one byte, whereas 64 needs a second one to avoid
      // being read as negative.
      more = !((v == 0 && !(byte & 0x40)) || (v == -1 && (byte & 0x40)));
      if (more) byte |= 0x80;
      b[n++] = byte;
    }
    return *this;
  }
  template <class T>
  Bytes& raw(T v) {
    // Copied bytewise because n may be at an offset that is not aligned for T. The value is stored
    // in the byte order of the machine.
    __builtin_memcpy(b + n, &v, sizeof v);
    n += sizeof v;
    return *this;
  }
};

// Count the calls of the two base getters, so that a test can tell whether and how often a base
// was asked for.
int text_calls, data_calls;
usize text_base(const void*) {
  ++text_calls;
  return 0x7000;
}
usize data_base(const void*) {
  ++data_calls;
  return 0x9000;
}

EHContext ctx(usize ip, usize func_start) { return EHContext{ip, func_start, &text_base, &data_base, nullptr}; }

Option<usize> read(const Bytes& t, usize at, u8 encoding, usize func_start = 0x1000, usize* consumed = nullptr) {
  DwarfReader r{t.b + at};
  Option<usize> v = read_encoded_pointer(r, ctx(0, func_start), encoding);
  // The distance the reader has moved is the number of bytes the value took.
  if (consumed) *consumed = usize(r.ptr - (t.b + at));
  return v;
}

// One call-site entry in ULEB128 with the landing-pad base omitted and no
// type table: the shape the compilers emit.
Bytes one_site(u64 start, u64 len, u64 pad, u64 action) {
  // The entry is built on its own first, because its size has to stand in the header before it.
  Bytes site;
  site.uleb(start).uleb(len).uleb(pad).uleb(action);
  Bytes t;
  t.u8_(DW_EH_PE_omit).u8_(DW_EH_PE_omit).u8_(DW_EH_PE_uleb128).uleb(site.n);
  for (usize i = 0; i < site.n; ++i) t.u8_(site.b[i]);
  t.u8_(0);  // action table
  return t;
}

constexpr EHAction none{EHActionKind::None, 0};
constexpr EHAction terminate{EHActionKind::Terminate, 0};

}  // namespace

namespace vesk_test {
template <>
Shown show(const EHAction& a) noexcept {
  Shown s{};
  // Indexed by the numeric value of the kind, so the order of the names must follow that of
  // EHActionKind.
  const char* k[] = {"None", "Cleanup", "Catch", "Terminate"};
  s.len = size_t(__builtin_snprintf(s.text, sizeof s.text, "%s(%#lx)", k[int(a.kind)], a.pad));
  return s;
}
template <>
Shown show(const Option<EHAction>& a) noexcept {
  if (a.is_none()) {
    Shown s{};
    // Fifteen bytes are the 14 characters and their terminator; the length leaves the terminator
    // out.
    __builtin_memcpy(s.text, "lookup failure", 15);
    s.len = 14;
    return s;
  }
  return show(a.unwrap_unchecked());
}
}  // namespace vesk_test

VESK_TEST(call_site_cleanup_catch_none) {
  // The entry covers [0x10, 0x18) from the function start, and 0x12 lies inside. Action 0 means a
  // cleanup, while 1 and 7 both mean a catch: the action value only has to differ from zero.
  const usize f = 0x4000;
  CHECK_EQ(find_eh_action(one_site(0x10, 0x8, 0x20, 0).b, ctx(f + 0x12, f)),
           Some(EHAction{EHActionKind::Cleanup, f + 0x20}));
  CHECK_EQ(find_eh_action(one_site(0x10, 0x8, 0x20, 1).b, ctx(f + 0x12, f)),
           Some(EHAction{EHActionKind::Catch, f + 0x20}));
  CHECK_EQ(find_eh_action(one_site(0x10, 0x8, 0x20, 7).b, ctx(f + 0x12, f)),
           Some(EHAction{EHActionKind::Catch, f + 0x20}));
  // A landing pad of 0 means there is nothing to run, whatever the action says. A null table below
  // gives the same answer and is not a lookup failure.
  CHECK_EQ(find_eh_action(one_site(0x10, 0x8, 0, 1).b, ctx(f + 0x12, f)), Some(none));
  CHECK_EQ(find_eh_action(nullptr, ctx(f, f)), Some(none));
}

VESK_TEST(call_site_bounds) {
  const usize f = 0x4000;
  Bytes t = one_site(0x10, 0x8, 0x20, 0);
  CHECK_EQ(find_eh_action(t.b, ctx(f + 0x0F, f)), Some(terminate));  // below the first start
  // The start belongs to the range and the end does not, so 0x10 up to 0x17 match.
  CHECK_EQ(find_eh_action(t.b, ctx(f + 0x10, f)).unwrap().kind, EHActionKind::Cleanup);
  // A return address at the end of the range is looked up one byte earlier.
  CHECK_EQ(find_eh_action(t.b, ctx(f + 0x18 - 1, f)).unwrap().kind, EHActionKind::Cleanup);
  CHECK_EQ(find_eh_action(t.b, ctx(f + 0x18, f)), Some(terminate));  // beyond the last end
}

VESK_TEST(call_site_table_is_scanned_in_order) {
  const usize f = 0x4000;
  Bytes site;
  site.uleb(0x00).uleb(0x10).uleb(0).uleb(0);     // [0, 16): no pad
  site.uleb(0x10).uleb(0x10).uleb(0x80).uleb(0);  // [16, 32): cleanup
  site.uleb(0x40).uleb(0x10).uleb(0x90).uleb(1);  // [64, 80): catch
  Bytes t;
  // Here a type table is declared, so an offset follows its encoding. The reader has to step over
  // that 12 to find the call-site encoding.
  t.u8_(DW_EH_PE_omit).u8_(DW_EH_PE_udata4).uleb(12).u8_(DW_EH_PE_uleb128).uleb(site.n);
  for (usize i = 0; i < site.n; ++i) t.u8_(site.b[i]);
  CHECK_EQ(find_eh_action(t.b, ctx(f + 0x05, f)), Some(none));
  // 0x1F is the last address of the second entry. Its pad 0x80 takes two bytes in ULEB128, so a
  // wrong step would also spoil the third entry.
  CHECK_EQ(find_eh_action(t.b, ctx(f + 0x1F, f)), Some(EHAction{EHActionKind::Cleanup, f + 0x80}));
  CHECK_EQ(find_eh_action(t.b, ctx(f + 0x30, f)), Some(terminate));  // a gap
  CHECK_EQ(find_eh_action(t.b, ctx(f + 0x45, f)), Some(EHAction{EHActionKind::Catch, f + 0x90}));
}

VESK_TEST(landing_pad_base_and_malformed_tables) {
  const usize f = 0x4000;
  // An explicit landing-pad base replaces the function start for pads only.
  Bytes t;
  // The pad becomes 0x8000 + 0x20 = 0x8020, while the range start 0x10 still counts from f. The
  // table size 13 is three 4-byte fields and one byte for the action, which stays in ULEB128
  // whatever the call-site encoding.
  t.u8_(DW_EH_PE_udata8).raw<u64>(0x8000).u8_(DW_EH_PE_omit).u8_(DW_EH_PE_udata4).uleb(13);
  t.raw<u32>(0x10).raw<u32>(0x8).raw<u32>(0x20).uleb(0);
  CHECK_EQ(find_eh_action(t.b, ctx(f + 0x11, f)), Some(EHAction{EHActionKind::Cleanup, 0x8020}));

  Bytes bad_site;  // call-site values in an unknown encoding
  bad_site.u8_(DW_EH_PE_omit).u8_(DW_EH_PE_omit).u8_(0x07).uleb(4).raw<u32>(0);
  // A table that can't be read gives no action at all, which is distinct from Terminate for an
  // address without an entry.
  CHECK(find_eh_action(bad_site.b, ctx(f, f)).is_none());
  Bytes omitted_site;  // call-site values "omitted"
  omitted_site.u8_(DW_EH_PE_omit).u8_(DW_EH_PE_omit).u8_(DW_EH_PE_omit).uleb(4).raw<u32>(0);
  CHECK(find_eh_action(omitted_site.b, ctx(f, f)).is_none());
  Bytes bad_base;  // a function-relative landing-pad base without a function start
  bad_base.u8_(DW_EH_PE_funcrel | DW_EH_PE_udata4).raw<u32>(0).u8_(DW_EH_PE_omit).u8_(1).uleb(0);
  CHECK(find_eh_action(bad_base.b, ctx(0x10, 0)).is_none());
}

VESK_TEST(encoded_value_formats) {
  struct Case {
    u8 encoding;
    Bytes bytes;
    usize value;
    usize consumed;
  };
  // Signed formats extend the sign to the full width and unsigned ones fill with zeros: the two
  // bytes of 0xFFFE stay 0xFFFE as udata2 but become usize(-2) as sdata2.
  Case cases[] = {
      {DW_EH_PE_absptr, Bytes().raw<u64>(0x1122334455667788), 0x1122334455667788, 8},
      {DW_EH_PE_uleb128, Bytes().uleb(624485), 624485, 3},
      {DW_EH_PE_udata2, Bytes().raw<u16>(0xFFFE), 0xFFFE, 2},
      {DW_EH_PE_udata4, Bytes().raw<u32>(0xFFFFFFF0), 0xFFFFFFF0, 4},
      {DW_EH_PE_udata8, Bytes().raw<u64>(~u64(0)), ~usize(0), 8},
      {DW_EH_PE_sleb128, Bytes().sleb(-123456), usize(-123456), 3},
      {DW_EH_PE_sleb128, Bytes().sleb(63), 63, 1},
      {DW_EH_PE_sleb128, Bytes().sleb(-64), usize(-64), 1},
      {DW_EH_PE_sdata2, Bytes().raw<i16>(-2), usize(-2), 2},
      {DW_EH_PE_sdata4, Bytes().raw<i32>(-5), usize(-5), 4},
      {DW_EH_PE_sdata8, Bytes().raw<i64>(-9), usize(-9), 8},
  };
  for (Case& c : cases) {
    usize consumed = 0;
    Option<usize> v = read(c.bytes, 0, c.encoding, 0x1000, &consumed);
    CHECK_EQ(v, Some(c.value));
    CHECK_EQ(consumed, c.consumed);
  }
  // These low four bits name no value format, so the read fails.
  for (u8 low : {0x05, 0x06, 0x07, 0x08, 0x0D, 0x0E, 0x0F}) CHECK(read(Bytes().raw<u64>(0), 0, low).is_none());
  CHECK(read(Bytes().raw<u64>(0), 0, DW_EH_PE_omit).is_none());
}

VESK_TEST(encoded_value_bases) {
  Bytes t;
  // The values lie at offsets 0, 4, 8 and 12. The pc-relative -4 at offset 8 therefore leads back
  // to offset 4.
  t.raw<u32>(0).raw<u32>(0).raw<i32>(-4).raw<u32>(0x10);
  const u8* at = t.b + 8;
  // pc-relative: relative to where the value itself begins.
  CHECK_EQ(read(t, 8, DW_EH_PE_pcrel | DW_EH_PE_sdata4), Some(reinterpret_cast<usize>(at) - 4));
  // Reset here, so that the checks below see no call for a plain value and a single call for each
  // relative one.
  text_calls = data_calls = 0;
  CHECK_EQ(read(t, 12, DW_EH_PE_udata4), Some(usize(0x10)));
  CHECK_EQ(text_calls + data_calls, 0);  // the base getters are lazy
  CHECK_EQ(read(t, 12, DW_EH_PE_textrel | DW_EH_PE_udata4), Some(usize(0x7010)));
  CHECK_EQ(read(t, 12, DW_EH_PE_datarel | DW_EH_PE_udata4), Some(usize(0x9010)));
  CHECK_EQ(text_calls, 1);
  CHECK_EQ(data_calls, 1);
  CHECK_EQ(read(t, 12, DW_EH_PE_funcrel | DW_EH_PE_udata4, 0x1000), Some(usize(0x1010)));
  // A function start of 0 counts as unknown, so a function-relative value can't be formed.
  CHECK(read(t, 12, DW_EH_PE_funcrel | DW_EH_PE_udata4, 0).is_none());
  // 0x50 is accepted only on its own, as the aligned form; joined with a value format it is
  // refused like the others.
  for (u8 app : {0x50, 0x60, 0x70}) CHECK(read(t, 12, u8(app | DW_EH_PE_udata4)).is_none());
  // Additions wrap.
  Bytes w;
  w.raw<i64>(-1);
  // 0x1000 plus the all-ones value wraps around to 0xFFF.
  CHECK_EQ(read(w, 0, DW_EH_PE_funcrel | DW_EH_PE_sdata8, 0x1000), Some(usize(0xFFF)));
}

VESK_TEST(encoded_value_indirect_and_aligned) {
  static const usize target = 0xDEADBEEF;
  Bytes t;
  t.raw<u64>(reinterpret_cast<u64>(&target));
  // The encoded value is the address of target, and the indirect flag makes the reader return what
  // is stored there.
  CHECK_EQ(read(t, 0, DW_EH_PE_indirect | DW_EH_PE_absptr), Some(usize(0xDEADBEEF)));

  // Aligned: read from the next multiple of 8, continue after it.
  Bytes a;
  // Three filler bytes and five zeros put 0x55 at offset 8 and the marker 0x42 at 16. Starting at
  // 3, the reader must skip to 8; this relies on the buffer itself being aligned to 8.
  a.u8_(0xAA).u8_(0xAA).u8_(0xAA).raw<u8>(0).raw<u32>(0).raw<u64>(0x55).u8_(0x42);
  DwarfReader r{a.b + 3};
  CHECK_EQ(read_encoded_pointer(r, ctx(0, 0), DW_EH_PE_aligned), Some(usize(0x55)));
  CHECK_EQ(usize(r.ptr - a.b), usize(16));
  CHECK_EQ(*r.ptr, u8(0x42));
}

VESK_TEST(personality_refuses_other_versions) {
  // Refused before the context is looked at: a null context is never touched.
  CHECK_EQ(int(vesk_eh_personality(2, _UA_SEARCH_PHASE, 0, nullptr, nullptr)), int(_URC_FATAL_PHASE1_ERROR));
  // The refusal has the same code in the cleanup phase, although its name speaks of phase 1.
  CHECK_EQ(int(vesk_eh_personality(0, _UA_CLEANUP_PHASE, 0, nullptr, nullptr)), int(_URC_FATAL_PHASE1_ERROR));
}
