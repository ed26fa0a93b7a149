// The vector pre-passes of UTF-8 validation and what they share: the error
// classes of Keiser and Lemire's lookup scheme and its three nibble tables.
// A pre-pass only answers how far the bytes are free of faults; the portable
// validator takes over from the last character boundary before that offset
// (validate_avx2.cpp), so positions and lengths are exactly its own.
#pragma once

#include "vesk/core/base.hpp"

namespace vesk::core::text::validate {

inline constexpr u8 TOO_SHORT = 1 << 0, TOO_LONG = 1 << 1, OVERLONG_3 = 1 << 2, TOO_LARGE = 1 << 3,
                    SURROGATE = 1 << 4, OVERLONG_2 = 1 << 5, TOO_LARGE_1000 = 1 << 6, OVERLONG_4 = 1 << 6,
                    TWO_CONTS = 1 << 7;
inline constexpr u8 CARRY = TOO_SHORT | TOO_LONG | TWO_CONTS;

// By the high nibble of the previous byte.
alignas(16) inline constexpr u8 BYTE1_HIGH[16] = {
    TOO_LONG,  TOO_LONG,  TOO_LONG,  TOO_LONG,  TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TWO_CONTS, TWO_CONTS,
    TWO_CONTS, TWO_CONTS, TOO_SHORT | OVERLONG_2, TOO_SHORT, TOO_SHORT | OVERLONG_3 | SURROGATE,
    TOO_SHORT | TOO_LARGE | TOO_LARGE_1000 | OVERLONG_4};
// By the low nibble of the previous byte.
alignas(16) inline constexpr u8 BYTE1_LOW[16] = {
    CARRY | OVERLONG_3 | OVERLONG_2 | OVERLONG_4, CARRY | OVERLONG_2, CARRY, CARRY, CARRY | TOO_LARGE,
    CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000,
    CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000,
    CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000,
    CARRY | TOO_LARGE | TOO_LARGE_1000 | SURROGATE, CARRY | TOO_LARGE | TOO_LARGE_1000,
    CARRY | TOO_LARGE | TOO_LARGE_1000};
// By the high nibble of the byte itself.
alignas(16) inline constexpr u8 BYTE2_HIGH[16] = {
    TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT,
    TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 | TOO_LARGE_1000 | OVERLONG_4,
    TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 | TOO_LARGE,
    TOO_LONG | OVERLONG_2 | TWO_CONTS | SURROGATE | TOO_LARGE,
    TOO_LONG | OVERLONG_2 | TWO_CONTS | SURROGATE | TOO_LARGE, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT};

// The offset up to which [p, p + n) is free of faults except for a sequence
// cut by that offset: whole blocks from the start, stopping before the first
// block that holds a fault. The CPU must have the instructions.
usize avx2_clean_prefix(const u8* p, usize n) noexcept;
usize avx512_clean_prefix(const u8* p, usize n) noexcept;

}  // namespace vesk::core::text::validate
