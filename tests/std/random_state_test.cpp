// RandomState and DefaultHasher: keys per state and per thread, the fixed
// keys of DefaultHasher, hash_one, the Debug forms (which never show keys),
// and the per-thread pair KEYS as programs reach it.
#include "harness.hpp"
#include "sync_threads.hpp"
#include "vesk/core/str/mod.hpp"
#include "vesk/std/collections/hash/map.hpp"

using namespace vesk;
using core::str;
namespace fmt = vesk::core::fmt;
using vesk::std::collections::DefaultHasher;
using vesk::std::collections::RandomState;
using vesk_test::to_text;

VESK_TEST(states_of_a_thread_differ_and_each_is_stable) {
  const RandomState a = RandomState::new_(), b = RandomState::new_();
  const RandomState c;  // the default is a new state too
  const str key = "a key";
  CHECK_EQ(a.hash_one(key), a.hash_one(key));
  CHECK(a.hash_one(key) != b.hash_one(key));
  CHECK(b.hash_one(key) != c.hash_one(key));
  // Hashers of one state agree, whatever the pieces.
  DefaultHasher h1 = a.build_hasher(), h2 = a.build_hasher();
  const u8 bytes[] = {'a', 'b', 'c', 'd'};
  h1.write(::std::span<const u8>(bytes, 4));
  h2.write(::std::span<const u8>(bytes, 1));
  h2.write(::std::span<const u8>(bytes + 1, 3));
  CHECK_EQ(h1.finish(), h2.finish());
}

VESK_TEST(threads_draw_their_own_keys) {
  static u64 seen[4];
  sync_test::run_threads(4, [](int i) { seen[i] = RandomState::new_().hash_one(u64(42)); });
  const u64 mine = RandomState::new_().hash_one(u64(42));
  for (usize i = 0; i < 4; ++i) {
    CHECK(seen[i] != mine);
    for (usize j = 0; j < i; ++j) CHECK(seen[i] != seen[j]);
  }
}

VESK_TEST(default_hasher_is_siphash13_with_zero_keys) {
  const u8 bytes[] = {'h', 'e', 'l', 'l', 'o'};
  DefaultHasher d = DefaultHasher::new_();
  d.write(::std::span<const u8>(bytes, 5));
  core::hash::SipHasher13 s = core::hash::SipHasher13::new_with_keys(0, 0);
  s.write(::std::span<const u8>(bytes, 5));
  CHECK_EQ(d.finish(), s.finish());
  // Python's hash(b"hello") with PYTHONHASHSEED=0 is SipHash-1-3 with zero keys.
  CHECK_EQ(d.finish(), u64(0xe2e77b41cb4e1f9e));
  // Text writes its bytes and 0xFF.
  DefaultHasher t;
  t.write_str("hello");
  s.write_u8(0xFF);
  CHECK_EQ(t.finish(), s.finish());
}

VESK_TEST(debug_forms_hide_the_keys) {
  CHECK_EQ(to_text<fmt::Debug>(RandomState::new_()), str("RandomState { .. }"));
  CHECK_EQ(to_text<fmt::Debug>(RandomState::new_(), {.flags = 1u << fmt::Alternate}), str("RandomState { .. }"));  // no fields: one line in both forms
  const vesk_test::Text d = to_text<fmt::Debug>(DefaultHasher());
  CHECK(d.view().starts_with(str("DefaultHasher(SipHasher13 { hasher: Hasher { k0: 0, k1: 0, length: 0, state: State { v0: ")));
  CHECK(d.view().ends_with(str(", tail: 0, ntail: 0, _marker: Sip13Rounds } })")));
}

// KEYS is read by programs from their own inlined code: this test is such a
// program. On each thread its direct reads and writes of the pair and the
// library's RandomState::new_ must meet in the same per-thread object.
VESK_TEST(program_and_library_share_the_thread_keys) {
  using vesk::std::collections::hash::map::KEYS;
  struct Seen {
    bool fresh_undrawn;  // the thread's pair before any state was made
    bool drawn_after;
    bool library_uses_read_keys;
    bool library_uses_written_keys;
    u64 k0, k1;
  };
  static Seen seen[6];
  auto hash_with = [](u64 k0, u64 k1, u64 v) {
    core::hash::SipHasher13 h = core::hash::SipHasher13::new_with_keys(k0, k1);
    core::hash::hash(v, h);
    return h.finish();
  };
  sync_test::run_threads(6, [&](int i) {
    Seen& s = seen[i];
    s.fresh_undrawn = !KEYS.drawn && KEYS.k0 == 0 && KEYS.k1 == 0;
    const RandomState a = RandomState::new_();
    s.drawn_after = KEYS.drawn;
    s.k0 = KEYS.k0 - 1;  // new_ counted k0 up after taking it
    s.k1 = KEYS.k1;
    s.library_uses_read_keys = a.hash_one(u64(7)) == hash_with(s.k0, s.k1, 7);
    KEYS.k0 = 1000 + u64(i);
    KEYS.k1 = 77;
    const RandomState b = RandomState::new_();
    s.library_uses_written_keys = b.hash_one(u64(7)) == hash_with(1000 + u64(i), 77, 7) && KEYS.k0 == 1001 + u64(i);
  });
  for (int i = 0; i < 6; ++i) {
    CHECK(seen[i].fresh_undrawn);
    CHECK(seen[i].drawn_after);
    CHECK(seen[i].library_uses_read_keys);
    CHECK(seen[i].library_uses_written_keys);
    for (int j = 0; j < i; ++j) CHECK(seen[i].k0 != seen[j].k0 || seen[i].k1 != seen[j].k1);
  }
  static_assert(sizeof(KEYS) == 24 && __builtin_offsetof(vesk::std::collections::hash::map::Keys, k1) == 16);
}
