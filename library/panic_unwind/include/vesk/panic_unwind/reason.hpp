// The Debug form of the unwinder's reason codes: the code's name
// ("_URC_END_OF_STACK"); a value outside the list prints as its number.
#pragma once

#include "vesk/core/fmt/mod.hpp"
#include "vesk/panic_unwind/unwind.hpp"

template <>
struct vesk::core::fmt::Debug<_Unwind_Reason_Code> {
  VESK_API static Result fmt(const _Unwind_Reason_Code& code, Formatter& f);
};
