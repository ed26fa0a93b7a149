// Moving objects between slots of a container's raw storage.
//
// The containers keep their elements in raw blocks and move them with block
// copies (realloc, memmove) whenever a type allows it: a type is trivially
// relocatable when moving it to a new address and forgetting the old copy is
// the same as copying its bytes. Every trivially copyable type is; the
// library's owners (Box, Vec, String, BTreeMap, ...) say so with a member
// `using trivially_relocatable = void;`; a program can specialise
// TriviallyRelocatable for its own types. Other types are moved one by one
// with their move constructor, the old object then destroyed.
#pragma once

#include "vesk/core/result.hpp"

#include <utility>

namespace vesk::alloc::relocate {

template <class T>
        struct TriviallyRelocatable : ::std::bool_constant < ::std::is_trivially_copyable_v<T> ||
    requires {
  typename T::trivially_relocatable;
} > {};

template <class T>
struct TriviallyRelocatable<core::Option<T>> : TriviallyRelocatable<T> {};
template <class T, class E>
struct TriviallyRelocatable<core::Result<T, E>>
    : ::std::bool_constant<TriviallyRelocatable<T>::value && TriviallyRelocatable<E>::value> {};
template <class A, class B>
struct TriviallyRelocatable<::std::pair<A, B>>
    : ::std::bool_constant<TriviallyRelocatable<A>::value && TriviallyRelocatable<B>::value &&
                           !::std::is_reference_v<A> && !::std::is_reference_v<B>> {};

template <class T>
inline constexpr bool trivially_relocatable = TriviallyRelocatable<::std::remove_cv_t<T>>::value;

// Moves n objects from src to dst (the ranges may overlap, as with memmove).
// Afterwards the objects live at dst and the slots of src that dst does not
// cover are raw storage.
template <class T>
VESK_INLINE void move_slots(T* dst, T* src, usize n) noexcept {
  if (n == 0 || dst == src) return;
  if constexpr (trivially_relocatable<T>) {
    __builtin_memmove(static_cast<void*>(dst), static_cast<const void*>(src), n * sizeof(T));
  } else if (dst < src) {
    for (usize i = 0; i < n; ++i) {
      ::new (static_cast<void*>(dst + i)) T(::std::move(src[i]));
      src[i].~T();
    }
  } else {
    for (usize i = n; i-- > 0;) {
      ::new (static_cast<void*>(dst + i)) T(::std::move(src[i]));
      src[i].~T();
    }
  }
}

// Moves n objects between ranges that do not overlap.
template <class T>
VESK_INLINE void move_slots_nonoverlapping(T* dst, T* src, usize n) noexcept {
  if constexpr (trivially_relocatable<T>) {
    if (n != 0) __builtin_memcpy(static_cast<void*>(dst), static_cast<const void*>(src), n * sizeof(T));
  } else {
    move_slots(dst, src, n);
  }
}

// Moves one object out of a slot, leaving raw storage.
template <class T>
VESK_INLINE T take_slot(T* slot) noexcept {
  T out(::std::move(*slot));
  slot->~T();
  return out;
}

// Destroys n objects in order. When a destructor panics, the remaining
// objects are still destroyed while the panic unwinds (a second panic then
// ends the process, as every panic during a panic does).
template <class T>
void drop_slots(T* p, usize n) noexcept(::std::is_nothrow_destructible_v<T>) {
  if constexpr (::std::is_trivially_destructible_v<T>) {
    (void)p;
    (void)n;
  } else if constexpr (::std::is_nothrow_destructible_v<T>) {
    for (usize i = 0; i < n; ++i) p[i].~T();
  } else {
    struct Rest {
      T* p;
      usize i;
      usize n;
      ~Rest() {
        while (i < n) p[i++].~T();
      }
    } rest{p, 0, n};
    while (rest.i < rest.n) rest.p[rest.i++].~T();
  }
}

}  // namespace vesk::alloc::relocate
