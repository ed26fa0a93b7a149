/*
 * Finds what a function's exception table says about one instruction address. find_eh_action steps
 * through the header, then scans the call-site records for the range that holds ctx.ip and turns
 * the match into an action and a landing-pad address. Both functions share one DwarfReader cursor,
 * so each field must be read in table order, even when its value is not used. An encoding that
 * can't be decoded gives None, which is distinct from an action of kind None.
 */
#include "personality/dwarf/eh.hpp"

#include "vesk/core/result.hpp"

namespace vesk::std::personality::dwarf {

using core::None;
using core::Option;
using core::Some;

Option<usize> read_encoded_pointer(DwarfReader& reader, const EHContext& ctx, u8 encoding) noexcept {
  if (encoding == DW_EH_PE_omit) return None;

  if (encoding == DW_EH_PE_aligned) {
    usize p = reinterpret_cast<usize>(reader.ptr);
    // Rounds up to a multiple of 8: 0x1001 becomes 0x1008, and 0x1008 stays.
    reader.ptr = reinterpret_cast<const u8*>((p + 7) & ~usize(7));
    return Some(reader.read<usize>());
  }

  const u8* start = reader.ptr;
  usize value;
  switch (encoding & 0x0F) {
    case DW_EH_PE_absptr: value = reader.read<usize>(); break;
    case DW_EH_PE_uleb128: value = reader.read_uleb128(); break;
    case DW_EH_PE_udata2: value = reader.read<u16>(); break;
    case DW_EH_PE_udata4: value = reader.read<u32>(); break;
    case DW_EH_PE_udata8: value = reader.read<u64>(); break;
    case DW_EH_PE_sleb128: value = usize(reader.read_sleb128()); break;
    // Widens through isize to keep the sign, so that adding the base wraps into a subtraction: -4
    // on base 0x1000 gives 0xFFC.
    case DW_EH_PE_sdata2: value = usize(isize(reader.read<i16>())); break;
    case DW_EH_PE_sdata4: value = usize(isize(reader.read<i32>())); break;
    case DW_EH_PE_sdata8: value = usize(reader.read<i64>()); break;
    default: return None;
  }

  usize base;
  switch (encoding & 0x70) {
    case 0x00: base = 0; break;
    // Relative to the encoded value's own first byte, hence start and not the advanced cursor.
    case DW_EH_PE_pcrel: base = reinterpret_cast<usize>(start); break;
    case DW_EH_PE_textrel: base = ctx.get_text_start(ctx.ctx); break;
    case DW_EH_PE_datarel: base = ctx.get_data_start(ctx.ctx); break;
    case DW_EH_PE_funcrel:
      if (ctx.func_start == 0) return None;
      base = ctx.func_start;
      break;
    default: return None;
  }
  value += base;  // wraps

  if (encoding & DW_EH_PE_indirect) {
    usize target;
    __builtin_memcpy(&target, reinterpret_cast<const void*>(value), sizeof target);
    value = target;
  }
  return Some(value);
}

Option<EHAction> find_eh_action(const u8* lsda, const EHContext& ctx) noexcept {
  if (lsda == nullptr) return Some(EHAction{EHActionKind::None, 0});

  DwarfReader reader{lsda};
  u8 start_encoding = reader.read<u8>();
  // Landing pads count from the function start unless the header names another base.
  usize lpad_base = ctx.func_start;
  if (start_encoding != DW_EH_PE_omit) {
    usize base = VESK_TRY(read_encoded_pointer(reader, ctx, start_encoding));
    lpad_base = base;
  }

  u8 ttype_encoding = reader.read<u8>();
  if (ttype_encoding != DW_EH_PE_omit) reader.read_uleb128();  // type table offset: unused

  u8 call_site_encoding = reader.read<u8>();
  usize call_site_table_length = usize(reader.read_uleb128());
  const u8* action_table = reader.ptr + call_site_table_length;

  while (reader.ptr < action_table) {
    Option<usize> cs_start = read_encoded_pointer(reader, ctx, call_site_encoding);
    Option<usize> cs_len = read_encoded_pointer(reader, ctx, call_site_encoding);
    Option<usize> cs_lpad = read_encoded_pointer(reader, ctx, call_site_encoding);
    if (cs_start.is_none() || cs_len.is_none() || cs_lpad.is_none()) return None;
    usize cs_action = usize(reader.read_uleb128());
    usize begin = ctx.func_start + cs_start.unwrap_unchecked();
    // The table is sorted by start address.
    if (ctx.ip < begin) break;
    // The range is half open: with begin 0x1010 and length 8 it covers 0x1010 to 0x1017.
    if (ctx.ip < begin + cs_len.unwrap_unchecked()) {
      usize lpad = cs_lpad.unwrap_unchecked();
      // Zero means no landing pad. It has to be tested before lpad_base is added, which would hide
      // it.
      if (lpad == 0) return Some(EHAction{EHActionKind::None, 0});
      usize pad = lpad_base + lpad;
      return Some(EHAction{cs_action == 0 ? EHActionKind::Cleanup : EHActionKind::Catch, pad});
    }
  }
  // The ip is in no call site: a call that must not unwind.
  return Some(EHAction{EHActionKind::Terminate, 0});
}

}  // namespace vesk::std::personality::dwarf
