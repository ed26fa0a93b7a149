// Reading the exception tables (LSDA) that g++ and clang emit for each
// function: a header, a call-site table and an action table.
#pragma once

#include "vesk/core/option.hpp"

namespace vesk::std::personality::dwarf {

inline constexpr u8 DW_EH_PE_omit = 0xFF;
inline constexpr u8 DW_EH_PE_absptr = 0x00;
inline constexpr u8 DW_EH_PE_uleb128 = 0x01;
inline constexpr u8 DW_EH_PE_udata2 = 0x02;
inline constexpr u8 DW_EH_PE_udata4 = 0x03;
inline constexpr u8 DW_EH_PE_udata8 = 0x04;
inline constexpr u8 DW_EH_PE_sleb128 = 0x09;
inline constexpr u8 DW_EH_PE_sdata2 = 0x0A;
inline constexpr u8 DW_EH_PE_sdata4 = 0x0B;
inline constexpr u8 DW_EH_PE_sdata8 = 0x0C;
inline constexpr u8 DW_EH_PE_pcrel = 0x10;
inline constexpr u8 DW_EH_PE_textrel = 0x20;
inline constexpr u8 DW_EH_PE_datarel = 0x30;
inline constexpr u8 DW_EH_PE_funcrel = 0x40;
inline constexpr u8 DW_EH_PE_aligned = 0x50;
inline constexpr u8 DW_EH_PE_indirect = 0x80;

// A cursor over the bytes of a table; values are little-endian and unaligned.
struct DwarfReader {
  const u8* ptr;

  template <class T>
  T read() noexcept {
    T v;
    __builtin_memcpy(&v, ptr, sizeof v);
    ptr += sizeof v;
    return v;
  }
  u64 read_uleb128() noexcept {
    u64 result = 0;
    unsigned shift = 0;
    u8 byte;
    do {
      byte = *ptr++;
      if (shift < 64) result |= u64(byte & 0x7F) << shift;
      shift += 7;
    } while (byte & 0x80);
    return result;
  }
  i64 read_sleb128() noexcept {
    u64 result = 0;
    unsigned shift = 0;
    u8 byte;
    do {
      byte = *ptr++;
      if (shift < 64) result |= u64(byte & 0x7F) << shift;
      shift += 7;
    } while (byte & 0x80);
    if (shift < 64 && (byte & 0x40)) result |= ~u64(0) << shift;
    return i64(result);
  }
};

// What the lookup needs of a frame. The two base getters are called only for
// the encodings that need them.
struct EHContext {
  usize ip;
  usize func_start;
  usize (*get_text_start)(const void* ctx);
  usize (*get_data_start)(const void* ctx);
  const void* ctx;
};

enum class EHActionKind : u8 { None, Cleanup, Catch, Terminate };
struct EHAction {
  EHActionKind kind;
  usize pad;
  friend constexpr bool operator==(EHAction, EHAction) noexcept = default;
};

// The action for ctx.ip, or None when the table is malformed.
core::Option<EHAction> find_eh_action(const u8* lsda, const EHContext& ctx) noexcept;
core::Option<usize> read_encoded_pointer(DwarfReader& reader, const EHContext& ctx, u8 encoding) noexcept;

}  // namespace vesk::std::personality::dwarf
