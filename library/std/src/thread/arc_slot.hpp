// A thread-local slot that holds nothing or one shared owner (an Arc), in
// one word, with the destructor registration and the gone state of the
// library's keys (vesk/std/thread/local.hpp). Slots of this kind keep the
// thread's static storage small: every thread-local of the library shares
// musl's built-in thread area (about 100 bytes before musl maps a bigger
// one at start-up), where a key holding an Option<Arc> takes 24 bytes.
//
//   constinit thread_local ArcSlot<Mutex<Vec<u8>>> SLOT;
//   auto old = SLOT.replace(core::Some(std::move(arc)));  // Err once gone
#pragma once

#include "vesk/alloc/sync.hpp"
#include "vesk/std/thread/local.hpp"

namespace vesk::std::thread::local {

template <class T>
class ArcSlot {
  using Owner = ::vesk::alloc::Arc<T>;

 public:
  constexpr ArcSlot() noexcept = default;

  // The content taken out, leaving the slot empty; AccessError once the
  // slot is gone.
  core::Result<core::Option<Owner>, AccessError> take() noexcept {
    if (word_ == GONE) return core::Err(AccessError{});
    return core::Ok(take_word());
  }
  // Puts v in and gives back what was there; AccessError once the slot is
  // gone (v is then dropped). Registers the destructor with the first owner.
  core::Result<core::Option<Owner>, AccessError> replace(core::Option<Owner> v) {
    if (word_ == GONE) return core::Err(AccessError{});
    core::Option<Owner> old = take_word();
    if (v.is_some()) {
      if (word_ == UNREGISTERED) {
        sys::unix::thread_local_dtor::register_dtor(this, &destroy);
        word_ = EMPTY;
      }
      word_ = reinterpret_cast<usize>(::std::move(v.unwrap_unchecked()).into_raw());
    }
    return core::Ok(::std::move(old));
  }
  // Empty and usable: neither holding an owner nor gone.
  bool is_vacant() const noexcept { return word_ == UNREGISTERED || word_ == EMPTY; }

 private:
  // The word: 0 empty with no destructor registered, 1 gone (the
  // destructor has run or is running), 2 empty with the destructor
  // registered, anything else an owner's address (registered).
  static constexpr usize UNREGISTERED = 0, GONE = 1, EMPTY = 2;

  core::Option<Owner> take_word() noexcept {
    usize w = word_;
    if (w == UNREGISTERED || w == EMPTY) return core::None;
    word_ = EMPTY;
    return core::Some(Owner::from_raw(reinterpret_cast<void*>(w)));
  }
  // At thread exit, whose frames cannot be unwound: code run by the owner's
  // destructor sees the slot as gone, and a panic escaping it ends the
  // process through the no-unwind abort.
  static void destroy(void* p) noexcept {
    core::any::DynAny payload;
    if (panicking::catch_call(&destroy_unguarded, p, &payload)) core::panicking::panic_no_unwind();
  }
  static void destroy_unguarded(void* p) {
    ArcSlot* s = static_cast<ArcSlot*>(p);
    usize w = s->word_;
    s->word_ = GONE;
    if (w != UNREGISTERED && w != EMPTY && w != GONE) Owner dropped = Owner::from_raw(reinterpret_cast<void*>(w));
  }

  usize word_ = UNREGISTERED;
};

}  // namespace vesk::std::thread::local
