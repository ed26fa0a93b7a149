// The hash set: the set operations and relations on random sets against a
// sorted model, the value-returning forms (take, get, replace), lookups by
// str, and the Debug form.
#include "harness.hpp"
#include "vesk/alloc/collections/btree/set.hpp"
#include "vesk/alloc/string.hpp"
#include "vesk/std/collections/hash/set.hpp"

using namespace vesk;
using alloc::BTreeSet;
using alloc::String;
using core::str;
using vesk::std::collections::HashSet;
namespace fmt = vesk::core::fmt;

namespace {

struct Rng {
  u64 s;
  u64 next() noexcept {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  u64 below(u64 n) noexcept { return next() % n; }
};

// What a set operation yields, as a sorted set; false when a value comes
// twice.
template <class Op>
bool collect(Op op, BTreeSet<u64>& out) {
  for (const u64& v : op)
    if (!out.insert(v)) return false;
  return true;
}

// Equal by key alone: tells which of two equal values a set kept.
struct Tagged {
  u64 key;
  int tag;
  template <class H>
  void hash(H& h) const {
    h.write_u64(key);
  }
  friend bool operator==(const Tagged& a, const Tagged& b) noexcept { return a.key == b.key; }
};

}  // namespace

VESK_TEST(operations_against_a_sorted_model) {
  Rng rng{0xC0FFEE};
  for (int round = 0; round < 300; ++round) {
    // Sizes from empty to a few hundred, over ranges that make overlaps
    // anything from none to total.
    const u64 range = 1 + rng.below(400);
    const usize na = usize(rng.below(round % 10 == 0 ? 3 : 300)), nb = usize(rng.below(300));
    HashSet<u64> a, b;
    BTreeSet<u64> ma, mb;
    for (usize i = 0; i < na; ++i) {
      const u64 v = rng.below(range);
      CHECK_EQ(a.insert(v), ma.insert(v));
    }
    for (usize i = 0; i < nb; ++i) {
      const u64 v = rng.below(range) + (round % 7 == 0 ? range : 0);  // now and then disjoint
      CHECK_EQ(b.insert(v), mb.insert(v));
    }
    CHECK_EQ(a.len(), ma.len());
    BTreeSet<u64> want_union, want_inter, want_diff, want_sym;
    for (const u64& v : ma) {
      want_union.insert(v);
      if (mb.contains(v))
        want_inter.insert(v);
      else
        want_diff.insert(v), want_sym.insert(v);
    }
    for (const u64& v : mb) {
      want_union.insert(v);
      if (!ma.contains(v)) want_sym.insert(v);
    }
    BTreeSet<u64> got_union, got_inter, got_diff, got_sym;
    CHECK(collect(a.union_(b), got_union));
    CHECK(collect(a.intersection(b), got_inter));
    CHECK(collect(a.difference(b), got_diff));
    CHECK(collect(a.symmetric_difference(b), got_sym));
    CHECK(got_union == want_union);
    CHECK(got_inter == want_inter);
    CHECK(got_diff == want_diff);
    CHECK(got_sym == want_sym);
    // The relations, from the model's counts.
    CHECK_EQ(a.is_subset(b), want_inter.len() == ma.len());
    CHECK_EQ(a.is_superset(b), want_inter.len() == mb.len());
    CHECK_EQ(a.is_disjoint(b), want_inter.is_empty());
    CHECK_EQ(a == b, ma == mb);
    HashSet<u64> c = a.clone();
    CHECK(c == a);
    CHECK(c.is_subset(a) && c.is_superset(a));
  }
}

VESK_TEST(values_by_value_and_by_str) {
  HashSet<String> s;
  CHECK(s.insert(String::from("apple")));
  CHECK(!s.insert(String::from("apple")));
  CHECK(s.insert(String::from("pear")));
  CHECK(s.contains(str("apple")));
  CHECK(!s.contains(str("plum")));
  CHECK_EQ(*s.get(str("pear")), str("pear"));
  CHECK(s.get(str("plum")) == nullptr);
  CHECK_EQ(s.take(str("pear")).unwrap(), str("pear"));
  CHECK(s.take(str("pear")).is_none());
  CHECK(s.remove(str("apple")));
  CHECK(!s.remove(str("apple")));
  CHECK(s.is_empty());

  // replace swaps in an equal value and hands back the old one; insert
  // keeps the old one.
  HashSet<Tagged> t;
  CHECK(t.replace(Tagged{1, 10}).is_none());
  CHECK(!t.insert(Tagged{1, 20}));
  CHECK_EQ(t.get(Tagged{1, 0})->tag, 10);
  CHECK_EQ(t.replace(Tagged{1, 30}).unwrap().tag, 10);
  CHECK_EQ(t.get(Tagged{1, 0})->tag, 30);
  CHECK_EQ(t.len(), usize(1));

  HashSet<u64> n;
  n.extend({1, 2, 3, 2});
  CHECK_EQ(n.len(), usize(3));
  n.retain([](const u64& v) { return v != 2; });
  CHECK(!n.contains(u64(2)));
  u64 sum = 0;
  for (u64 v : n.drain()) sum += v;
  CHECK_EQ(sum, u64(4));
  CHECK(n.is_empty());
  n.extend({5, 6});
  sum = 0;
  for (u64 v : ::std::move(n).into_iter()) sum += v;
  CHECK_EQ(sum, u64(11));
}

VESK_TEST(debug_form) {
  HashSet<u64> s;
  CHECK_EQ(vesk_test::to_text<fmt::Debug>(s), str("{}"));
  s.insert(1);
  CHECK_EQ(vesk_test::to_text<fmt::Debug>(s), str("{1}"));
  s.insert(2);
  const vesk_test::Text two = vesk_test::to_text<fmt::Debug>(s);
  CHECK(two == str("{1, 2}") || two == str("{2, 1}"));  // either order
  HashSet<String> t;
  t.insert(String::from("a"));
  CHECK_EQ(vesk_test::to_text<fmt::Debug>(t, {.flags = 1u << fmt::Alternate}), str("{\n    \"a\",\n}"));
}
