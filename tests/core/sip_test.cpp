// SipHash-1-3 and SipHash-2-4: the published SipHash-2-4 vectors, every way
// of cutting a message across writes, the integer and text writes of the
// Hash trait, and the Debug forms.
#include <stdio.h>

#include "harness.hpp"
#include "vesk/core/hash/sip.hpp"
#include "vesk/core/str/mod.hpp"

using namespace vesk;
using core::str;
namespace fmt = vesk::core::fmt;
namespace hash = vesk::core::hash;
using hash::SipHasher;
using hash::SipHasher13;
using hash::SipHasher24;
using vesk_test::to_text;

namespace {

// The paper's test key 00 01 ... 0f, as two little-endian words.
constexpr u64 K0 = 0x0706050403020100, K1 = 0x0f0e0d0c0b0a0908;

template <class H>
u64 one_shot(const u8* m, usize n, u64 k0 = K0, u64 k1 = K1) {
  H h = H::new_with_keys(k0, k1);
  h.write(::std::span<const u8>(m, n));
  return h.finish();
}

// A message of n bytes 0, 1, 2, ... (the paper's test messages).
struct Message {
  u8 b[200];
  Message() {
    for (usize i = 0; i < sizeof b; ++i) b[i] = u8(i * 37 + 11);
  }
};

struct Point {
  u32 x, y;
  template <class H>
  void hash(H& h) const {
    h.write_u32(x);
    h.write_u32(y);
  }
};

}  // namespace

VESK_TEST(siphash24_reference_vectors) {
  u8 m[64];
  for (usize i = 0; i < sizeof m; ++i) m[i] = u8(i);
  // From the SipHash paper and its reference code: messages 00 01 ... (n-1).
  struct Case {
    usize n;
    u64 want;
  };
  const Case cases[] = {
      {0, 0x726fdb47dd0e0e31},
      {1, 0x74f839c593dc67fd},
      {15, 0xa129ca6149be45e5},
  };
  for (const Case& c : cases) {
    CHECK_EQ(one_shot<SipHasher24>(m, c.n), c.want);
    CHECK_EQ(one_shot<SipHasher>(m, c.n), c.want);
  }
}

VESK_TEST(any_split_hashes_like_one_write) {
  Message msg;
  for (usize n = 0; n <= 40; ++n) {
    const u64 whole13 = one_shot<SipHasher13>(msg.b, n), whole24 = one_shot<SipHasher24>(msg.b, n);
    for (usize i = 0; i <= n; ++i) {
      for (usize j = i; j <= n; ++j) {
        SipHasher13 a = SipHasher13::new_with_keys(K0, K1);
        SipHasher24 b = SipHasher24::new_with_keys(K0, K1);
        const usize cuts[] = {0, i, j, n};
        for (usize k = 0; k < 3; ++k) {
          a.write(::std::span<const u8>(msg.b + cuts[k], cuts[k + 1] - cuts[k]));
          b.write(::std::span<const u8>(msg.b + cuts[k], cuts[k + 1] - cuts[k]));
        }
        CHECK_EQ(a.finish(), whole13);
        CHECK_EQ(b.finish(), whole24);
      }
    }
  }
  // Byte by byte, across a long message.
  SipHasher13 a = SipHasher13::new_with_keys(1, 2);
  for (usize i = 0; i < sizeof msg.b; ++i) a.write_u8(msg.b[i]);
  CHECK_EQ(a.finish(), one_shot<SipHasher13>(msg.b, sizeof msg.b, 1, 2));
}

VESK_TEST(finish_does_not_change_the_state) {
  Message msg;
  SipHasher13 h = SipHasher13::new_with_keys(5, 6);
  h.write(::std::span<const u8>(msg.b, 13));
  const u64 first = h.finish();
  CHECK_EQ(h.finish(), first);
  h.write(::std::span<const u8>(msg.b + 13, 7));
  CHECK_EQ(h.finish(), one_shot<SipHasher13>(msg.b, 20, 5, 6));
  h.reset();
  CHECK_EQ(h.finish(), one_shot<SipHasher13>(msg.b, 0, 5, 6));
  // The keys matter, each of them, and the variants differ.
  CHECK(one_shot<SipHasher13>(msg.b, 8, 5, 6) != one_shot<SipHasher13>(msg.b, 8, 6, 6));
  CHECK(one_shot<SipHasher13>(msg.b, 8, 5, 6) != one_shot<SipHasher13>(msg.b, 8, 5, 7));
  CHECK(one_shot<SipHasher13>(msg.b, 8, 5, 6) != one_shot<SipHasher24>(msg.b, 8, 5, 6));
  // The length byte: a message and the same message with a zero byte more.
  const u8 z[4] = {msg.b[0], msg.b[1], msg.b[2], 0};
  CHECK(one_shot<SipHasher13>(msg.b, 3) != one_shot<SipHasher13>(z, 4));
}

