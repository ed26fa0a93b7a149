/*
 * Defines the powers of five for the float approximation, high word first.
 */
#include "vesk/core/num/dec2flt/mod.hpp"

namespace vesk::core::num::dec2flt::table {

const u64 FIVE_POWER_TABLE[N_POWERS_OF_FIVE][2] = {
#include "generated/five_power_table.inc"
};

}  // namespace vesk::core::num::dec2flt::table
