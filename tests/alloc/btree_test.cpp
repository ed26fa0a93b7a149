// The ordered map: the split rule, the shapes that insertion and removal
// produce, a randomized model test against a sorted array with the tree's
// invariants checked after every removal, entries, ranges, and destruction
// that frees every node when a key or value destructor panics.
#include <stdio.h>

#include "btree_check.hpp"
#include "vesk/alloc/collections/btree/set.hpp"
#include "harness.hpp"
#include "vesk/std/panic.hpp"
#include "vesk/alloc/string.hpp"
#include "vesk/core/cpu.hpp"

using namespace vesk;
using alloc::BTreeMap;
using alloc::String;
using alloc::collections::btree::Introspect;
using core::str;
namespace btree = vesk::alloc::collections::btree;
namespace node = btree::node;
namespace vpanic = vesk::std::panic;

namespace {

// A xorshift generator: the same seed replays the same run. The seed must not be zero, because
// zero maps to itself and every draw would then be zero.
struct Rng {
  u64 s;
  u64 next() noexcept {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  // Gives 0 to n - 1; n must not be zero.
  u64 below(u64 n) noexcept { return next() % n; }
};

// The line comes in as an argument so that a failure names the place of the CHECK_TREE call and
// not this helper.
template <class K, class V>
void check_tree(const BTreeMap<K, V>& m, int line) {
  if (const char* e = Introspect::check(m)) vesk_test::fail(__FILE__, line, "tree invariant", e);
}
#define CHECK_TREE(m) check_tree(m, __LINE__)

// The keys of one node, for shape checks.
template <usize N>
bool node_is(const BTreeMap<u64, u64>& m, const usize (&path)[N], usize npath, ::std::initializer_list<u64> want) {
  // A node holds at most CAPACITY keys, so keys_at cannot write past this buffer. With npath 0 no
  // edge is followed and the root itself is read.
  u64 keys[node::CAPACITY];
  usize n = Introspect::keys_at(m, path, npath, keys);
  // Comparing the lengths first keeps the loop from reading entries of keys that were never
  // filled.
  if (n != want.size()) return false;
  usize i = 0;
  for (u64 w : want)
    if (keys[i++] != w) return false;
  return true;
}

// The order of the list matters, since it decides where nodes split and so the shape of the tree.
// Each value is 100 times its key, which the removal checks use: key 120 must give back 12000.
BTreeMap<u64, u64> with_keys(::std::initializer_list<u64> keys) {
  BTreeMap<u64, u64> m;
  for (u64 k : keys) m.insert(k, k * 100);
  return m;
}

}  // namespace

VESK_TEST(split_rule) {
  using node::LeftOrRight;
  struct Case {
    usize edge;
    node::SplitPoint want;
  };
  // Each row gives the insertion edge, the index of the pair that moves up, the half that takes
  // the new pair and its index there. For edge 9 the pair at 6 moves up, which leaves 6 pairs on
  // the left and 4 on the right; the new one lands at 9 - 7 = 2 on the right and makes that 5. In
  // every row both halves end with at least MIN_LEN pairs.
  static const Case cases[] = {
      {0, {4, LeftOrRight::Left, 0}},  {3, {4, LeftOrRight::Left, 3}},   {4, {4, LeftOrRight::Left, 4}},
      {5, {5, LeftOrRight::Left, 5}},  {6, {5, LeftOrRight::Right, 0}},  {7, {6, LeftOrRight::Right, 0}},
      {9, {6, LeftOrRight::Right, 2}}, {11, {6, LeftOrRight::Right, 4}},
  };
  for (const Case& c : cases) CHECK(node::splitpoint(c.edge) == c.want);
  static_assert(node::CAPACITY == 11 && node::MIN_LEN == 5);
}

VESK_TEST(node_layout) {
  struct Word3 {
    u64 a, b, c;
  };
  // Eleven keys and eleven values of 24 bytes take 528 bytes, and the links and counts bring the
  // leaf to 544. An internal node adds twelve 8-byte edges, 96 bytes, which makes 640.
  static_assert(sizeof(node::LeafNode<Word3, Word3>) == 544);
  static_assert(sizeof(node::InternalNode<Word3, Word3>) == 640);
  static_assert(alignof(node::LeafNode<Word3, Word3>) == 8);
  static_assert(sizeof(BTreeMap<u64, u64>) == 24);
}

VESK_TEST(insertion_shapes) {
  // An array cannot have length zero, so root holds a dummy entry; it is passed with npath 0 and
  // never read.
  const usize root[] = {0}, e0[] = {0}, e1[] = {1};
  BTreeMap<u64, u64> m;
  CHECK(!Introspect::has_root(m));  // an empty map owns no node
  m.insert(1, 1);
  CHECK(Introspect::has_root(m));
  CHECK_EQ(Introspect::height(m), usize(0));
  // Eleven keys fill the leaf to CAPACITY exactly, so the tree is still a single node and the next
  // insertion must split it.
  for (u64 k = 2; k <= 11; ++k) m.insert(k, k);
  CHECK_EQ(Introspect::height(m), usize(0));
  CHECK(node_is(m, root, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  m.insert(12, 12);  // edge 11: the middle pair is 7, the new key goes right at index 4
  CHECK_EQ(Introspect::height(m), usize(1));
  CHECK(node_is(m, root, 0, {7}));
  CHECK(node_is(m, e0, 1, {1, 2, 3, 4, 5, 6}));
  CHECK(node_is(m, e1, 1, {8, 9, 10, 11, 12}));
  CHECK_TREE(m);

  BTreeMap<u64, u64> z = with_keys({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  // The pair at index 4 moves up, so the left half keeps four pairs and reaches the minimum of
  // five only through the new key.
  z.insert(0, 0);  // edge 0: key 5 moves up
  CHECK(node_is(z, root, 0, {5}));
  CHECK(node_is(z, e0, 1, {0, 1, 2, 3, 4}));
  CHECK(node_is(z, e1, 1, {6, 7, 8, 9, 10, 11}));
  CHECK_TREE(z);
}

VESK_TEST(removal_merges_or_steals) {
  const usize root[] = {0}, e0[] = {0}, e1[] = {1};
  // Left sibling of 7: one pair moves over through the parent.
  BTreeMap<u64, u64> s = with_keys({10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 65});
  // The first twelve keys leave 70 in the root, 10 to 60 on the left and 80 to 120 on the right;
  // 65 then makes the left leaf seven long.
  CHECK(node_is(s, e0, 1, {10, 20, 30, 40, 50, 60, 65}));
  // The right leaf falls to 4 pairs. A merge would need 7 + 1 + 4 = 12 places, one more than a
  // node has, so 65 goes up to the root and 70 comes down.
  CHECK_EQ(s.remove(u64(120)).unwrap(), u64(12000));
  CHECK(node_is(s, root, 0, {65}));
  CHECK(node_is(s, e0, 1, {10, 20, 30, 40, 50, 60}));
  CHECK(node_is(s, e1, 1, {70, 80, 90, 100, 110}));
  CHECK_TREE(s);

  // Left siblings of 6 and of 5: merged with the separator; the root loses
  // its last pair, the merged leaf becomes the root and the height drops.
  BTreeMap<u64, u64> m6 = with_keys({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  // Here 6 + 1 + 4 = 11 pairs just fit into one node, so the two leaves and the separator 7 become
  // one leaf.
  m6.remove(u64(12));
  CHECK_EQ(Introspect::height(m6), usize(0));
  CHECK(node_is(m6, root, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  BTreeMap<u64, u64> m5 = with_keys({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  // This leaves the left leaf at five, the minimum, so nothing is rebalanced yet. Removing 12 then
  // merges 5 + 1 + 4 = 10 pairs.
  m5.remove(u64(1));
  m5.remove(u64(12));
  CHECK_EQ(Introspect::height(m5), usize(0));
  CHECK(node_is(m5, root, 0, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));

  // The leftmost child takes from its right sibling.
  BTreeMap<u64, u64> r = with_keys({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
  CHECK(node_is(r, e0, 1, {1, 2, 3, 4, 5, 6}));
  r.remove(u64(1));
  // A merge would need 4 + 1 + 8 = 13 places. Instead 7 comes down from the root and 8, the
  // smallest key on the right, goes up.
  r.remove(u64(2));  // 4 left, right sibling holds 8: steal one
  CHECK(node_is(r, root, 0, {8}));
  CHECK(node_is(r, e0, 1, {3, 4, 5, 6, 7}));
  CHECK(node_is(r, e1, 1, {9, 10, 11, 12, 13, 14, 15}));
  CHECK_TREE(r);

  // Removing an internal pair: its in-order predecessor takes its place,
  // and the leaf it came from takes one pair from its right sibling.
  CHECK_EQ(r.remove(u64(8)).unwrap(), u64(800));
  // Key 7 replaced 8 in the root, which left 3, 4, 5 and 6 in the leaf. With seven pairs on the
  // right a merge would need 12 places, so 7 came down again and 9 went up.
  CHECK(node_is(r, root, 0, {9}));
  CHECK(node_is(r, e0, 1, {3, 4, 5, 6, 7}));
  CHECK(node_is(r, e1, 1, {10, 11, 12, 13, 14, 15}));
  CHECK_TREE(r);
  // The last pair frees the root.
  BTreeMap<u64, u64> one = with_keys({5});
  one.remove(u64(5));
  CHECK(!Introspect::has_root(one));
}

namespace {
// A sorted array of keys with their values: the reference.
struct Model {
  // insert_at has no bounds check. A step adds at most one key and no run has more than 40000
  // steps, so the 65536 slots are enough.
  u64 keys[1 << 16];
  u64 vals[1 << 16];
  usize n = 0;
  // Binary search for the first index whose key is not less than k, or n when there is none. It
  // needs the keys sorted and free of duplicates, which insert_at keeps only if it is given the
  // index found here.
  usize lower(u64 k) const {
    usize lo = 0, hi = n;
    while (lo < hi) {
      usize mid = (lo + hi) / 2;
      if (keys[mid] < k)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  }
  // Sets *at on a miss too: it is then the place where k has to be inserted, and run_model uses it
  // that way.
  bool find(u64 k, usize* at) const {
    *at = lower(k);
    return *at < n && keys[*at] == k;
  }
  void insert_at(usize i, u64 k, u64 v) {
    // Source and target overlap, so this has to be memmove; 8 is the size of one u64.
    __builtin_memmove(keys + i + 1, keys + i, (n - i) * 8);
    __builtin_memmove(vals + i + 1, vals + i, (n - i) * 8);
    keys[i] = k, vals[i] = v, ++n;
  }
  // i must be below n, otherwise n - i - 1 wraps round to a huge length.
  void remove_at(usize i) {
    __builtin_memmove(keys + i, keys + i + 1, (n - i - 1) * 8);
    __builtin_memmove(vals + i, vals + i + 1, (n - i - 1) * 8);
    --n;
  }
};
// One instance of 1 MiB, kept out of the stack and shared by the runs. run_model resets only n,
// since entries at or beyond n are not read.
Model model;

// Applies one random operation per step to both the map and the model and compares what they
// return. key_space must not be zero, as it is the divisor for the draws. The order of the draws
// is part of the test: an added or removed draw changes everything that follows it for a given
// seed.
void run_model(u64 seed, u64 key_space, int steps, usize target) {
  Rng rng{seed};
  model.n = 0;
  BTreeMap<u64, u64> m;
  for (int step = 0; step < steps; ++step) {
    u64 k = rng.below(key_space), v = rng.next();
    // Below the target, ops 0 to 59 insert and 60 to 79 remove; at or above it, 0 to 39 insert and
    // 40 to 79 remove. The ranges from 80 on are the same in both cases.
    u64 op = rng.below(100);
    // Keep the size near the target: inserts win below it, removals above.
    bool grow = model.n < target ? op < 60 : op < 40;
    usize at;
    // Looked up before the map is touched: present predicts the map's answer, and at serves as the
    // index for an update, an insertion or a removal in the model.
    bool present = model.find(k, &at);
    if (grow) {
      auto old = m.insert(k, v);
      CHECK_EQ(old.is_some(), present);
      if (present) {
        CHECK_EQ(old.unwrap_unchecked(), model.vals[at]);
        model.vals[at] = v;
      } else {
        model.insert_at(at, k, v);
      }
    } else if (op < 80) {
      auto got = m.remove(k);
      CHECK_EQ(got.is_some(), present);
      if (present) {
        CHECK_EQ(got.unwrap_unchecked(), model.vals[at]);
        model.remove_at(at);
      }
      CHECK_TREE(m);
    } else if (op < 86) {
      const u64* g = m.get(k);
      CHECK_EQ(g != nullptr, present);
      if (present) CHECK_EQ(*g, model.vals[at]);
    } else if (op < 90) {
      // A range with random bound kinds, walked from both ends at once.
      u64 a = rng.below(key_space), b = rng.below(key_space);
      // A start above the end, or equal bounds that are both excluded, would make range panic, so
      // the two adjustments here turn such draws into valid ones.
      if (a > b) ::std::swap(a, b);
      bool inc_a = rng.below(2), inc_b = rng.below(2);
      if (a == b && !inc_a && !inc_b) inc_a = true;
      btree::Bound<u64> lo = inc_a ? btree::included(a) : btree::excluded(a);
      btree::Bound<u64> hi = inc_b ? btree::included(b) : btree::excluded(b);
      if (rng.below(8) == 0) lo = btree::unbounded;
      if (rng.below(8) == 0) hi = btree::unbounded;
      // An excluded start a begins at the first key not below a + 1, an included end b stops
      // before the first key not below b + 1. For the keys 3, 5, 8 the range from excluded 3 to
      // included 5 gives first = 1 and last = 2, so just the key 5.
      usize first = lo.kind == btree::Bound<u64>::Kind::Unbounded ? 0 : model.lower(a + !inc_a);
      usize last = hi.kind == btree::Bound<u64>::Kind::Unbounded ? model.n : model.lower(b + inc_b);
      if (last < first) last = first;
      auto it = m.range(lo, hi);
      usize i = first, j = last;
      while (i < j) {
        bool front = rng.below(2);
        auto kv = front ? it.next() : it.next_back();
        CHECK(kv.is_some());
        if (kv.is_none()) break;
        usize idx = front ? i++ : --j;
        CHECK_EQ(kv.unwrap_unchecked().first, model.keys[idx]);
        CHECK_EQ(kv.unwrap_unchecked().second, model.vals[idx]);
      }
      // Once the two ends have met, neither may yield a pair that the other has already given out.
      CHECK(it.next().is_none());
      CHECK(it.next_back().is_none());
    } else if (op < 92) {
      auto e = m.entry(k);
      CHECK_EQ(e.is_occupied(), present);
      // and_modify acts only on an occupied entry and or_insert stores v only in a vacant one, so
      // just one of them changes the map. The returned reference must point at the value now in
      // the tree.
      u64& slot = ::std::move(e).and_modify([](u64& x) { x ^= 1; }).or_insert(v);
      if (present) {
        model.vals[at] ^= 1;
      } else {
        model.insert_at(at, k, v);
      }
      CHECK_EQ(slot, model.vals[model.lower(k)]);
    } else if (op < 94 && model.n) {
      // The branch requires a nonempty model, so the unwrap below and the index n - 1 are both
      // valid.
      bool first = rng.below(2);
      auto p = first ? m.pop_first() : m.pop_last();
      usize idx = first ? 0 : model.n - 1;
      CHECK_EQ(p.unwrap().first, model.keys[idx]);
      model.remove_at(idx);
      CHECK_TREE(m);
    } else if (op < 95 && rng.below(20) == 0) {
      u64 mod = 2 + rng.below(5);
      m.retain([&](const u64& key, u64&) { return key % mod != 0; });
      usize w = 0;
      // Compacts the model in place; w never passes i, so no entry is overwritten before it has
      // been read.
      for (usize i = 0; i < model.n; ++i)
        if (model.keys[i] % mod != 0) model.keys[w] = model.keys[i], model.vals[w] = model.vals[i], ++w;
      model.n = w;
      CHECK_TREE(m);
    } else if (op < 95 && rng.below(8) == 1) {
      // Split at a random key and join the halves again.
      u64 at_key = rng.below(key_space);
      BTreeMap<u64, u64> upper = m.split_off(at_key);
      // Keys below at_key stay in m, while at_key itself and all above it go to upper. The cut is
      // therefore the index of the first key not below it.
      usize cut = model.lower(at_key);
      CHECK_EQ(m.len(), cut);
      CHECK_EQ(upper.len(), model.n - cut);
      CHECK_TREE(m);
      CHECK_TREE(upper);
      // Joins in either direction, higher keys into the lower map or lower keys into the higher
      // one. Both ways restore the full contents, so the model needs no change.
      if (rng.below(2)) {
        m.append(upper);
      } else {
        upper.append(m);
        m = ::std::move(upper);
      }
      CHECK_TREE(m);
    } else if (op < 96 && rng.below(10) == 0) {
      usize i = 0;
      for (auto [key, val] : m) {
        CHECK_EQ(key, model.keys[i]);
        CHECK_EQ(val, model.vals[i]);
        ++i;
      }
      CHECK_EQ(i, model.n);
      i = 0;
      for (const u64& key : m.keys()) CHECK_EQ(key, model.keys[i++]);
      i = 0;
      for (u64& val : m.values_mut()) CHECK_EQ(val, model.vals[i++]);
      auto it = m.iter();
      // The test comes before the decrement takes effect, so the unsigned j runs from n - 1 down
      // to 0 and an empty model skips the loop.
      for (usize j = model.n; j-- > 0;) CHECK_EQ(it.next_back().unwrap().first, model.keys[j]);
      CHECK(it.next_back().is_none());
    }
    CHECK_EQ(m.len(), model.n);
  }
  CHECK_TREE(m);
  // Consume what is left from both ends.
  auto it = ::std::move(m).into_iter();
  // Reads m after the move on purpose: into_iter has to leave the source empty but usable.
  CHECK(m.is_empty());
  usize i = 0, j = model.n;
  while (i < j) {
    if (rng.below(2))
      CHECK_EQ(it.next().unwrap().first, model.keys[i++]);
    else
      CHECK_EQ(it.next_back().unwrap().first, model.keys[--j]);
  }
  CHECK(it.next().is_none());
}
}  // namespace

// With 64 possible keys and about 40 present, most lookups hit, so replacing and removing existing
// pairs is well covered.
VESK_TEST(model_small_key_set) { run_model(0x243F6A8885A308D3ull, 64, 40000, 40); }
// Keys are sparse here, so random lookups mostly miss and the map grows into a deeper tree.
VESK_TEST(model_large_key_set) { run_model(0x13198A2E03707344ull, 1000000, 40000, 2000); }
VESK_TEST(model_growing_and_draining) {
  // The second run has target 0. An unsigned size is never below that, so inserts and removals get
  // 40 of 100 draws each throughout.
  run_model(0xA4093822299F31D0ull, 4096, 20000, 3000);
  run_model(0x082EFA98EC4E6C89ull, 100, 20000, 0);
}

// The vector node search (integer and pointer keys of 4 or 8 bytes, taken
// when the CPU has AVX2) against a plain count of the keys below the probe,
// and against the linear walk: every length 0 to 11, keys drawn from each
// type's extremes, sign boundaries and random values, stale junk in the slots
// past the length, and as probes every key, its neighbours and every value
// of the table. On a CPU without AVX2 the vector search is never taken and
// this part has nothing to compare; the map-level half below runs anyway.
template <class K>
struct KeyBits {
  // A key from 64 random-or-chosen bits, and its bits back (for pointers
  // the address, so that the reference orders keys as the tree does).
  static K from(u64 b) noexcept {
    if constexpr (::std::is_pointer_v<K>)
      return reinterpret_cast<K>(static_cast<uintptr_t>(b));
    else
      return static_cast<K>(b);
  }
  static u64 bits(K k) noexcept {
    if constexpr (::std::is_pointer_v<K>)
      return u64(reinterpret_cast<uintptr_t>(k));
    else
      return u64(k);
  }
  static bool less(K a, K b) noexcept {
    if constexpr (::std::is_pointer_v<K>)
      return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b);
    else
      return a < b;
  }
};

template <class K>
usize key_table(K* out, Rng& rng) {
  using U = ::std::make_unsigned_t<::std::conditional_t<::std::is_pointer_v<K>, uintptr_t, K>>;
  const u64 top = u64(U(1) << (sizeof(U) * 8 - 1));
  const u64 chosen[] = {0, 1, 2, 3, top - 2, top - 1, top, top + 1, top + 2, u64(U(-1)), u64(U(-2)), u64(U(-3)),
                        0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFF, u64(1) << 32, 0x100000001};
  usize n = 0;
  for (u64 b : chosen) out[n++] = KeyBits<K>::from(b);
  while (n < 40) out[n++] = KeyBits<K>::from(rng.next());
  return n;
}

// Only a function compiled for AVX2 may contain the vector search.
template <class K>
__attribute__((target("avx2"), noinline)) auto avx2_search(const node::LeafNode<K, u64>* n, K q) {
  return btree::detail::Tree<K, u64>::search_node_avx2(n, q);
}

template <class K>
void vector_search_matches(const char* type, u64 seed) {
  using T = btree::detail::Tree<K, u64>;
  using Ops = node::Ops<K, u64>;
  static_assert(node::vector_keys<K>);
  if (!core::cpu::have_avx2()) return;
  Rng rng{seed};
  K table[40];
  usize nt = key_table(table, rng);
  auto* n = Ops::try_new_leaf();
  CHECK(n != nullptr);
  for (int trial = 0; trial < 3000; ++trial) {
    // len distinct keys from the table, in increasing order.
    usize len = trial % (node::CAPACITY + 1);
    K keys[node::CAPACITY];
    usize have = 0;
    while (have < len) {
      K k = table[rng.below(nt)];
      if (rng.below(3) == 0) k = KeyBits<K>::from(rng.next());
      bool dup = false;
      for (usize i = 0; i < have; ++i) dup |= !KeyBits<K>::less(keys[i], k) && !KeyBits<K>::less(k, keys[i]);
      if (!dup) keys[have++] = k;
    }
    for (usize i = 1; i < len; ++i)
      for (usize j = i; j > 0 && KeyBits<K>::less(keys[j], keys[j - 1]); --j) ::std::swap(keys[j], keys[j - 1]);
    for (usize i = 0; i < len; ++i) n->keys[i] = keys[i];
    // Junk past the length: stale keys, below and above anything.
    for (usize i = len; i < node::CAPACITY; ++i) n->keys[i] = table[rng.below(nt)];
    n->len = u16(len);

    K probes[40 + 3 * node::CAPACITY];
    usize np = 0;
    for (usize i = 0; i < nt; ++i) probes[np++] = table[i];
    for (usize i = 0; i < len; ++i) {
      u64 b = KeyBits<K>::bits(keys[i]);
      probes[np++] = keys[i];
      probes[np++] = KeyBits<K>::from(b - 1);
      probes[np++] = KeyBits<K>::from(b + 1);
    }
    for (usize p = 0; p < np; ++p) {
      K q = probes[p];
      usize below = 0;
      bool equal = false;
      for (usize i = 0; i < len; ++i) {
        below += KeyBits<K>::less(keys[i], q);
        equal |= !KeyBits<K>::less(keys[i], q) && !KeyBits<K>::less(q, keys[i]);
      }
      auto v = avx2_search<K>(n, q);
      auto l = T::search_node(n, q);
      if (v.idx != below || v.found != equal || l.idx != v.idx || l.found != v.found) {
        // One report per key type is enough to see the fault.
        fprintf(stderr, "vector search, %s keys: length %zu, probe %zu of trial %d\n", type, len, p, trial);
        CHECK_EQ(v.idx, below);
        CHECK_EQ(v.found, equal);
        CHECK_EQ(l.idx, v.idx);
        CHECK_EQ(l.found, v.found);
        Ops::free_node(n, 0);
        return;
      }
    }
  }
  Ops::free_node(n, 0);
}

// The same key types through the map: extremes and random keys inserted in
// random order, every one found with its value, its absent neighbours not
// found, in order when iterated, then removed in another order.
template <class K>
void vector_keys_through_the_map(u64 seed) {
  Rng rng{seed};
  K table[40];
  usize nt = key_table(table, rng);
  constexpr usize N = 3000;
  static K keys[N + 40];
  usize n = 0;
  for (usize i = 0; i < nt; ++i) keys[n++] = table[i];
  while (n < N) keys[n++] = KeyBits<K>::from(rng.below(4) == 0 ? rng.below(5000) : rng.next());
  BTreeMap<K, u64> m;
  for (usize i = n; i > 1; --i) ::std::swap(keys[i - 1], keys[rng.below(i)]);
  usize distinct = 0;
  for (usize i = 0; i < n; ++i) {
    auto old = m.insert(keys[i], KeyBits<K>::bits(keys[i]));
    distinct += old.is_none();
  }
  CHECK_EQ(m.len(), distinct);
  CHECK_TREE(m);
  const K* last = nullptr;
  for (auto [k, v] : m) {
    if (last) CHECK(KeyBits<K>::less(*last, k));
    last = &k;
  }
  for (usize i = 0; i < n; ++i) {
    K k = keys[i];
    u64 b = KeyBits<K>::bits(k);
    const u64* g = m.get(k);
    CHECK(g != nullptr && *g == b);
    for (K nb : {KeyBits<K>::from(b - 1), KeyBits<K>::from(b + 1)}) {
      bool present = false;
      for (usize j = 0; j < n && !present; ++j) present = !KeyBits<K>::less(keys[j], nb) && !KeyBits<K>::less(nb, keys[j]);
      CHECK_EQ(m.get(nb) != nullptr, present);
    }
  }
  for (usize i = n; i > 1; --i) ::std::swap(keys[i - 1], keys[rng.below(i)]);
  usize removed = 0;
  for (usize i = 0; i < n; ++i) removed += m.remove(keys[i]).is_some();
  CHECK_EQ(removed, distinct);
  CHECK(m.is_empty());
}

// The vector slot moves (8-byte keys and values that move by their bytes,
// taken when the CPU has AVX2) against a plain array shift: opening slot idx
// of a node with len pairs (len < 11) and closing slot idx (len >= 1), every
// idx, in a leaf and in an internal node, with the other fields and the
// child pointers watched for stray writes. Without AVX2 there is nothing to
// compare.
template <class V>
__attribute__((target("avx2"), noinline)) void avx2_move(node::LeafNode<u64, V>* n, usize idx, bool open) {
  if (open)
    node::Ops<u64, V>::open_slot_avx2(n, idx);
  else
    node::Ops<u64, V>::close_slot_avx2(n, idx);
}

template <class V>
void vector_moves_match(const char* type) {
  using Ops = node::Ops<u64, V>;
  static_assert(node::vector_moves<u64, V>);
  if (!core::cpu::have_avx2()) return;
  auto* in = Ops::try_new_internal();
  CHECK(in != nullptr);
  node::LeafNode<u64, V>* n = &in->data;
  for (int open = 0; open < 2; ++open) {
    for (usize len = open ? 0 : 1; len <= (open ? node::CAPACITY - 1 : node::CAPACITY); ++len) {
      for (usize idx = 0; idx < (open ? len + 1 : len); ++idx) {
        u64 keys[node::CAPACITY];
        u64 vals[node::CAPACITY];
        n->parent = reinterpret_cast<node::InternalNode<u64, V>*>(uintptr_t(0x1111111111111111));
        n->parent_idx = 0x2222;
        n->len = u16(len);
        for (usize i = 0; i < node::CAPACITY; ++i) {
          keys[i] = 0xA000 + i;
          vals[i] = 0xB000 + i;
          n->keys[i] = keys[i];
          __builtin_memcpy(static_cast<void*>(n->vals + i), &vals[i], 8);
        }
        for (usize i = 0; i <= node::CAPACITY; ++i)
          in->edges[i] = reinterpret_cast<node::LeafNode<u64, V>*>(uintptr_t(0xC000 + i));
        if (open) {
          __builtin_memmove(keys + idx + 1, keys + idx, (len - idx) * 8);
          __builtin_memmove(vals + idx + 1, vals + idx, (len - idx) * 8);
        } else {
          __builtin_memmove(keys + idx, keys + idx + 1, (len - idx - 1) * 8);
          __builtin_memmove(vals + idx, vals + idx + 1, (len - idx - 1) * 8);
        }
        avx2_move<V>(n, idx, open);
        // The live slots after the move (the opened one is the caller's to fill).
        usize live = open ? len + 1 : len - 1;
        bool ok = uintptr_t(n->parent) == uintptr_t(0x1111111111111111) && n->parent_idx == 0x2222 && n->len == len;
        for (usize i = 0; i < live; ++i) {
          if (open && i == idx) continue;
          u64 v;
          __builtin_memcpy(&v, static_cast<const void*>(n->vals + i), 8);
          ok &= n->keys[i] == keys[i] && v == vals[i];
        }
        for (usize i = 0; i <= node::CAPACITY; ++i) ok &= uintptr_t(in->edges[i]) == 0xC000 + i;
        if (!ok) {
          fprintf(stderr, "vector %s of slot %zu in %zu pairs (%s values) differs\n", open ? "open" : "close", idx, len, type);
          CHECK(ok);
          Ops::free_node(n, 1);
          return;
        }
      }
    }
  }
  Ops::free_node(n, 1);
}

VESK_TEST(vector_slot_moves_match_a_plain_shift) {
  vector_moves_match<u64>("u64");
  vector_moves_match<double>("double");
  vector_moves_match<const char*>("pointer");
}

VESK_TEST(vector_node_search_matches_the_linear_walk) {
  vector_search_matches<u64>("u64", 1);
  vector_search_matches<i64>("i64", 2);
  vector_search_matches<u32>("u32", 3);
  vector_search_matches<i32>("i32", 4);
  vector_search_matches<long long>("long long", 5);
  vector_search_matches<unsigned long long>("unsigned long long", 6);
  vector_search_matches<char32_t>("char32_t", 7);
  vector_search_matches<wchar_t>("wchar_t", 8);
  vector_search_matches<const int*>("const int*", 9);
}

VESK_TEST(vector_key_types_through_the_map) {
  vector_keys_through_the_map<u64>(11);
  vector_keys_through_the_map<i64>(12);
  vector_keys_through_the_map<u32>(13);
  vector_keys_through_the_map<i32>(14);
  vector_keys_through_the_map<const int*>(15);
}

VESK_TEST(string_keys_and_text_lookup) {
  BTreeMap<String, int> m;
  const str words[] = {"pear", "apple", "fig", "apples", "", "banana", "app"};
  // The words include the empty string and the chain app, apple, apples, so the order depends on a
  // prefix sorting before its extensions.
  for (int i = 0; i < 7; ++i) CHECK(m.insert(String::from(words[i]), i).is_none());
  CHECK_EQ(*m.get(str("fig")), 2);
  CHECK(m.get(str("figs")) == nullptr);
  CHECK(m.insert(String::from("fig"), 20).is_some());
  const str order[] = {"", "app", "apple", "apples", "banana", "fig", "pear"};
  usize i = 0;
  for (auto [k, v] : m) CHECK_EQ(k.as_str(), order[i++]);
  CHECK_EQ(m.remove(str("apple")).unwrap(), 1);
  // The excluded end "b" cuts off "banana", which sorts after it as a longer string with the same
  // first letter.
  auto r = m.range(btree::included(str("app")), btree::excluded(str("b")));
  CHECK_EQ(r.next().unwrap().first.as_str(), str("app"));
  CHECK_EQ(r.next().unwrap().first.as_str(), str("apples"));
  CHECK(r.next().is_none());
  CHECK_TREE(m);

  // Many owned keys through splits and merges; valgrind sees every block freed.
  BTreeMap<String, String> big;
  // 3001 is prime and does not divide 7919, so the 3000 remainders are all distinct. The digits
  // are written lowest first, which scatters the insertion order, and k = 0 gives just "key-".
  for (u64 k = 0; k < 3000; ++k) {
    String key = String::from("key-");
    for (u64 x = k * 7919 % 3001; x; x /= 10) key.push(char32_t('0' + x % 10));
    big.entry(::std::move(key)).or_insert_with([] { return String::from("value"); });
  }
  // The keys must be rebuilt with the same formula, or the removals would miss. Every second one
  // goes, which leaves 1500.
  for (u64 k = 0; k < 3000; k += 2) {
    String key = String::from("key-");
    for (u64 x = k * 7919 % 3001; x; x /= 10) key.push(char32_t('0' + x % 10));
    CHECK(big.remove(key.as_str()).is_some());
  }
  CHECK_EQ(big.len(), usize(1500));
  CHECK_TREE(big);
}

VESK_TEST(entries) {
  BTreeMap<u64, u64> m;
  CHECK_EQ(::std::move(m.entry(5)).or_insert(50), u64(50));  // into an empty map
  CHECK_EQ(::std::move(m.entry(5)).or_insert(99), u64(50));
  ::std::move(m.entry(5)).or_default() += 1;
  CHECK_EQ(*m.get(u64(5)), u64(51));
  CHECK_EQ(::std::move(m.entry(6)).or_default(), u64(0));
  {
    auto e = m.entry(5);
    CHECK(e.is_occupied());
    // Overwriting through the entry returns the old value, 51, and the entry stays usable for the
    // removal that follows.
    CHECK_EQ(e.as_occupied()->insert(7), u64(51));
    CHECK_EQ(::std::move(*e.as_occupied()).remove(), u64(7));
  }
  CHECK(!m.contains_key(u64(5)));
  {
    auto e = m.entry(9);
    CHECK(e.is_vacant());
    CHECK_EQ(e.key(), u64(9));
    // Taking the key back out of a vacant entry inserts nothing, so only key 6 is left in the map
    // afterwards.
    CHECK_EQ(::std::move(*e.as_vacant()).into_key(), u64(9));
  }
  CHECK_EQ(m.len(), usize(1));
  // 37 and 200 share no factor, so k * 37 % 200 visits each of 0 to 199 once. Key 6 is already
  // present with value 0, so the closure does not run for it and the value does not become 12.
  for (u64 k = 0; k < 200; ++k)
    ::std::move(m.entry(k * 37 % 200)).or_insert_with_key([](const u64& key) { return key * 2; });
  CHECK_EQ(m.len(), usize(200));
  CHECK_EQ(*m.get(u64(6)), u64(0));
  CHECK_EQ(*m.get(u64(199)), u64(398));
  CHECK_TREE(m);
  CHECK_EQ(vesk_test::to_text<core::fmt::Debug>(with_keys({3, 1, 2})), str("{1: 100, 2: 200, 3: 300}"));
  BTreeMap<u64, u64> c = m.clone();
  CHECK(c == m);
  c.insert(1000, 1);
  CHECK(!(c == m));
  CHECK_EQ(m.first_key_value().unwrap().first, u64(0));
  CHECK_EQ(m.last_key_value().unwrap().first, u64(199));
}

VESK_TEST(range_bounds_are_checked) {
  CHECK_EQ(vesk_test::panic_message([] {
             BTreeMap<u64, u64> m = with_keys({1, 2, 3});
             u64 a = 3, b = 2;
             (void)m.range(btree::included(a), btree::included(b));
           }),
           str("range start is greater than range end in BTreeMap"));
  CHECK_EQ(vesk_test::panic_message([] {
             // The map is empty here, so the bounds must be checked even when there is no tree to
             // search.
             BTreeMap<u64, u64> m;
             u64 a = 2;
             (void)m.range(btree::excluded(a), btree::excluded(a));
           }),
           str("range start and end are equal and excluded in BTreeMap"));
  BTreeMap<u64, u64> m = with_keys({1, 2, 3});
  u64 two = 2;
  // Equal bounds with only one side excluded are valid and simply describe an empty range.
  CHECK(m.range(btree::included(two), btree::excluded(two)).next().is_none());
  CHECK(m.range(btree::excluded(two), btree::included(two)).next().is_none());
  CHECK_EQ(m.range(btree::included(two), btree::included(two)).next().unwrap().first, u64(2));
}

namespace {
// Counts destructor runs per identity; one chosen identity panics.
int key_drops[4096], val_drops[4096];
// Live identities start at 0, so -1 means that nothing is set to panic.
int key_bomb = -1, val_bomb = -1;
// The counters and the bomb are template arguments, so keys and values are separate types with
// separate tallies.
template <int* Drops, int* Bomb>
struct Counted {
  int id;
  explicit Counted(int i) noexcept : id(i) {}
  // The source gets -1, which its destructor ignores. An identity is therefore counted once
  // however often the tree moves the pair between nodes.
  Counted(Counted&& o) noexcept : id(o.id) { o.id = -1; }
  // The old id is overwritten without being counted, so assigning over a live element would show
  // up as a missing drop.
  Counted& operator=(Counted&& o) noexcept {
    id = o.id;
    o.id = -1;
    return *this;
  }
  // A destructor is noexcept by default, and a panic leaving it would then end the process;
  // noexcept(false) lets it unwind. The count comes before the panic, so the element that panics
  // is counted as well.
  ~Counted() noexcept(false) {
    if (id < 0) return;
    ++Drops[id];
    if (id == *Bomb) core::panicking::panic("drop bomb");
  }
  friend int operator<=>(const Counted& a, const Counted& b) noexcept { return a.id - b.id; }
  friend bool operator==(const Counted& a, const Counted& b) noexcept { return a.id == b.id; }
};
using CKey = Counted<key_drops, &key_bomb>;
using CVal = Counted<val_drops, &val_bomb>;

void reset_counts() {
  for (int i = 0; i < 4096; ++i) key_drops[i] = val_drops[i] = 0;
  key_bomb = val_bomb = -1;
}
bool each_dropped_once(int n) {
  for (int i = 0; i < n; ++i)
    if (key_drops[i] != 1 || val_drops[i] != 1) return false;
  return true;
}
}  // namespace

VESK_TEST(destruction_survives_a_panicking_destructor) {
  const int n = 1000;
  struct Case {
    int key_bomb, val_bomb;
  };
  // In a key (the value of the same pair is still destroyed) or in a value;
  // the first pair, one in the middle, the last.
  static const Case cases[] = {{517, -1}, {-1, 517}, {0, -1}, {-1, 999}, {-1, 0}};
  for (const Case& c : cases) {
    reset_counts();
    auto r = vpanic::catch_unwind([&] {
      BTreeMap<CKey, CVal> m;
      // 389 and 1000 share no factor, so each identity from 0 to 999 is inserted once, in
      // scattered order.
      for (int i = 0; i < n; ++i) m.insert(CKey(i * 389 % n), CVal(i * 389 % n));
      // The bombs are set once the map is full. It goes out of scope at the end of the lambda, so
      // the panic comes from the destruction of the tree.
      key_bomb = c.key_bomb;
      val_bomb = c.val_bomb;
    });
    CHECK(r.is_err());
    CHECK(each_dropped_once(n));
  }
  reset_counts();
}

VESK_TEST(consuming_iteration_survives_a_panicking_destructor) {
  const int n = 300;
  reset_counts();
  auto r = vpanic::catch_unwind([&] {
    BTreeMap<CKey, CVal> m;
    for (int i = n; i-- > 0;) m.insert(CKey(i), CVal(i));
    val_bomb = 150;
    auto it = ::std::move(m).into_iter();
    for (int i = 0; i < 100; ++i) {
      auto p = it.next();  // pairs handed out are dropped here, one by one
    }
    // By now 0 to 99 have been dropped, and 299 goes with b. Identity 150 is still inside the
    // iterator, so it panics while the iterator destroys its remaining pairs.
    auto b = it.next_back();
  });
  CHECK(r.is_err());
  CHECK(each_dropped_once(n));

  // clear() goes on after a panic too, and leaves the map empty.
  reset_counts();
  BTreeMap<CKey, CVal> m;
  for (int i = 0; i < 50; ++i) m.insert(CKey(i), CVal(i));
  key_bomb = 7;
  auto r2 = vpanic::catch_unwind([&] { m.clear(); });
  CHECK(r2.is_err());
  CHECK(m.is_empty());
  CHECK(each_dropped_once(50));
  reset_counts();
}

VESK_TEST(sets) {
  alloc::BTreeSet<u64> s;
  // The repeated 1 and 5 are not added again, which leaves five elements.
  for (u64 k : {5, 1, 9, 3, 7, 1, 5}) s.insert(k);
  CHECK_EQ(s.len(), usize(5));
  CHECK(s.contains(u64(7)));
  CHECK(!s.insert(9));
  CHECK(s.remove(u64(3)));
  CHECK(!s.remove(u64(3)));
  u64 want[] = {1, 5, 7, 9};
  usize i = 0;
  for (const u64& v : s) CHECK_EQ(v, want[i++]);
  CHECK_EQ(i, usize(4));
  CHECK_EQ(*s.first(), u64(1));
  CHECK_EQ(*s.last(), u64(9));
  CHECK_EQ(vesk_test::to_text<core::fmt::Debug>(s), str("{1, 5, 7, 9}"));
  // 6 is not in the set: 1 and 5 stay, while 7 and 9 move to hi.
  alloc::BTreeSet<u64> hi = s.split_off(u64(6));
  CHECK_EQ(s.len(), usize(2));
  CHECK_EQ(hi.len(), usize(2));
  s.append(hi);
  CHECK_EQ(s.len(), usize(4));
  CHECK_EQ(s.pop_first().unwrap(), u64(1));
  s.retain([](const u64& v) { return v != 7; });
  CHECK_EQ(s.len(), usize(2));
  alloc::BTreeSet<String> words;
  words.insert(String::from("b"));
  words.insert(String::from("a"));
  CHECK(words.contains(str("a")));
  CHECK_EQ(words.first()->as_str(), str("a"));
}
