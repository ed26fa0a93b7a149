// The heap layer's collections: the error of fallible reservation, shared by
// every growable container. The ordered map is in collections/btree/.
#pragma once

#include "vesk/alloc/alloc.hpp"

namespace vesk::alloc::collections {

// Why a reservation failed.
class TryReserveErrorKind {
 public:
  enum class Tag : u8 { CapacityOverflow = 0, AllocError = 1 };

  // The computed capacity exceeded the collection's maximum (or the
  // computation overflowed).
  static constexpr TryReserveErrorKind CapacityOverflow() noexcept {
    return TryReserveErrorKind(Tag::CapacityOverflow, Layout::from_size_align_unchecked(0, 1));
  }
  // The allocator returned no memory for `layout`.
  static constexpr TryReserveErrorKind AllocError(Layout layout) noexcept {
    return TryReserveErrorKind(Tag::AllocError, layout);
  }

  constexpr Tag tag() const noexcept { return tag_; }
  constexpr bool is_capacity_overflow() const noexcept { return tag_ == Tag::CapacityOverflow; }
  constexpr bool is_alloc_error() const noexcept { return tag_ == Tag::AllocError; }
  // The layout whose allocation failed; meaningful for AllocError only.
  constexpr Layout layout() const noexcept { return layout_; }

  friend constexpr bool operator==(const TryReserveErrorKind& a, const TryReserveErrorKind& b) noexcept {
    return a.tag_ == b.tag_ && (a.tag_ == Tag::CapacityOverflow || a.layout_ == b.layout_);
  }

  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  constexpr TryReserveErrorKind(Tag t, Layout l) noexcept : tag_(t), layout_(l) {}
  Tag tag_;
  Layout layout_;
};

// The error of the try_reserve family: the container is left unchanged.
class TryReserveError {
 public:
  constexpr TryReserveError(TryReserveErrorKind kind) noexcept : kind_(kind) {}
  constexpr TryReserveErrorKind kind() const noexcept { return kind_; }

  friend constexpr bool operator==(const TryReserveError& a, const TryReserveError& b) noexcept {
    return a.kind_ == b.kind_;
  }

  VESK_API core::fmt::Result fmt_display(core::fmt::Formatter& f) const;
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  TryReserveErrorKind kind_;
};

}  // namespace vesk::alloc::collections

namespace vesk::alloc {
using collections::TryReserveError;
using collections::TryReserveErrorKind;
}  // namespace vesk::alloc
