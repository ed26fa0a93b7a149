// The hashing side of hash maps: RandomState, which makes DefaultHashers
// keyed with random keys, and DefaultHasher (SipHash-1-3).
//
//   RandomState s;                        // or RandomState::new_()
//   u64 h = s.hash_one(str("key"));       // the same for the same s and value
//
// Each thread draws one random key pair from the kernel the first time it
// makes a RandomState; every further RandomState of that thread takes the
// pair with its first key counted up by one, so that two states of a thread
// never hash alike.
#pragma once

#include "vesk/core/hash/sip.hpp"

namespace vesk::std::collections::hash::map {

class RandomState;

class DefaultHasher : public core::hash::HasherOps<DefaultHasher> {
 public:
  // Keys 0 and 0: the same hashes in every process.
  constexpr DefaultHasher() noexcept = default;
  static constexpr DefaultHasher new_() noexcept { return DefaultHasher(); }

  VESK_INLINE void write(::std::span<const u8> bytes) noexcept { inner_.write(bytes); }
  VESK_INLINE void write_str(core::str s) noexcept { inner_.write_str(s); }
  VESK_INLINE u64 finish() const noexcept { return inner_.finish(); }

  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const {
    return f.debug_tuple("DefaultHasher").field(inner_).finish();
  }

 private:
  friend class RandomState;
  constexpr explicit DefaultHasher(core::hash::SipHasher13 inner) noexcept : inner_(inner) {}
  core::hash::SipHasher13 inner_;
};

class RandomState {
 public:
  // A state with this thread's next keys.
  VESK_API static RandomState new_();
  RandomState() : RandomState(new_()) {}

  DefaultHasher build_hasher() const noexcept {
    return DefaultHasher(core::hash::SipHasher13::new_with_keys(k0_, k1_));
  }
  template <class T>
  u64 hash_one(const T& v) const {
    return core::hash::hash_one(*this, v);
  }

  // The keys stay private: "RandomState { .. }".
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const {
    return f.debug_struct("RandomState").finish_non_exhaustive();
  }

 private:
  constexpr RandomState(u64 k0, u64 k1) noexcept : k0_(k0), k1_(k1) {}
  u64 k0_, k1_;
};

}  // namespace vesk::std::collections::hash::map

namespace vesk::std::collections {
using hash::map::DefaultHasher;
using hash::map::RandomState;
}  // namespace vesk::std::collections

namespace vesk::std::hash {
using collections::hash::map::DefaultHasher;
using collections::hash::map::RandomState;
}  // namespace vesk::std::hash
