// Range checks of slices and the panics of failed ones.
#pragma once

#include <span>

#include "vesk/core/panicking.hpp"

namespace vesk::core::slice::index {

// Cuts sub-spans out of spans after checking the range, and ends a failed check in a panic that
// carries the caller's position. The checked forms pass loc on, so the default argument records
// the outermost call. sub_inclusive() and sub_after() turn their bounds into half-open ones and
// leave the length check to sub() and sub_from(), while get() reports a bad range as None.
[[noreturn]] VESK_API void slice_start_index_len_fail(usize index, usize len, const Location& loc = VESK_CALLER);
[[noreturn]] VESK_API void slice_end_index_len_fail(usize index, usize len, const Location& loc = VESK_CALLER);
[[noreturn]] VESK_API void slice_index_order_fail(usize index, usize end, const Location& loc = VESK_CALLER);
[[noreturn]] VESK_API void slice_start_index_overflow_fail(const Location& loc = VESK_CALLER);
[[noreturn]] VESK_API void slice_end_index_overflow_fail(const Location& loc = VESK_CALLER);

}  // namespace vesk::core::slice::index

namespace vesk::core::slice {

// Checked sub-spans: [begin, end), [begin, len), [0, end), [begin, end].
template <class T>
::std::span<T> sub(::std::span<T> s, usize begin, usize end, const Location& loc = VESK_CALLER) {
  // Order is tested before length. Once begin <= end and end <= len hold, begin is in range too
  // and end - begin cannot wrap. The range 5..3 of 4 elements fails here, on its order.
  if (VESK_UNLIKELY(begin > end)) index::slice_index_order_fail(begin, end, loc);
  if (VESK_UNLIKELY(end > s.size())) index::slice_end_index_len_fail(end, s.size(), loc);
  return ::std::span<T>(s.data() + begin, end - begin);
}
template <class T>
::std::span<T> sub_from(::std::span<T> s, usize begin, const Location& loc = VESK_CALLER) {
  // begin == len passes and gives an empty span.
  if (VESK_UNLIKELY(begin > s.size())) index::slice_start_index_len_fail(begin, s.size(), loc);
  return ::std::span<T>(s.data() + begin, s.size() - begin);
}
template <class T>
::std::span<T> sub_to(::std::span<T> s, usize end, const Location& loc = VESK_CALLER) {
  if (VESK_UNLIKELY(end > s.size())) index::slice_end_index_len_fail(end, s.size(), loc);
  return ::std::span<T>(s.data(), end);
}
template <class T>
::std::span<T> sub_inclusive(::std::span<T> s, usize begin, usize end, const Location& loc = VESK_CALLER) {
  // end + 1 would wrap to 0 for the largest index, and the range would then pass as [0, 0) when
  // begin is 0.
  if (VESK_UNLIKELY(end == usize(-1))) index::slice_end_index_overflow_fail(loc);
  return sub(s, begin, end + 1, loc);
}
// [begin + 1, len): the form whose start is excluded.
template <class T>
::std::span<T> sub_after(::std::span<T> s, usize begin, const Location& loc = VESK_CALLER) {
  if (VESK_UNLIKELY(begin == usize(-1))) index::slice_start_index_overflow_fail(loc);
  return sub_from(s, begin + 1, loc);
}
template <class T>
Option<::std::span<T>> get(::std::span<T> s, usize begin, usize end) noexcept {
  if (begin > end || end > s.size()) return None;
  return Some(::std::span<T>(s.data() + begin, end - begin));
}
template <class T>
T& at(::std::span<T> s, usize i, const Location& loc = VESK_CALLER) {
  if (VESK_UNLIKELY(i >= s.size())) panicking::panic_bounds_check(i, s.size(), loc);
  return s[i];
}

}  // namespace vesk::core::slice