VESK_TEST(hash_trait_writes) {
  auto of = [](auto feed) {
    SipHasher13 h = SipHasher13::new_with_keys(K0, K1);
    feed(h);
    return h.finish();
  };
  // Integers are their little-endian bytes.
  const u8 le[8] = {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
  const u64 bytes8 = of([&](SipHasher13& h) { h.write(::std::span<const u8>(le, 8)); });
  CHECK_EQ(of([](SipHasher13& h) { hash::hash(u64(0x0102030405060708), h); }), bytes8);
  CHECK_EQ(of([](SipHasher13& h) { h.write_u64(0x0102030405060708); }), bytes8);
  CHECK_EQ(of([](SipHasher13& h) { hash::hash(u32(0x05060708), h), hash::hash(u32(0x01020304), h); }), bytes8);
  // Text is its bytes and 0xFF, so that the cut between two texts counts.
  const u8 ab_ff[3] = {'a', 'b', 0xFF};
  CHECK_EQ(of([](SipHasher13& h) { hash::hash(str("ab"), h); }),
           of([&](SipHasher13& h) { h.write(::std::span<const u8>(ab_ff, 3)); }));
  CHECK(of([](SipHasher13& h) { hash::hash(str("ab"), h), hash::hash(str("c"), h); }) !=
        of([](SipHasher13& h) { hash::hash(str("a"), h), hash::hash(str("bc"), h); }));
  // A span is its length, then its elements.
  const u16 units[2] = {0x6261, 0x0063};
  const u8 spelled[12] = {2, 0, 0, 0, 0, 0, 0, 0, 0x61, 0x62, 0x63, 0x00};
  CHECK_EQ(of([&](SipHasher13& h) { hash::hash(::std::span<const u16>(units, 2), h); }),
           of([&](SipHasher13& h) { h.write(::std::span<const u8>(spelled, 12)); }));
  // hash_one through a builder.
  struct Build {
    SipHasher13 build_hasher() const { return SipHasher13::new_with_keys(K0, K1); }
  };
  CHECK_EQ(hash::hash_one(Build{}, u64(0x0102030405060708)), bytes8);
  // A type that hashes itself.
  CHECK_EQ(hash::hash_one(Build{}, Point{0x05060708, 0x01020304}), bytes8);
}

VESK_TEST(debug_forms) {
  SipHasher13 h = SipHasher13::new_with_keys(1, 2);
  const u8 three[3] = {1, 2, 3};
  h.write(::std::span<const u8>(three, 3));
  const auto& s = h.hasher.state;
  char want[512];
  snprintf(want, sizeof want,
           "SipHasher13 { hasher: Hasher { k0: 1, k1: 2, length: 3, state: State { v0: %llu, v2: %llu, v1: %llu, "
           "v3: %llu }, tail: 197121, ntail: 3, _marker: Sip13Rounds } }",
           (unsigned long long)s.v0, (unsigned long long)s.v2, (unsigned long long)s.v1, (unsigned long long)s.v3);
  CHECK_EQ(to_text<fmt::Debug>(h), str::from_c_unchecked(want));
  // Before any block, the state is the keys against the constants.
  CHECK_EQ(s.v0, u64(1) ^ 0x736f6d6570736575);
  CHECK_EQ(s.v1, u64(2) ^ 0x646f72616e646f6d);
  const SipHasher24 zero24;
  CHECK(to_text<fmt::Debug>(zero24).view().starts_with(str("SipHasher24 { hasher: Hasher { k0: 0, k1: 0, length: 0, ")));
  CHECK(to_text<fmt::Debug>(zero24).view().ends_with(str(", tail: 0, ntail: 0, _marker: Sip24Rounds } }")));
  CHECK(to_text<fmt::Debug>(SipHasher()).view().starts_with(str("SipHasher(SipHasher24 { hasher: ")));
  CHECK(to_text<fmt::Debug>(SipHasher()).view().ends_with(str("_marker: Sip24Rounds } })")));
}
