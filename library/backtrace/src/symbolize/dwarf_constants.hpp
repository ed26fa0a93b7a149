// The DWARF values the symbolizer reads, under the names the DWARF standard
// gives them (versions 2 to 5, plus the GNU extensions that g++ and dwz
// emit), so that each can be found by searching for its name: the tags,
// attributes and forms of debugging entries, the unit types, the line
// program's standard and extended opcodes and its v5 entry formats, and the
// v5 range-list entries.
#pragma once

#include "vesk/core/base.hpp"

namespace vesk::backtrace::symbolize::dwarf {

// ---- tags (DW_TAG) -----------------------------------------------------------
inline constexpr u64 DW_TAG_lexical_block = 0x0b;
inline constexpr u64 DW_TAG_compile_unit = 0x11;
inline constexpr u64 DW_TAG_inlined_subroutine = 0x1d;
inline constexpr u64 DW_TAG_subprogram = 0x2e;
inline constexpr u64 DW_TAG_partial_unit = 0x3c;
inline constexpr u64 DW_TAG_skeleton_unit = 0x4a;

// ---- attributes (DW_AT) ------------------------------------------------------
inline constexpr u64 DW_AT_name = 0x03;
inline constexpr u64 DW_AT_stmt_list = 0x10;
inline constexpr u64 DW_AT_low_pc = 0x11;
inline constexpr u64 DW_AT_high_pc = 0x12;
inline constexpr u64 DW_AT_comp_dir = 0x1b;
inline constexpr u64 DW_AT_abstract_origin = 0x31;
inline constexpr u64 DW_AT_declaration = 0x3c;
inline constexpr u64 DW_AT_declaration_ref = 0x47;  // the declaration an entry completes
inline constexpr u64 DW_AT_ranges = 0x55;
inline constexpr u64 DW_AT_call_column = 0x57;
inline constexpr u64 DW_AT_call_file = 0x58;
inline constexpr u64 DW_AT_call_line = 0x59;
inline constexpr u64 DW_AT_linkage_name = 0x6e;
inline constexpr u64 DW_AT_str_offsets_base = 0x72;
inline constexpr u64 DW_AT_addr_base = 0x73;
inline constexpr u64 DW_AT_rnglists_base = 0x74;
inline constexpr u64 DW_AT_MIPS_linkage_name = 0x2007;
inline constexpr u64 DW_AT_GNU_addr_base = 0x2133;

// ---- attribute forms (DW_FORM) -----------------------------------------------
inline constexpr u64 DW_FORM_addr = 0x01;
inline constexpr u64 DW_FORM_block2 = 0x03;
inline constexpr u64 DW_FORM_block4 = 0x04;
inline constexpr u64 DW_FORM_data2 = 0x05;
inline constexpr u64 DW_FORM_data4 = 0x06;
inline constexpr u64 DW_FORM_data8 = 0x07;
inline constexpr u64 DW_FORM_string = 0x08;
inline constexpr u64 DW_FORM_block = 0x09;
inline constexpr u64 DW_FORM_block1 = 0x0a;
inline constexpr u64 DW_FORM_data1 = 0x0b;
inline constexpr u64 DW_FORM_flag = 0x0c;
inline constexpr u64 DW_FORM_sdata = 0x0d;
inline constexpr u64 DW_FORM_strp = 0x0e;
inline constexpr u64 DW_FORM_udata = 0x0f;
inline constexpr u64 DW_FORM_ref_addr = 0x10;
inline constexpr u64 DW_FORM_ref1 = 0x11;
inline constexpr u64 DW_FORM_ref2 = 0x12;
inline constexpr u64 DW_FORM_ref4 = 0x13;
inline constexpr u64 DW_FORM_ref8 = 0x14;
inline constexpr u64 DW_FORM_ref_udata = 0x15;
inline constexpr u64 DW_FORM_indirect = 0x16;
inline constexpr u64 DW_FORM_sec_offset = 0x17;
inline constexpr u64 DW_FORM_exprloc = 0x18;
inline constexpr u64 DW_FORM_flag_present = 0x19;
inline constexpr u64 DW_FORM_strx = 0x1a;
inline constexpr u64 DW_FORM_addrx = 0x1b;
inline constexpr u64 DW_FORM_ref_sup4 = 0x1c;
inline constexpr u64 DW_FORM_strp_sup = 0x1d;
inline constexpr u64 DW_FORM_data16 = 0x1e;
inline constexpr u64 DW_FORM_line_strp = 0x1f;
inline constexpr u64 DW_FORM_ref_sig8 = 0x20;
inline constexpr u64 DW_FORM_implicit_const = 0x21;
inline constexpr u64 DW_FORM_loclistx = 0x22;
inline constexpr u64 DW_FORM_rnglistx = 0x23;
inline constexpr u64 DW_FORM_ref_sup8 = 0x24;
inline constexpr u64 DW_FORM_strx1 = 0x25;
inline constexpr u64 DW_FORM_strx2 = 0x26;
inline constexpr u64 DW_FORM_strx3 = 0x27;
inline constexpr u64 DW_FORM_strx4 = 0x28;
inline constexpr u64 DW_FORM_addrx1 = 0x29;
inline constexpr u64 DW_FORM_addrx2 = 0x2a;
inline constexpr u64 DW_FORM_addrx3 = 0x2b;
inline constexpr u64 DW_FORM_addrx4 = 0x2c;
inline constexpr u64 DW_FORM_GNU_addr_index = 0x1f01;
inline constexpr u64 DW_FORM_GNU_str_index = 0x1f02;
inline constexpr u64 DW_FORM_GNU_ref_alt = 0x1f20;
inline constexpr u64 DW_FORM_GNU_strp_alt = 0x1f21;

// ---- unit types (DW_UT, version 5 unit headers) ------------------------------
inline constexpr u8 DW_UT_compile = 0x01;
inline constexpr u8 DW_UT_type = 0x02;
inline constexpr u8 DW_UT_partial = 0x03;
inline constexpr u8 DW_UT_skeleton = 0x04;
inline constexpr u8 DW_UT_split_compile = 0x05;
inline constexpr u8 DW_UT_split_type = 0x06;

// ---- the line program --------------------------------------------------------
// Opcode 0 introduces an extended opcode (DW_LNE) with its length.
inline constexpr u8 DW_LNS_extended_op = 0x00;
inline constexpr u8 DW_LNS_copy = 0x01;
inline constexpr u8 DW_LNS_advance_pc = 0x02;
inline constexpr u8 DW_LNS_advance_line = 0x03;
inline constexpr u8 DW_LNS_set_file = 0x04;
inline constexpr u8 DW_LNS_set_column = 0x05;
inline constexpr u8 DW_LNS_negate_stmt = 0x06;
inline constexpr u8 DW_LNS_set_basic_block = 0x07;
inline constexpr u8 DW_LNS_const_add_pc = 0x08;
inline constexpr u8 DW_LNS_fixed_advance_pc = 0x09;
inline constexpr u8 DW_LNS_set_prologue_end = 0x0a;
inline constexpr u8 DW_LNS_set_epilogue_begin = 0x0b;
inline constexpr u8 DW_LNS_set_isa = 0x0c;

inline constexpr u8 DW_LNE_end_sequence = 0x01;
inline constexpr u8 DW_LNE_set_address = 0x02;
inline constexpr u8 DW_LNE_define_file = 0x03;  // versions 2 to 4 only
inline constexpr u8 DW_LNE_set_discriminator = 0x04;

// Content types of the version 5 directory and file entry formats.
inline constexpr u64 DW_LNCT_path = 0x1;
inline constexpr u64 DW_LNCT_directory_index = 0x2;

// ---- range-list entries (DW_RLE, version 5 .debug_rnglists) ------------------
inline constexpr u8 DW_RLE_end_of_list = 0x00;
inline constexpr u8 DW_RLE_base_addressx = 0x01;
inline constexpr u8 DW_RLE_startx_endx = 0x02;
inline constexpr u8 DW_RLE_startx_length = 0x03;
inline constexpr u8 DW_RLE_offset_pair = 0x04;
inline constexpr u8 DW_RLE_base_address = 0x05;
inline constexpr u8 DW_RLE_start_end = 0x06;
inline constexpr u8 DW_RLE_start_length = 0x07;

}  // namespace vesk::backtrace::symbolize::dwarf
