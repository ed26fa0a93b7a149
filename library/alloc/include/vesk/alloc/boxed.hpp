// Owned heap values. A moved-from box owns nothing.
#pragma once

#include "vesk/alloc/alloc.hpp"
#include "vesk/core/any.hpp"
#include "vesk/core/error.hpp"
#include "vesk/core/fmt/escape.hpp"
#include "vesk/core/hash/mod.hpp"

namespace vesk::alloc::string {
class String;
}
namespace vesk::alloc::borrow {
template <class B>
class Cow;
}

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
// A heap object of type T built from args; its block is freed again if the
// constructor panics.
template <class T, class... A>
T* make_raw(A&&... args) {
  T* p = allocate_for<T>();
  if constexpr (zero_sized<T>) {
    ::new (p) T(::std::forward<A>(args)...);
    return p;
  } else {
    struct Guard {
      T* p;
      ~Guard() {
        if (p) alloc::dealloc(p, Layout::of<T>());
      }
    } g{p};
    ::new (p) T(::std::forward<A>(args)...);
    g.p = nullptr;
    return p;
  }
}
}  // namespace detail

template <class T>
class Box {
 public:
  using trivially_relocatable = void;
  template <class... A>
  static Box make(A&&... args) {
    return Box(detail::make_raw<T>(::std::forward<A>(args)...));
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

  // A box compares and hashes as its value, so that boxed keys work in
  // hash maps.
  friend bool operator==(const Box& a, const Box& b) requires requires(const T& x) { x == x; } { return *a == *b; }
  template <class H>
  void hash(H& h) const requires core::hash::HasHash<T> {
    core::hash::hash(*ptr_, h);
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
  using trivially_relocatable = void;
  template <class T>
  static Box make(T value) {
    return Box(core::any::DynAny{detail::make_raw<T>(::std::move(value)), core::any::any_vtable<T>()});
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
  bool is() const noexcept {
    return raw_.data != nullptr && raw_.is<T>();
  }
  template <class T>
  T* downcast_ref() const noexcept {
    return raw_.data ? raw_.downcast_ref<T>() : nullptr;
  }
  // "Any { .. }": the contents are not known to have a form, so a failed
  // unwrap of a thread's join or of catch_unwind can still show the error.
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const { return f.write_str("Any { .. }"); }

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

// A boxed string: pointer and length, in a block of exactly the length (an
// empty one holds the dangling pointer 1 and no block).
template <>
class Box<core::str> {
 public:
  using trivially_relocatable = void;

  Box() noexcept : ptr_(reinterpret_cast<u8*>(1)), len_(0) {}
  // Takes ownership of a block of exactly len bytes holding UTF-8.
  static Box from_raw_parts(u8* ptr, usize len) noexcept { return Box(ptr, len); }
  // A copy of s.
  static Box from(core::str s) {
    if (s.is_empty()) return Box();
    u8* p = alloc::alloc(Layout::from_size_align_unchecked(s.len(), 1));
    if (VESK_UNLIKELY(p == nullptr)) handle_alloc_error(Layout::from_size_align_unchecked(s.len(), 1));
    __builtin_memcpy(p, s.as_ptr(), s.len());
    return Box(p, s.len());
  }

  Box(Box&& o) noexcept : ptr_(o.ptr_), len_(o.len_) { o.forget(); }
  Box& operator=(Box&& o) noexcept {
    if (this != &o) {
      reset();
      ptr_ = o.ptr_;
      len_ = o.len_;
      o.forget();
    }
    return *this;
  }
  Box(const Box&) = delete;
  Box& operator=(const Box&) = delete;
  ~Box() { reset(); }

  usize len() const noexcept { return len_; }
  bool is_empty() const noexcept { return len_ == 0; }
  const u8* as_ptr() const noexcept { return ptr_; }
  core::str as_str() const noexcept { return core::str::from_utf8_unchecked(ptr_, len_); }
  core::str operator*() const noexcept { return as_str(); }
  // Gives up the block: its pointer (length len()).
  u8* into_raw() noexcept {
    u8* p = ptr_;
    forget();
    return p;
  }

  friend bool operator==(const Box& a, const Box& b) noexcept { return a.as_str() == b.as_str(); }
  friend bool operator==(const Box& a, core::str b) noexcept { return a.as_str() == b; }
  // Hashes as its str does.
  template <class H>
  void hash(H& h) const {
    h.write_str(as_str());
  }

  core::fmt::Result fmt_display(core::fmt::Formatter& f) const { return f.pad(as_str()); }
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const { return core::fmt::Debug<core::str>::fmt(as_str(), f); }

 private:
  Box(u8* p, usize n) noexcept : ptr_(p), len_(n) {}
  void forget() noexcept {
    ptr_ = reinterpret_cast<u8*>(1);
    len_ = 0;
  }
  void reset() noexcept {
    if (len_ != 0) __vesk_dealloc(ptr_, len_, 1);
    forget();
  }
  u8* ptr_;
  usize len_;
};

// An owned error object: any type with the error interface, on the heap.
template <>
class Box<core::error::DynError> {
 public:
  using trivially_relocatable = void;
  using DynError = core::error::DynError;

  template <core::error::Error T>
  static Box make(T value) {
    Layout l = Layout::of<T>();  // the size the table records, even for empty types
    void* p = alloc::alloc(l);
    if (VESK_UNLIKELY(p == nullptr)) handle_alloc_error(l);
    ::new (p) T(::std::move(value));
    return Box(DynError{p, &core::error::ErrorVTableFor<T>::table});
  }
  // Text as an error whose Display and Debug are the text's and whose
  // description is the text itself. A view or a copy-on-write string is
  // copied first (exact capacity).
  VESK_API static Box from(string::String text);
  VESK_API static Box from(core::str text);
  VESK_API static Box from(borrow::Cow<core::str>&& text);
  static Box from_raw(DynError raw) noexcept { return Box(raw); }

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

  DynError as_dyn() const noexcept { return raw_; }
  DynError into_raw() noexcept {
    DynError r = raw_;
    raw_.data = nullptr;
    return r;
  }
  core::str description() const { return raw_.description(); }
  template <class T>
  const T* downcast_ref() const noexcept {
    return raw_.data ? raw_.downcast_ref<T>() : nullptr;
  }

  core::fmt::Result fmt_display(core::fmt::Formatter& f) const { return raw_.fmt_display(f); }
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const { return raw_.fmt_debug(f); }

 private:
  explicit Box(DynError raw) noexcept : raw_(raw) {}
  void reset() noexcept {
    if (raw_.data == nullptr) return;
    DynError r = raw_;
    raw_.data = nullptr;
    void* p = const_cast<void*>(r.data);
    r.vtable->drop_in_place(p);
    __vesk_dealloc(p, r.vtable->size, r.vtable->align);
  }
  DynError raw_;
};

}  // namespace vesk::alloc::boxed

namespace vesk::alloc {
using boxed::Any;
using boxed::Box;
}  // namespace vesk::alloc
