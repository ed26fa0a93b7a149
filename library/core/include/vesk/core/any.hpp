// Type identity without RTTI, and the borrowed "any" object.
//
// A type's identity is the address of a per-type static. For the types whose
// identity must agree between the library and the programs linked against it
// (the panic payload kinds), the tag is an explicit specialisation defined
// once in the shared object; for every other type the tag is an inline
// variable, unique within one program.
#pragma once

#include "vesk/core/base.hpp"
#include "vesk/core/str/str.hpp"

namespace vesk::core::any {

struct TypeId {
  const void* tag;
  friend constexpr bool operator==(TypeId a, TypeId b) noexcept { return a.tag == b.tag; }
};

template <class T>
struct TypeTag {
  static constexpr char tag = 0;
};
template <>
struct TypeTag<str> {
  VESK_API static const char tag;
};

template <class T>
constexpr TypeId type_id() noexcept {
  return TypeId{&TypeTag<::std::remove_cv_t<T>>::tag};
}

// The operation table of an "any" object: destructor, size and alignment, then
// the type identity.
struct AnyVTable {
  void (*drop_in_place)(void*);
  usize size;
  usize align;
  TypeId (*type_id)(const void*);
};

template <class T>
struct AnyVTableFor {
  // A destructor that may throw keeps that here, so a caller that catches
  // can see its panic.
  static void drop(void* p) noexcept(::std::is_nothrow_destructible_v<T>) { static_cast<T*>(p)->~T(); }
  static TypeId id(const void*) noexcept { return type_id<T>(); }
  // Empty types occupy no storage in a box (see alloc::boxed::Box).
  static constexpr AnyVTable table{&drop, ::std::is_empty_v<T> ? 0 : sizeof(T), alignof(T), &id};
};

template <class T>
constexpr const AnyVTable* any_vtable() noexcept {
  return &AnyVTableFor<T>::table;
}

// A borrowed or owned type-erased object: data pointer, then table pointer.
struct DynAny {
  void* data;
  const AnyVTable* vtable;

  template <class T>
  static DynAny of(T& value) noexcept {
    return DynAny{const_cast<::std::remove_const_t<T>*>(&value), any_vtable<::std::remove_const_t<T>>()};
  }
  TypeId type_id() const noexcept { return vtable->type_id(data); }
  template <class T>
  bool is() const noexcept {
    return type_id() == any::type_id<T>();
  }
  template <class T>
  T* downcast_ref() const noexcept {
    return is<T>() ? static_cast<T*>(data) : nullptr;
  }
};

}  // namespace vesk::core::any
