// SipHash, the keyed hash of Aumasson and Bernstein: SipHash-1-3
// (SipHasher13, one compression round per 8-byte block and three
// finalisation rounds) and SipHash-2-4 (SipHasher24, and SipHasher, which
// wraps it). Messages are read as little-endian 8-byte words; bytes that do
// not fill a word wait in `tail` across writes, so hashing a message in any
// number of pieces gives the hash of the whole. The last word carries the
// length of the message in its top byte.
#pragma once

#include "vesk/core/fmt/builders.hpp"
#include "vesk/core/fmt/mod.hpp"
#include "vesk/core/hash/mod.hpp"

namespace vesk::core::hash::sip {

// The four state words, in this declaration order.
struct State {
  u64 v0, v2, v1, v3;

  VESK_INLINE void round() noexcept {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  fmt::Result fmt_debug(fmt::Formatter& f) const {
    return f.debug_struct("State").field("v0", v0).field("v2", v2).field("v1", v1).field("v3", v3).finish();
  }

 private:
  static VESK_INLINE u64 rotl(u64 x, int b) noexcept { return (x << b) | (x >> (64 - b)); }
};

// Round counts: compression rounds per block (c) and finalisation rounds (d).
struct Sip13Rounds {
  static constexpr int c = 1, d = 3;
  static constexpr str HASHER_NAME = "SipHasher13";
  fmt::Result fmt_debug(fmt::Formatter& f) const { return f.write_str("Sip13Rounds"); }
};
struct Sip24Rounds {
  static constexpr int c = 2, d = 4;
  static constexpr str HASHER_NAME = "SipHasher24";
  fmt::Result fmt_debug(fmt::Formatter& f) const { return f.write_str("Sip24Rounds"); }
};

// The hasher shared by both variants.
template <class S>
struct Hasher {
  u64 k0, k1;
  usize length;  // bytes written so far
  State state;
  u64 tail;      // the unprocessed bytes, little-endian
  usize ntail;   // how many there are (0 to 7)
  S _marker;

  static constexpr Hasher new_with_keys(u64 key0, u64 key1) noexcept {
    Hasher h{key0, key1, 0, {}, 0, 0, {}};
    h.reset();
    return h;
  }
  constexpr void reset() noexcept {
    length = 0;
    state.v0 = k0 ^ 0x736f6d6570736575;
    state.v1 = k1 ^ 0x646f72616e646f6d;
    state.v2 = k0 ^ 0x6c7967656e657261;
    state.v3 = k1 ^ 0x7465646279746573;
    ntail = 0;
    tail = 0;
  }

  VESK_INLINE void write(const u8* msg, usize len) noexcept {
    length += len;
    usize i = 0;
    if (ntail != 0) {
      const usize needed = 8 - ntail;
      tail |= load_partial(msg, len < needed ? len : needed) << (8 * ntail);
      if (len < needed) {
        ntail += len;
        return;
      }
      State s = state;
      compress(s, tail);
      state = s;
      i = needed;
    }
    // The blocks run on a copy in registers.
    State s = state;
    const usize left = (len - i) & 7;
    const u8* p = msg + i;
    for (const u8* end = msg + len - left; p != end; p += 8) compress(s, load8(p));
    state = s;
    tail = load_partial(p, left);
    ntail = left;
  }

  VESK_INLINE u64 finish() const noexcept {
    State s = state;
    const u64 b = (u64(length & 0xFF) << 56) | tail;
    compress(s, b);
    s.v2 ^= 0xFF;
    // Unrolled: the loop's counter would sit on the short hashes' critical path.
#pragma GCC unroll 4
    for (int r = 0; r < S::d; ++r) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  }

  fmt::Result fmt_debug(fmt::Formatter& f) const {
    return f.debug_struct("Hasher")
        .field("k0", k0)
        .field("k1", k1)
        .field("length", length)
        .field("state", state)
        .field("tail", tail)
        .field("ntail", ntail)
        .field("_marker", _marker)
        .finish();
  }

 private:
  static VESK_INLINE void compress(State& s, u64 m) noexcept {
    s.v3 ^= m;
#pragma GCC unroll 2
    for (int r = 0; r < S::c; ++r) s.round();
    s.v0 ^= m;
  }
  static VESK_INLINE u64 load8(const u8* p) noexcept {
    u64 v;
    __builtin_memcpy(&v, p, 8);
    return v;  // x86-64 is little-endian
  }
  // Up to 7 bytes as the low bytes of a word, in at most three loads: two
  // overlapping 4-byte loads for 4 to 7 bytes, the first, middle and last
  // byte for 1 to 3.
  static VESK_INLINE u64 load_partial(const u8* p, usize n) noexcept {
    if (n >= 4) {
      u32 lo, hi;
      __builtin_memcpy(&lo, p, 4);
      __builtin_memcpy(&hi, p + n - 4, 4);
      return u64(lo) | u64(hi) << (8 * (n - 4));
    }
    if (n == 0) return 0;
    return u64(p[0]) | u64(p[n >> 1]) << (8 * (n >> 1)) | u64(p[n - 1]) << (8 * (n - 1));
  }
};

// The public hashers SipHasher13 and SipHasher24: a Hasher in a field named
// "hasher".
template <class S>
class SipHasherOf : public HasherOps<SipHasherOf<S>> {
 public:
  constexpr SipHasherOf() noexcept : hasher(Hasher<S>::new_with_keys(0, 0)) {}
  static constexpr SipHasherOf new_() noexcept { return SipHasherOf(); }
  static constexpr SipHasherOf new_with_keys(u64 k0, u64 k1) noexcept { return SipHasherOf(k0, k1); }

  VESK_INLINE void write(::std::span<const u8> bytes) noexcept { hasher.write(bytes.data(), bytes.size()); }
  VESK_INLINE void write(const u8* bytes, usize len) noexcept { hasher.write(bytes, len); }
  VESK_INLINE u64 finish() const noexcept { return hasher.finish(); }
  // Back to the state of a fresh hasher with the same keys.
  void reset() noexcept { hasher.reset(); }

  fmt::Result fmt_debug(fmt::Formatter& f) const { return f.debug_struct(S::HASHER_NAME).field("hasher", hasher).finish(); }

  Hasher<S> hasher;

 private:
  constexpr SipHasherOf(u64 k0, u64 k1) noexcept : hasher(Hasher<S>::new_with_keys(k0, k1)) {}
};
using SipHasher13 = SipHasherOf<Sip13Rounds>;
using SipHasher24 = SipHasherOf<Sip24Rounds>;

// SipHash-2-4, as a one-field tuple around a SipHasher24.
class SipHasher : public HasherOps<SipHasher> {
 public:
  constexpr SipHasher() noexcept = default;
  static constexpr SipHasher new_() noexcept { return SipHasher(); }
  static constexpr SipHasher new_with_keys(u64 k0, u64 k1) noexcept { return SipHasher(SipHasher24::new_with_keys(k0, k1)); }
  VESK_INLINE void write(::std::span<const u8> bytes) noexcept { inner_.write(bytes); }
  VESK_INLINE u64 finish() const noexcept { return inner_.finish(); }
  fmt::Result fmt_debug(fmt::Formatter& f) const { return f.debug_tuple("SipHasher").field(inner_).finish(); }

 private:
  constexpr explicit SipHasher(SipHasher24 inner) noexcept : inner_(inner) {}
  SipHasher24 inner_;
};

}  // namespace vesk::core::hash::sip

namespace vesk::core::hash {
using sip::SipHasher;
using sip::SipHasher13;
using sip::SipHasher24;
}  // namespace vesk::core::hash
