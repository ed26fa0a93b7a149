// Single-threaded shared ownership: a heap block holding a strong count, a
// weak count and the value. The strong owners together hold one weak count,
// so the block lives until the last strong and the last weak owner are gone;
// the value is destroyed when the last strong owner goes.
#pragma once

#include "vesk/alloc/boxed.hpp"

namespace vesk::alloc::rc {

// The block of a value of the given layout: the two counters (machine words),
// then the value at offset 16 rounded up to its alignment; the block is
// aligned to max(8, the value's alignment) and its size rounded up to that.
// Panics with the unwrap message and the LayoutError when the result breaks
// the layout rule.
VESK_API Layout rcbox_layout_for_value_layout(Layout value);

namespace detail {
// The block layout as a record; its size, alignment and value offset are
// those of rcbox_layout_for_value_layout for T.
template <class Count, class T>
struct CountedBox {
  Count strong;
  Count weak;
  union {
    T value;
  };
  CountedBox() noexcept {}
  ~CountedBox() {}

  // A block with both counts 1 and the value built from args; the block is
  // freed again if the constructor panics.
  template <class... A>
  static CountedBox* make(A&&... args) {
    Layout l = Layout::of<CountedBox>();
    void* p = alloc::alloc(l);
    if (VESK_UNLIKELY(p == nullptr)) handle_alloc_error(l);
    struct Guard {
      void* p;
      ~Guard() {
        if (p) alloc::dealloc(p, Layout::of<CountedBox>());
      }
    } g{p};
    CountedBox* b = ::new (p) CountedBox();
    ::new (static_cast<void*>(&b->value)) T(::std::forward<A>(args)...);
    g.p = nullptr;
    ::new (&b->strong) Count(1);
    ::new (&b->weak) Count(1);
    return b;
  }
};
// Ends the process: a count would pass isize::MAX.
[[noreturn]] VESK_API void count_overflow() noexcept;
}  // namespace detail

template <class T>
class Weak;

template <class T>
class Rc {
  using Block = detail::CountedBox<usize, T>;

 public:
  using trivially_relocatable = void;

  template <class... A>
  static Rc make(A&&... args) {
    return Rc(Block::make(::std::forward<A>(args)...));
  }

  Rc(const Rc&) = delete;
  Rc& operator=(const Rc&) = delete;
  Rc(Rc&& o) noexcept : b_(o.b_) { o.b_ = nullptr; }
  Rc& operator=(Rc&& o) noexcept(::std::is_nothrow_destructible_v<T>) {
    if (this != &o) {
      Rc old(::std::move(*this));
      b_ = o.b_;
      o.b_ = nullptr;
    }
    return *this;
  }
  ~Rc() noexcept(::std::is_nothrow_destructible_v<T>) {
    if (b_ == nullptr || --b_->strong != 0) return;
    // The block goes with the strong owners' weak count, even if the
    // value's destructor panics.
    struct Release {
      Block* b;
      ~Release() {
        if (--b->weak == 0) alloc::dealloc(b, Layout::of<Block>());
      }
    } release{b_};
    b_->value.~T();
  }

  // Another owner of the same value.
  Rc clone() const noexcept {
    if (VESK_UNLIKELY(++b_->strong == 0 || b_->strong > usize(INT64_MAX))) detail::count_overflow();
    return Rc(b_);
  }
  Weak<T> downgrade() const noexcept;

  const T& operator*() const noexcept { return b_->value; }
  const T* operator->() const noexcept { return &b_->value; }
  const T* get() const noexcept { return &b_->value; }
  // The value for change when this is the only owner (strong and weak).
  T* get_mut() noexcept { return b_->strong == 1 && b_->weak == 1 ? &b_->value : nullptr; }
  usize strong_count() const noexcept { return b_->strong; }
  usize weak_count() const noexcept { return b_->weak - 1; }
  friend bool ptr_eq(const Rc& a, const Rc& b) noexcept { return a.b_ == b.b_; }

 private:
  friend class Weak<T>;
  explicit Rc(Block* b) noexcept : b_(b) {}
  Block* b_;
};

// A non-owning reference to a shared value: it keeps the block, not the value.
template <class T>
class Weak {
  using Block = detail::CountedBox<usize, T>;

 public:
  using trivially_relocatable = void;

  Weak(const Weak&) = delete;
  Weak& operator=(const Weak&) = delete;
  Weak(Weak&& o) noexcept : b_(o.b_) { o.b_ = nullptr; }
  ~Weak() {
    if (b_ != nullptr && --b_->weak == 0) alloc::dealloc(b_, Layout::of<Block>());
  }
  Weak clone() const noexcept {
    if (VESK_UNLIKELY(++b_->weak == 0 || b_->weak > usize(INT64_MAX))) detail::count_overflow();
    return Weak(b_);
  }
  // A strong owner, while the value is still alive.
  core::Option<Rc<T>> upgrade() const noexcept {
    if (b_->strong == 0) return core::None;
    ++b_->strong;
    return core::Some(Rc<T>(b_));
  }
  usize strong_count() const noexcept { return b_->strong; }

 private:
  friend class Rc<T>;
  explicit Weak(Block* b) noexcept : b_(b) {}
  Block* b_;
};

template <class T>
Weak<T> Rc<T>::downgrade() const noexcept {
  if (VESK_UNLIKELY(++b_->weak == 0 || b_->weak > usize(INT64_MAX))) detail::count_overflow();
  return Weak<T>(b_);
}

}  // namespace vesk::alloc::rc

namespace vesk::alloc {
using rc::Rc;
}
