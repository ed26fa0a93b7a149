// The error interface: what every error type offers beyond Display and Debug.
// A borrowed error object is {data, table}; the table starts with the
// destructor, size and alignment, then Display, Debug, description, cause,
// source, and the type identity (for downcasting).
#pragma once

#include "vesk/core/any.hpp"
#include "vesk/core/fmt/mod.hpp"

namespace vesk::core::error {

struct DynError;

struct ErrorVTable {
  void (*drop_in_place)(void*);
  usize size;
  usize align;
  fmt::Result (*display)(const void*, fmt::Formatter&);
  fmt::Result (*debug)(const void*, fmt::Formatter&);
  str (*description)(const void*);
  Option<DynError> (*cause)(const void*);
  Option<DynError> (*source)(const void*);
  any::TypeId (*type_id)(const void*);
};

// A borrowed error object.
struct DynError {
  const void* data;
  const ErrorVTable* vtable;

  fmt::Result fmt_display(fmt::Formatter& f) const { return vtable->display(data, f); }
  fmt::Result fmt_debug(fmt::Formatter& f) const { return vtable->debug(data, f); }
  str description() const { return vtable->description(data); }
  Option<DynError> cause() const;
  Option<DynError> source() const;
  any::TypeId type_id() const { return vtable->type_id(data); }
  template <class T>
  bool is() const noexcept {
    return type_id() == any::type_id<T>();
  }
  template <class T>
  const T* downcast_ref() const noexcept {
    return is<T>() ? static_cast<const T*>(data) : nullptr;
  }
};

// A C++ type is an error when it has Display and Debug forms; it may define
//   str description() const;
//   Option<DynError> source() const;
//   Option<DynError> cause() const;
// otherwise the defaults apply (no source; the cause is the source).
template <class T>
concept Error = fmt::HasDisplay<T> && fmt::HasDebug<T>;

template <Error T>
struct ErrorVTableFor {
  static void drop(void* p) noexcept { static_cast<T*>(p)->~T(); }
  static fmt::Result display(const void* p, fmt::Formatter& f) {
    return fmt::Display<T>::fmt(*static_cast<const T*>(p), f);
  }
  static fmt::Result debug(const void* p, fmt::Formatter& f) {
    return fmt::Debug<T>::fmt(*static_cast<const T*>(p), f);
  }
  static str description(const void* p) {
    if constexpr (requires(const T& e) {
                    { e.description() } -> ::std::convertible_to<str>;
                  })
      return static_cast<const T*>(p)->description();
    else
      return "description() is deprecated; use Display";
  }
  static Option<DynError> source(const void* p) {
    if constexpr (requires(const T& e) {
                    { e.source() } -> ::std::same_as<Option<DynError>>;
                  })
      return static_cast<const T*>(p)->source();
    else
      return None;
  }
  static Option<DynError> cause(const void* p) {
    if constexpr (requires(const T& e) {
                    { e.cause() } -> ::std::same_as<Option<DynError>>;
                  })
      return static_cast<const T*>(p)->cause();
    else
      return source(p);
  }
  static any::TypeId id(const void*) noexcept { return any::type_id<T>(); }
  static constexpr ErrorVTable table{&drop,        sizeof(T), alignof(T), &display, &debug,
                                     &description, &cause,    &source,    &id};
};

template <Error T>
DynError dyn_error(const T& e) noexcept {
  return DynError{&e, &ErrorVTableFor<T>::table};
}

inline Option<DynError> DynError::cause() const { return vtable->cause(data); }
inline Option<DynError> DynError::source() const { return vtable->source(data); }

}  // namespace vesk::core::error
