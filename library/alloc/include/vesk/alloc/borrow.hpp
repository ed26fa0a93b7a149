// Copy-on-write text: a borrowed view or an owned string, copied only when
// it must change.
#pragma once

#include "vesk/alloc/string.hpp"

namespace vesk::alloc::borrow {

template <class B>
class Cow;

template <>
class Cow<core::str> {
 public:
  using trivially_relocatable = void;

  static Cow Borrowed(core::str s) noexcept { return Cow(s); }
  static Cow Owned(String s) noexcept { return Cow(::std::move(s)); }

  Cow(Cow&& o) noexcept : owned_(o.owned_) {
    if (owned_)
      ::new (&string_) String(::std::move(o.string_));
    else
      view_ = o.view_;
  }
  Cow& operator=(Cow&& o) noexcept {
    if (this != &o) {
      this->~Cow();
      ::new (this) Cow(::std::move(o));
    }
    return *this;
  }
  Cow(const Cow&) = delete;
  Cow& operator=(const Cow&) = delete;
  ~Cow() {
    if (owned_) string_.~String();
  }
  // A copy: a borrowed view stays borrowed, an owned string is copied.
  Cow clone() const { return owned_ ? Owned(string_.clone()) : Borrowed(view_); }

  bool is_borrowed() const noexcept { return !owned_; }
  bool is_owned() const noexcept { return owned_; }
  core::str as_str() const noexcept { return owned_ ? string_.as_str() : view_; }
  operator core::str() const noexcept { return as_str(); }
  usize len() const noexcept { return as_str().len(); }
  bool is_empty() const noexcept { return as_str().is_empty(); }

  // The owned string, copying a borrowed view first.
  String& to_mut() {
    if (!owned_) {
      String s = String::from(view_);
      ::new (&string_) String(::std::move(s));
      owned_ = true;
    }
    return string_;
  }
  String into_owned() && { return owned_ ? ::std::move(string_) : String::from(view_); }

  // Appending: an empty left side becomes the right side (still borrowed
  // when that is); an empty right side changes nothing; otherwise a borrowed
  // left side is copied into a string sized for both.
  VESK_API Cow& operator+=(core::str rhs);
  VESK_API Cow& operator+=(const Cow& rhs);

  friend bool operator==(const Cow& a, const Cow& b) noexcept { return a.as_str() == b.as_str(); }
  friend bool operator==(const Cow& a, core::str b) noexcept { return a.as_str() == b; }

  core::fmt::Result fmt_display(core::fmt::Formatter& f) const { return f.pad(as_str()); }
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const { return core::fmt::Debug<core::str>::fmt(as_str(), f); }

 private:
  explicit Cow(core::str s) noexcept : owned_(false), view_(s) {}
  explicit Cow(String s) noexcept : owned_(true) { ::new (&string_) String(::std::move(s)); }
  bool owned_;
  union {
    core::str view_;
    String string_;
  };
};

}  // namespace vesk::alloc::borrow

namespace vesk::alloc {
using borrow::Cow;
}
