// Byte spans to strings: validation with the exact error position.
#pragma once

#include "vesk/core/fmt/mod.hpp"
#include "vesk/core/str/validations.hpp"

namespace vesk::core::text {

// Where validation failed: the length of the longest valid prefix, and the
// length of the bad sequence (1 to 3), absent when the input ended inside a
// sequence that might have been completed by more bytes.
class Utf8Error {
 public:
  constexpr Utf8Error(usize valid_up_to, Option<u8> error_len) noexcept
      : valid_up_to_(valid_up_to), error_len_(error_len) {}
  constexpr usize valid_up_to() const noexcept { return valid_up_to_; }
  constexpr Option<usize> error_len() const noexcept {
    if (error_len_.is_none()) return None;
    return Some(usize(error_len_.unwrap_unchecked()));
  }
  static constexpr str description() noexcept { return "invalid utf-8: corrupt contents"; }
  friend constexpr bool operator==(const Utf8Error& a, const Utf8Error& b) noexcept {
    return a.valid_up_to_ == b.valid_up_to_ && a.error_len_ == b.error_len_;
  }
  VESK_API fmt::Result fmt_display(fmt::Formatter& f) const;
  VESK_API fmt::Result fmt_debug(fmt::Formatter& f) const;

 private:
  usize valid_up_to_;
  Option<u8> error_len_;
};

// A string that is neither "true" nor "false" parsed as a bool.
class ParseBoolError {
 public:
  friend constexpr bool operator==(ParseBoolError, ParseBoolError) noexcept { return true; }
  static constexpr str description() noexcept { return "failed to parse bool"; }
  VESK_API fmt::Result fmt_display(fmt::Formatter& f) const;
  VESK_API fmt::Result fmt_debug(fmt::Formatter& f) const;
};

// Success, or the first fault of the bytes.
VESK_API Result<Unit, Utf8Error> run_utf8_validation(const u8* p, usize n) noexcept;
// The portable word-at-a-time validator (what the vector paths must agree with).
VESK_API Result<Unit, Utf8Error> run_utf8_validation_portable(const u8* p, usize n) noexcept;
// Validation through one vector pre-pass, whichever the CPU would choose:
// for tests of each pass the CPU has (the caller checks that it has it).
VESK_API Result<Unit, Utf8Error> run_utf8_validation_avx2(const u8* p, usize n) noexcept;
VESK_API Result<Unit, Utf8Error> run_utf8_validation_avx512(const u8* p, usize n) noexcept;

inline Result<str, Utf8Error> from_utf8(::std::span<const u8> v) noexcept {
  Result<Unit, Utf8Error> r = run_utf8_validation(v.data(), v.size());
  if (r.is_err()) return Err(r.unwrap_err_unchecked());
  return Ok(str::from_utf8_unchecked(v.data(), v.size()));
}
inline Result<str, Utf8Error> from_utf8(const void* p, usize n) noexcept {
  return from_utf8(::std::span<const u8>(static_cast<const u8*>(p), n));
}

inline Result<bool, ParseBoolError> parse_bool(str s) noexcept {
  if (s == "true") return Ok(true);
  if (s == "false") return Ok(false);
  return Err(ParseBoolError{});
}

}  // namespace vesk::core::text

namespace vesk::core {
inline auto str::converts::from_utf8(::std::span<const u8> bytes) noexcept { return text::from_utf8(bytes); }
inline auto str::from_utf8(::std::span<const u8> bytes) noexcept { return text::from_utf8(bytes); }
template <class SV>
requires ::std::same_as<SV, ::std::string_view>
inline auto str::from_utf8(SV bytes) noexcept {
  return text::from_utf8(bytes.data(), bytes.size());
}
// The same validation; the view is of the caller's (mutable) bytes.
inline auto str::from_utf8_mut(::std::span<u8> bytes) noexcept {
  return text::from_utf8(::std::span<const u8>(bytes.data(), bytes.size()));
}
}  // namespace vesk::core
