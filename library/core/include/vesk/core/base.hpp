// Primitive names shared by every layer: fixed-width integers, the unit value,
// and the attributes that mark the public surface of the shared object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

// Symbols of the public surface: visible from the shared object. Everything
// else is hidden (the library is compiled with -fvisibility=hidden).
#define VESK_API __attribute__((visibility("default")))
#define VESK_COLD __attribute__((cold, noinline))
// On the path of every program's start-up and first print: placed with the
// other hot code at the front of the code, so that start-up faults in fewer
// pages.
#define VESK_HOT __attribute__((hot))
#define VESK_INLINE inline __attribute__((always_inline))
#define VESK_LIKELY(x) __builtin_expect(!!(x), 1)
#define VESK_UNLIKELY(x) __builtin_expect(!!(x), 0)

namespace vesk {

using u8 = ::std::uint8_t;
using u16 = ::std::uint16_t;
using u32 = ::std::uint32_t;
using u64 = ::std::uint64_t;
using i8 = ::std::int8_t;
using i16 = ::std::int16_t;
using i32 = ::std::int32_t;
using i64 = ::std::int64_t;
using usize = ::std::size_t;
using isize = ::std::ptrdiff_t;
__extension__ typedef unsigned __int128 u128;
__extension__ typedef __int128 i128;

// The unit value: the result of an operation that has no value.
struct Unit {
  friend constexpr bool operator==(Unit, Unit) noexcept { return true; }
};
inline constexpr Unit unit{};

}  // namespace vesk
