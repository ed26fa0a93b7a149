// Thread-safe shared ownership: the block of rc.hpp with atomic counters.
// Cloning counts up relaxed; giving up a count is a release, and the owner
// that takes the last one synchronises (acquire) before destroying.
#pragma once

#include <atomic>

#include "vesk/alloc/rc.hpp"

namespace vesk::alloc::sync {

// The same block layout as rc::rcbox_layout_for_value_layout (the atomic
// counters are machine words).
VESK_API Layout arcinner_layout_for_value_layout(Layout value);

template <class T>
class Weak;

template <class T>
class Arc {
  using Block = rc::detail::CountedBox<::std::atomic<usize>, T>;
  static_assert(sizeof(::std::atomic<usize>) == sizeof(usize));

 public:
  using trivially_relocatable = void;

  template <class... A>
  static Arc make(A&&... args) {
    return Arc(Block::make(::std::forward<A>(args)...));
  }

  Arc(const Arc&) = delete;
  Arc& operator=(const Arc&) = delete;
  Arc(Arc&& o) noexcept : b_(o.b_) { o.b_ = nullptr; }
  Arc& operator=(Arc&& o) noexcept(::std::is_nothrow_destructible_v<T>) {
    if (this != &o) {
      Arc old(::std::move(*this));
      b_ = o.b_;
      o.b_ = nullptr;
    }
    return *this;
  }
  ~Arc() noexcept(::std::is_nothrow_destructible_v<T>) {
    if (b_ == nullptr || b_->strong.fetch_sub(1, ::std::memory_order_release) != 1) return;
    ::std::atomic_thread_fence(::std::memory_order_acquire);
    struct Release {
      Block* b;
      ~Release() { release_weak(b); }
    } release{b_};
    b_->value.~T();
  }

  Arc clone() const noexcept {
    if (VESK_UNLIKELY(b_->strong.fetch_add(1, ::std::memory_order_relaxed) > usize(INT64_MAX)))
      rc::detail::count_overflow();
    return Arc(b_);
  }
  Weak<T> downgrade() const noexcept;

  const T& operator*() const noexcept { return b_->value; }
  const T* operator->() const noexcept { return &b_->value; }
  const T* get() const noexcept { return &b_->value; }
  // The value for change when this is the only owner (strong and weak).
  T* get_mut() noexcept {
    if (b_->weak.load(::std::memory_order_acquire) != 1) return nullptr;
    return b_->strong.load(::std::memory_order_acquire) == 1 ? &b_->value : nullptr;
  }
  usize strong_count() const noexcept { return b_->strong.load(::std::memory_order_acquire); }
  usize weak_count() const noexcept { return b_->weak.load(::std::memory_order_acquire) - 1; }
  friend bool ptr_eq(const Arc& a, const Arc& b) noexcept { return a.b_ == b.b_; }

  // The owner as an opaque address, never null and a multiple of 8, for
  // storage that keeps one in a word; from_raw takes it back. The count goes
  // with the address.
  void* into_raw() && noexcept {
    Block* b = b_;
    b_ = nullptr;
    return b;
  }
  static Arc from_raw(void* p) noexcept { return Arc(static_cast<Block*>(p)); }

 private:
  friend class Weak<T>;
  explicit Arc(Block* b) noexcept : b_(b) {}
  static void release_weak(Block* b) noexcept {
    if (b->weak.fetch_sub(1, ::std::memory_order_release) == 1) {
      ::std::atomic_thread_fence(::std::memory_order_acquire);
      alloc::dealloc(b, Layout::of<Block>());
    }
  }
  Block* b_;
};

template <class T>
class Weak {
  using Block = rc::detail::CountedBox<::std::atomic<usize>, T>;

 public:
  using trivially_relocatable = void;

  Weak(const Weak&) = delete;
  Weak& operator=(const Weak&) = delete;
  Weak(Weak&& o) noexcept : b_(o.b_) { o.b_ = nullptr; }
  ~Weak() {
    if (b_ != nullptr) Arc<T>::release_weak(b_);
  }
  Weak clone() const noexcept {
    if (VESK_UNLIKELY(b_->weak.fetch_add(1, ::std::memory_order_relaxed) > usize(INT64_MAX)))
      rc::detail::count_overflow();
    return Weak(b_);
  }
  // A strong owner, while the value is still alive: counts up only from a
  // non-zero strong count.
  core::Option<Arc<T>> upgrade() const noexcept {
    usize n = b_->strong.load(::std::memory_order_relaxed);
    do {
      if (n == 0) return core::None;
      if (VESK_UNLIKELY(n > usize(INT64_MAX))) rc::detail::count_overflow();
    } while (!b_->strong.compare_exchange_weak(n, n + 1, ::std::memory_order_acquire, ::std::memory_order_relaxed));
    return core::Some(Arc<T>(b_));
  }

 private:
  friend class Arc<T>;
  explicit Weak(Block* b) noexcept : b_(b) {}
  Block* b_;
};

template <class T>
Weak<T> Arc<T>::downgrade() const noexcept {
  if (VESK_UNLIKELY(b_->weak.fetch_add(1, ::std::memory_order_relaxed) > usize(INT64_MAX)))
    rc::detail::count_overflow();
  return Weak<T>(b_);
}

}  // namespace vesk::alloc::sync

namespace vesk::alloc {
using sync::Arc;
}
