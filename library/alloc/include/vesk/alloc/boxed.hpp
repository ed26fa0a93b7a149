// Owned heap values. A moved-from box owns nothing.
#pragma once

#include "vesk/alloc/alloc.hpp"
#include "vesk/core/any.hpp"

namespace vesk::alloc::boxed {

namespace detail {
// Empty types take no storage: their box holds a dangling, aligned address.
template <class T>
inline constexpr bool zero_sized = ::std::is_empty_v<T>;

template <class T>
T* allocate_for() noexcept {
  if constexpr (zero_sized<T>) {
    return reinterpret_cast<T*>(alignof(T));
  } else {
    Layout l = Layout::of<T>();
    void* p = alloc::alloc(l);
    if (VESK_UNLIKELY(p == nullptr)) handle_alloc_error(l);
    return static_cast<T*>(p);
  }
}
}  // namespace detail

template <class T>
class Box {
 public:
  template <class... A>
  static Box make(A&&... args) {
    T* p = detail::allocate_for<T>();
    if constexpr (detail::zero_sized<T>) {
      return Box(p);
    } else {
      struct Guard {  // frees the block if the constructor panics
        T* p;
        ~Guard() {
          if (p) alloc::dealloc(p, Layout::of<T>());
        }
      } g{p};
      ::new (p) T(::std::forward<A>(args)...);
      g.p = nullptr;
      return Box(p);
    }
  }
  static Box from_raw(T* p) noexcept { return Box(p); }

  Box(Box&& o) noexcept : ptr_(o.ptr_) { o.ptr_ = nullptr; }
  Box& operator=(Box&& o) noexcept {
    if (this != &o) {
      reset();
      ptr_ = o.ptr_;
      o.ptr_ = nullptr;
    }
    return *this;
  }
  Box(const Box&) = delete;
  Box& operator=(const Box&) = delete;
  ~Box() { reset(); }

  T* get() const noexcept { return ptr_; }
  T& operator*() const noexcept { return *ptr_; }
  T* operator->() const noexcept { return ptr_; }
  T* into_raw() noexcept {
    T* p = ptr_;
    ptr_ = nullptr;
    return p;
  }

 private:
  explicit Box(T* p) noexcept : ptr_(p) {}
  void reset() noexcept {
    if (ptr_ == nullptr) return;
    T* p = ptr_;
    ptr_ = nullptr;
    p->~T();
    if constexpr (!detail::zero_sized<T>) alloc::dealloc(p, Layout::of<T>());
  }
  T* ptr_;
};

// The interface tag for an owned "any" object: Box<Any>.
struct Any;

template <>
class Box<Any> {
 public:
  template <class T>
  static Box make(T value) {
    Box<T> b = Box<T>::make(::std::move(value));
    return Box(core::any::DynAny{b.into_raw(), core::any::any_vtable<T>()});
  }
  // Takes ownership of a heap "any" object (data pointer, table pointer).
  static Box from_raw(core::any::DynAny raw) noexcept { return Box(raw); }

  Box(Box&& o) noexcept : raw_(o.raw_) { o.raw_.data = nullptr; }
  Box& operator=(Box&& o) noexcept {
    if (this != &o) {
      reset();
      raw_ = o.raw_;
      o.raw_.data = nullptr;
    }
    return *this;
  }
  Box(const Box&) = delete;
  Box& operator=(const Box&) = delete;
  ~Box() { reset(); }

  core::any::DynAny as_dyn() const noexcept { return raw_; }
  core::any::DynAny into_raw() noexcept {
    core::any::DynAny r = raw_;
    raw_.data = nullptr;
    return r;
  }
  template <class T>
  bool is() const noexcept { return raw_.data != nullptr && raw_.is<T>(); }
  template <class T>
  T* downcast_ref() const noexcept { return raw_.data ? raw_.downcast_ref<T>() : nullptr; }

 private:
  explicit Box(core::any::DynAny raw) noexcept : raw_(raw) {}
  void reset() noexcept {
    if (raw_.data == nullptr) return;
    core::any::DynAny r = raw_;
    raw_.data = nullptr;
    r.vtable->drop_in_place(r.data);
    if (r.vtable->size != 0) __vesk_dealloc(r.data, r.vtable->size, r.vtable->align);
  }
  core::any::DynAny raw_;
};

}  // namespace vesk::alloc::boxed

namespace vesk::alloc {
using boxed::Any;
using boxed::Box;
}  // namespace vesk::alloc
