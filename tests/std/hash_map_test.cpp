// The hash map: a randomized model test against the ordered map (integer
// keys under several hash functions, including one that sends every key to
// the same place, and String keys searched by str), the group walk's corner
// cases (tables smaller than a group, tombstones), entries, heterogeneous
// lookup, growth and reservation failures, and panics from a key's hash, its
// equality, a copy or a destructor, each of which must leave the map valid
// with every element destroyed exactly once.
#include "harness.hpp"
#include "vesk/alloc/boxed.hpp"
#include "vesk/alloc/collections/btree/map.hpp"
#include "vesk/alloc/fmt.hpp"
#include "vesk/alloc/string.hpp"
#include "vesk/std/collections/hash/map.hpp"
#include "vesk/std/panic.hpp"

using namespace vesk;
using alloc::BTreeMap;
using alloc::String;
using core::str;
using vesk::std::collections::HashMap;
using vesk::std::collections::RandomState;
namespace table = vesk::std::collections::hash::table;
namespace vpanic = vesk::std::panic;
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

// Values that count themselves: live objects, and destructions per id.
long live = 0;
int drops[4096];
int drop_bomb = -1;  // the id whose destructor panics
struct Counted {
  int id;
  explicit Counted(int i) noexcept : id(i) { ++live; }
  Counted(Counted&& o) noexcept : id(o.id) {
    ++live;
    o.id = -2;
  }
  Counted(const Counted& o) noexcept : id(o.id) { ++live; }
  ~Counted() noexcept(false) {
    --live;
    if (id < 0) return;
    ++drops[id];
    if (id == drop_bomb) {
      drop_bomb = -1;
      core::panicking::panic("drop bomb");
    }
  }
  friend bool operator==(const Counted& a, const Counted& b) noexcept { return a.id == b.id; }
};
void reset_counts() {
  live = 0;
  for (int& d : drops) d = 0;
  drop_bomb = -1;
}
bool each_dropped_once(int n) {
  for (int i = 0; i < n; ++i)
    if (drops[i] != 1) return false;
  return true;
}

// Hash builders beside RandomState: every key to one place (every lookup
// walks all of them), and the key itself (long runs of neighbouring slots,
// h2 = 0 for small keys, so that removals must leave tombstones).
struct ConstantHasher : core::hash::HasherOps<ConstantHasher> {
  void write(::std::span<const u8>) {}
  u64 finish() const { return 0x5a5a; }
};
struct IdentityHasher : core::hash::HasherOps<IdentityHasher> {
  u64 v = 0;
  usize n = 0;
  void write(::std::span<const u8> b) {
    for (u8 c : b) v |= u64(c) << (8 * (n++ % 8));  // a u64's native bytes give it back
  }
  u64 finish() const { return v; }
};
using ConstantState = core::hash::BuildHasherDefault<ConstantHasher>;
using IdentityState = core::hash::BuildHasherDefault<IdentityHasher>;

// The map agrees with the model in length, in every pair, and its
// iteration yields each pair once.
template <class K, class S, class MK>
bool agrees(const HashMap<K, Counted, S>& m, const BTreeMap<MK, int>& model) {
  if (m.len() != model.len() || m.is_empty() != model.is_empty()) return false;
  for (auto [k, v] : model) {
    const Counted* got = m.get(k);
    if (got == nullptr || got->id != v) return false;
  }
  usize n = 0;
  for (auto [k, v] : m) {
    const int* want = model.get(k);
    if (want == nullptr || *want != v.id) return false;
    ++n;
  }
  return n == m.len() && m.iter().len() == m.len() && m.capacity() >= m.len();
}

template <class S>
void model_run(u64 seed, usize ops, u64 key_range) {
  reset_counts();
  {
    Rng rng{seed};
    HashMap<u64, Counted, S> m = HashMap<u64, Counted, S>::new_();
    BTreeMap<u64, int> model;
    int next_id = 0;
    for (usize step = 0; step < ops; ++step) {
      const u64 k = rng.below(key_range);
      const int id = next_id++ % 4096;
      switch (rng.below(12)) {
        case 0:
        case 1:
        case 2: {
          auto old = m.insert(k, Counted(id));
          auto want = model.insert(k, id);
          CHECK_EQ(old.is_some(), want.is_some());
          if (old.is_some()) CHECK_EQ(old.unwrap_unchecked().id, want.unwrap_unchecked());
          break;
        }
        case 3:
        case 4: {
          auto got = m.remove(k);
          auto want = model.remove(k);
          CHECK_EQ(got.is_some(), want.is_some());
          if (got.is_some()) CHECK_EQ(got.unwrap_unchecked().id, want.unwrap_unchecked());
          break;
        }
        case 5: {
          const Counted& v = ::std::move(m.entry(k)).or_insert(Counted(id));
          ::std::move(model.entry(k)).or_insert(id);
          CHECK_EQ(v.id, *model.get(k));
          break;
        }
        case 6: {
          auto e = m.entry(k);
          if (auto* o = e.as_occupied()) {
            auto p = ::std::move(*o).remove_entry();
            CHECK_EQ(p.first, k);
            model.remove(k);
          }
          break;
        }
        case 7:
          CHECK_EQ(m.contains_key(k), model.contains_key(k));
          break;
        case 8: {
          auto kv = m.get_key_value(k);
          CHECK_EQ(kv.is_some(), model.contains_key(k));
          if (kv.is_some()) CHECK_EQ(kv.unwrap_unchecked().first, k);
          break;
        }
        case 9:
          if (rng.below(20) == 0) {
            const u64 mod = 2 + rng.below(5);
            m.retain([&](const u64& key, Counted&) { return key % mod != 0; });
            model.retain([&](const u64& key, int&) { return key % mod != 0; });
          }
          break;
        case 10:
          if (rng.below(50) == 0) {
            m.shrink_to_fit();
            CHECK(m.capacity() >= m.len());
          } else if (rng.below(50) == 0) {
            m.reserve(rng.below(300));
          }
          break;
        default:
          if (rng.below(200) == 0) {
            m.clear();
            model.clear();
            CHECK(m.is_empty());
          }
          break;
      }
      if (step % 64 == 0) CHECK(agrees(m, model));
    }
    CHECK(agrees(m, model));
    CHECK_EQ(live, long(m.len()));
  }
  CHECK_EQ(live, 0L);
}

}  // namespace

VESK_TEST(model_random_state) {
  model_run<RandomState>(0x9e3779b97f4a7c15, 20000, 600);
  model_run<RandomState>(7, 6000, 40);  // mostly small tables
}
VESK_TEST(model_constant_hash) { model_run<ConstantState>(3, 3000, 120); }
VESK_TEST(model_identity_hash) {
  // Neighbouring keys fill runs of slots longer than a group.
  model_run<IdentityState>(11, 20000, 300);
}

VESK_TEST(model_string_keys_found_by_str) {
  reset_counts();
  {
    Rng rng{42};
    HashMap<String, Counted> m;
    BTreeMap<String, int> model;
    char buf[32];
    auto key_of = [&](u64 n) {
      // "", "k0", "k1", ... with lengths from 0 to about 20.
      usize len = 0;
      if (n != 0) {
        buf[len++] = 'k';
        for (u64 r = n * 2654435761u % 100003, i = 0; i < n % 19; ++i, r /= 3) buf[len++] = char('a' + r % 26);
        for (u64 d = n; d != 0; d /= 10) buf[len++] = char('0' + d % 10);
      }
      return str::from_utf8_unchecked(buf, len);
    };
    for (int step = 0; step < 8000; ++step) {
      const u64 n = rng.below(400);
      const str k = key_of(n);
      const int id = step % 4096;
      switch (rng.below(4)) {
        case 0:
        case 1:
          CHECK_EQ(m.insert(String::from(k), Counted(id)).is_some(), model.insert(String::from(k), id).is_some());
          break;
        case 2:
          CHECK_EQ(m.remove(k).is_some(), model.remove(k).is_some());
          break;
        default: {
          const Counted* got = m.get(k);
          const int* want = model.get(k);
          CHECK_EQ(got != nullptr, want != nullptr);
          if (got && want) CHECK_EQ(got->id, *want);
          break;
        }
      }
    }
    CHECK(agrees(m, model));
  }
  CHECK_EQ(live, 0L);
}

VESK_TEST(str_and_string_hash_alike) {
  const RandomState s;
  const str texts[] = {"", "a", "abcdefgh", "abcdefghi", "a longer text of several words"};
  for (str t : texts) CHECK_EQ(s.hash_one(String::from(t)), s.hash_one(t));
  // Containers and tuples hash their parts in order.
  CHECK(s.hash_one(::std::pair<u32, u32>(1, 2)) != s.hash_one(::std::pair<u32, u32>(2, 1)));
  CHECK(s.hash_one(::std::pair<str, str>(str("ab"), str("c"))) != s.hash_one(::std::pair<str, str>(str("a"), str("bc"))));
  CHECK_EQ(s.hash_one(::std::tuple<u8, str>(1, str("x"))), s.hash_one(::std::pair<u8, String>(1, String::from("x"))));
  alloc::Vec<u16> v;
  v.push(1);
  v.push(2);
  const u16 arr[] = {1, 2};
  CHECK_EQ(s.hash_one(v), s.hash_one(::std::span<const u16>(arr, 2)));
  CHECK_EQ(s.hash_one(alloc::Box<u64>::make(9)), s.hash_one(u64(9)));
  CHECK_EQ(s.hash_one(alloc::Box<str>::from(str("boxed"))), s.hash_one(str("boxed")));
}

VESK_TEST(lookups_by_other_types) {
  HashMap<String, usize> m;
  m.insert(String::from("alpha"), 1);
  m.insert(String::from("beta"), 2);
  CHECK_EQ(*m.get(str("beta")), usize(2));
  CHECK(m.get(str("gamma")) == nullptr);
  CHECK(m.contains_key(String::from("alpha")));
  *m.get_mut(str("alpha")) += 10;
  CHECK_EQ(m.remove(str("alpha")).unwrap(), usize(11));
  // An integer of another width is looked up as the key type.
  HashMap<u64, int> n;
  n.insert(5, 50);
  CHECK_EQ(*n.get(5), 50);
  CHECK_EQ(*n.get(u8(5)), 50);
  CHECK(n.contains_key(i16(5)));
  // Keys and values need no default constructor and no copy; boxes and
  // tuples are keys.
  struct MoveOnly {
    alloc::Box<int> b;
  };
  HashMap<alloc::Box<u64>, MoveOnly> bm;
  for (u64 i = 0; i < 100; ++i) bm.insert(alloc::Box<u64>::make(i), MoveOnly{alloc::Box<int>::make(int(i))});
  CHECK_EQ(*bm.get(alloc::Box<u64>::make(42))->b, 42);
  HashMap<::std::tuple<u32, String>, int> tm;
  tm.insert({1, String::from("one")}, 1);
  CHECK_EQ(*tm.get(::std::tuple<u32, String>(1, String::from("one"))), 1);
}

VESK_TEST(entries) {
  HashMap<String, int> m;
  ::std::move(m.entry(String::from("a"))).or_insert(1) += 10;
  ::std::move(m.entry(String::from("a"))).or_insert(100) += 10;
  CHECK_EQ(*m.get(str("a")), 21);
  CHECK_EQ(::std::move(m.entry(String::from("b"))).or_insert_with([] { return 2; }), 2);
  CHECK_EQ(::std::move(m.entry(String::from("ccc"))).or_insert_with_key([](const String& k) { return int(k.len()); }), 3);
  CHECK_EQ(::std::move(m.entry(String::from("d"))).or_default(), 0);
  CHECK_EQ(::std::move(::std::move(m.entry(String::from("a"))).and_modify([](int& v) { v *= 2; })).or_insert(0), 42);
  CHECK_EQ(::std::move(::std::move(m.entry(String::from("e"))).and_modify([](int& v) { v *= 2; })).or_insert(5), 5);
  CHECK_EQ(m.len(), usize(5));

  auto e = m.entry(String::from("b"));
  CHECK(e.is_occupied());
  CHECK_EQ(e.key(), str("b"));
  CHECK_EQ(e.as_occupied()->insert(20), 2);
  CHECK_EQ(e.as_occupied()->get(), 20);
  CHECK_EQ(::std::move(*e.as_occupied()).remove(), 20);
  CHECK(!m.contains_key(str("b")));

  auto v = m.entry(String::from("zz"));
  CHECK(v.is_vacant());
  CHECK_EQ(v.key(), str("zz"));
  CHECK_EQ(::std::move(*v.as_vacant()).into_key(), str("zz"));
  CHECK(!m.contains_key(str("zz")));  // dropping a vacant entry inserts nothing
  auto w = m.entry(String::from("w"));
  ::std::move(*w.as_vacant()).insert(7);
  CHECK_EQ(*m.get(str("w")), 7);

  // A vacant entry of a full table grows it when it is filled.
  HashMap<u64, u64> g;
  for (u64 i = 0; i < 1000; ++i) {
    const usize cap = g.capacity();
    auto ve = g.entry(i);
    CHECK(ve.is_vacant());
    ::std::move(ve).or_insert(i * 3);
    CHECK(g.capacity() >= g.len());
    if (g.len() > cap) CHECK(g.capacity() > cap);
  }
  for (u64 i = 0; i < 1000; ++i) CHECK_EQ(*g.get(i), i * 3);
}

VESK_TEST(small_tables_and_tombstones) {
  // An empty map owns no block and finds nothing.
  HashMap<u64, u64, ConstantState> m;
  CHECK_EQ(m.capacity(), usize(0));
  CHECK(m.get(u64(1)) == nullptr);
  CHECK(m.remove(u64(1)).is_none());
  for (auto [k, v] : m) CHECK(k != k || v != v);  // no pairs
  // Four buckets hold three pairs; the filler control bytes of a table
  // smaller than a group must never be taken for free slots of it.
  for (int round = 0; round < 50; ++round) {
    for (u64 k = 0; k < 3; ++k) m.insert(k + u64(round), k);
    CHECK_EQ(m.capacity(), usize(3));
    m.remove(u64(round) + 1);
    m.insert(100 + u64(round), 9);
    CHECK_EQ(m.len(), usize(3));
    CHECK_EQ(*m.get(100 + u64(round)), u64(9));
    m.clear();
  }
  // Insert and remove many keys in one place of a table larger than a
  // group: tombstones fill it and a rebuild of the same size drops them;
  // the table never grows (a tombstone is not free room, so the capacity
  // may read a little lower while some are there).
  HashMap<u64, u64, IdentityState> t = HashMap<u64, u64, IdentityState>::with_capacity(100);
  const usize cap = t.capacity();
  CHECK(cap >= 100);
  for (u64 i = 0; i < 20000; ++i) {
    t.insert(i, i);
    if (i >= 50) CHECK(t.remove(i - 50).is_some());
    CHECK(t.capacity() <= cap && t.capacity() >= t.len());
    if (i % 1000 == 0)
      for (u64 j = (i >= 50 ? i - 49 : 0); j <= i; ++j) CHECK_EQ(*t.get(j), j);
  }
  CHECK_EQ(t.len(), usize(50));
  t.shrink_to_fit();
  CHECK(t.capacity() >= 50 && t.capacity() < cap);
  for (u64 j = 20000 - 50; j < 20000; ++j) CHECK_EQ(*t.get(j), j);
  t.clear();
  t.shrink_to_fit();
  CHECK_EQ(t.capacity(), usize(0));  // the block is freed
  // Capacities follow 7/8 of a power of two (3 and 7 below 16 buckets).
  struct Case {
    usize want, cap;
  };
  static const Case cases[] = {{0, 0}, {1, 3}, {3, 3}, {4, 7}, {7, 7}, {8, 14}, {14, 14}, {15, 28}, {100, 112}};
  for (const Case& c : cases) CHECK_EQ((HashMap<u64, u64>::with_capacity(c.want).capacity()), c.cap);
}

VESK_TEST(reservation_failures) {
  HashMap<u64, u64> m;
  m.insert(1, 1);
  struct Case {
    usize additional;
    bool overflow;  // capacity overflow, else the allocator's failure
  };
  // usize::MAX and the largest count whose bucket count still fits but
  // whose block does not; 2^40 pairs is a block no machine gives.
  static const Case cases[] = {{~usize(0), true}, {~usize(0) / 8, true}, {usize(1) << 60, true}, {usize(1) << 40, false}};
  for (const Case& c : cases) {
    auto r = m.try_reserve(c.additional);
    CHECK(r.is_err());
    if (r.is_err()) CHECK_EQ(r.unwrap_err_unchecked().kind().is_capacity_overflow(), c.overflow);
    CHECK_EQ(m.len(), usize(1));
    CHECK_EQ(*m.get(u64(1)), u64(1));
  }
  // The failed block of 2^40 pairs: 2^41 buckets of 16 bytes, a control
  // byte each and 16 more.
  const usize block = (usize(1) << 45) + (usize(1) << 41) + 16;
  auto big = m.try_reserve(usize(1) << 40);
  CHECK(big.is_err() && big.unwrap_err_unchecked().kind().layout().size() == block);
  // reserve hands that failure to the allocation-error handler, which by
  // default ends the process with the out-of-memory message.
  const vesk_test::Outcome& o = vesk_test::forked([] {
    HashMap<u64, u64> n;
    n.reserve(usize(1) << 40);
  });
  CHECK(o.aborted());
  CHECK_EQ(o.stderr_text(), str("memory allocation of 37383395344400 bytes failed\n"));
  CHECK(m.try_reserve(1000).is_ok());
  CHECK(m.capacity() >= 1001);
  CHECK_EQ(vesk_test::panic_message([] {
             HashMap<u64, u64> n;
             n.reserve(~usize(0));
           }),
           str("capacity overflow"));
}

VESK_TEST(clone_equality_drain_extend_into_iter) {
  reset_counts();
  {
    HashMap<u64, Counted> m;
    for (int i = 0; i < 300; ++i) m.insert(u64(i), Counted(i));
    HashMap<u64, Counted> c = m.clone();
    CHECK(c == m);
    c.insert(7, Counted(1000));
    CHECK(!(c == m));
    c.remove(u64(7));
    CHECK(!(c == m));  // one key fewer
    c.insert(7, Counted(7));
    CHECK(c == m);

    // A drain empties the map at once and keeps its capacity; the pairs it
    // does not hand out are destroyed with it.
    const usize cap = c.capacity();
    usize taken = 0;
    {
      auto d = c.drain();
      CHECK(c.is_empty());
      for (int i = 0; i < 100; ++i) taken += d.next().is_some();
    }
    CHECK_EQ(taken, usize(100));
    CHECK(c.is_empty());
    CHECK_EQ(c.capacity(), cap);
    c.insert(1, Counted(1));
    CHECK_EQ(c.len(), usize(1));

    // extend moves the pairs of a consuming iteration, copies borrowed ones.
    HashMap<u64, Counted> e;
    e.extend(m.clone().into_iter());
    CHECK(e == m);
    HashMap<u64, u64> plain;
    plain.extend({{1, 10}, {2, 20}, {1, 11}});
    CHECK_EQ(plain.len(), usize(2));
    CHECK_EQ(*plain.get(u64(1)), u64(11));
    HashMap<u64, u64> again;
    again.extend(plain);
    CHECK(again == plain);
    CHECK_EQ(plain.len(), usize(2));

    usize sum = 0, n = 0;
    for (auto [k, v] : ::std::move(e).into_iter()) sum += k, n += v.id == int(k);
    CHECK_EQ(sum, usize(299 * 300 / 2));
    CHECK_EQ(n, usize(300));
    auto partial = ::std::move(m).into_iter();
    CHECK(partial.next().is_some());
    CHECK_EQ(partial.len(), usize(299));
  }
  CHECK_EQ(live, 0L);

  // Values are changed through iter_mut, values_mut and the range-for of a
  // map; keys and values are read through keys() and values().
  HashMap<u64, u64> m;
  for (u64 i = 0; i < 50; ++i) m.insert(i, i);
  for (auto [k, v] : m) v += k;
  for (u64& v : m.values_mut()) v += 1;
  auto it = m.iter_mut();
  for (auto p = it.next(); p.is_some(); p = it.next()) p.unwrap_unchecked().second *= 2;
  u64 ks = 0, vs = 0;
  for (const u64& k : m.keys()) ks += k;
  for (const u64& v : m.values()) vs += v;
  CHECK_EQ(ks, u64(49 * 50 / 2));
  CHECK_EQ(vs, u64(2 * (49 * 50 + 50)));
}

VESK_TEST(moving_a_map_moves_no_element) {
  reset_counts();
  {
    HashMap<u64, Counted> a;
    for (int i = 0; i < 100; ++i) a.insert(u64(i), Counted(i));
    const long before = live;
    const Counted* p = a.get(u64(5));
    HashMap<u64, Counted> b(::std::move(a));
    HashMap<u64, Counted> c;
    c = ::std::move(b);
    CHECK_EQ(live, before);  // no element was made or destroyed
    CHECK(c.get(u64(5)) == p);
    CHECK(a.is_empty() && b.is_empty());
    CHECK_EQ(a.capacity(), usize(0));
    a.insert(1, Counted(1));  // a moved-from map is usable
    CHECK_EQ(a.len(), usize(1));
  }
  CHECK_EQ(live, 0L);
}

VESK_TEST(debug_forms) {
  HashMap<u64, u64> m;
  CHECK_EQ(vesk_test::to_text<fmt::Debug>(m), str("{}"));
  m.insert(1, 2);
  CHECK_EQ(vesk_test::to_text<fmt::Debug>(m), str("{1: 2}"));
  CHECK_EQ(vesk_test::to_text<fmt::Debug>(m, {.flags = 1u << fmt::Alternate}), str("{\n    1: 2,\n}"));
  m.insert(3, 4);
  const vesk_test::Text two = vesk_test::to_text<fmt::Debug>(m);
  CHECK(two == str("{1: 2, 3: 4}") || two == str("{3: 4, 1: 2}"));  // either order
  HashMap<String, str> s;
  s.insert(String::from("k\"ey"), "v");
  CHECK_EQ(vesk_test::to_text<fmt::Debug>(s), str("{\"k\\\"ey\": \"v\"}"));
}

namespace {
// A key whose hash or equality panics for one chosen value.
u64 hash_bomb = ~u64(0), eq_bomb = ~u64(0);
struct Touchy {
  u64 v;
  template <class H>
  void hash(H& h) const {
    if (v == hash_bomb) core::panicking::panic("hash bomb");
    h.write_u64(v);
  }
  friend bool operator==(const Touchy& a, const Touchy& b) {
    if (a.v == eq_bomb || b.v == eq_bomb) core::panicking::panic("eq bomb");
    return a.v == b.v;
  }
};
// The same, with a copy that panics for one chosen value and elements that
// move one by one (not by copying bytes).
u64 copy_bomb = ~u64(0);
struct TouchyCopy : Touchy {
  explicit TouchyCopy(u64 x) noexcept : Touchy{x} {}
  TouchyCopy(TouchyCopy&& o) noexcept : Touchy{o.v} {}
  TouchyCopy(const TouchyCopy& o) : Touchy{o.v} {
    if (v == copy_bomb) core::panicking::panic("copy bomb");
  }
};

// Counted values that the table may move by copying their bytes.
struct CountedBytes : Counted {
  using trivially_relocatable = void;
  explicit CountedBytes(int i) noexcept : Counted(i) {}
};

template <class K, class V>
void panics_leave_the_map_valid() {
  reset_counts();
  hash_bomb = eq_bomb = copy_bomb = ~u64(0);
  {
    HashMap<K, V> m;
    const int n = 200;
    for (int i = 0; i < n; ++i) m.insert(K{u64(i)}, V(i));
    auto intact = [&] {
      if (m.len() != usize(n)) return false;
      for (int i = 0; i < n; ++i) {
        const V* c = m.get(K{u64(i)});
        if (c == nullptr || c->id != i) return false;
      }
      return true;
    };
    // The hash of a new key: nothing changes.
    hash_bomb = 5000;
    CHECK(vpanic::catch_unwind([&] { m.insert(K{5000}, V(3000)); }).is_err());
    CHECK(vpanic::catch_unwind([&] { (void)m.entry(K{5000}); }).is_err());
    hash_bomb = ~u64(0);
    CHECK(intact());
    // The hash of a stored key while the table grows: fill it to its
    // capacity, then the next insertion rebuilds it and meets the bomb.
    int id = 3001;
    u64 next = 1000;
    while (m.len() < m.capacity()) m.insert(K{next++}, V(id++));
    const usize filled = m.len(), cap = m.capacity();
    hash_bomb = 17;
    CHECK(vpanic::catch_unwind([&] { m.insert(K{next}, V(id)); }).is_err());
    hash_bomb = ~u64(0);
    CHECK_EQ(m.len(), filled);
    CHECK_EQ(m.capacity(), cap);
    for (u64 k = 1000; k < next; ++k) CHECK(m.contains_key(K{k}));
    while (m.len() > usize(n)) m.remove(K{--next});
    CHECK(intact());
    // Equality, on lookups and insertions.
    eq_bomb = 42;
    CHECK(vpanic::catch_unwind([&] { (void)m.get(K{42}); }).is_err());
    CHECK(vpanic::catch_unwind([&] { m.insert(K{42}, V(3999)); }).is_err());
    eq_bomb = ~u64(0);
    CHECK(intact());
    // A copy during clone: the partial copy is destroyed, the map kept.
    if constexpr (!::std::is_trivially_copyable_v<K>) {
      copy_bomb = 150;
      CHECK(vpanic::catch_unwind([&] { (void)m.clone(); }).is_err());
      copy_bomb = ~u64(0);
      CHECK(intact());
      CHECK_EQ(live, long(n));
    }
    for (int& d : drops) d = 0;  // from here on each of 0..n-1 dies once
    // A destructor in retain, in remove, and in clear: the map stays valid
    // and every other element is destroyed exactly once.
    drop_bomb = 10;
    CHECK(vpanic::catch_unwind([&] { m.retain([](const K& k, V&) { return k.v % 2 == 1; }); }).is_err());
    CHECK(!m.contains_key(K{10}));
    for (auto [k, v] : m) CHECK_EQ(u64(v.id), k.v);
    drop_bomb = 99;
    CHECK(vpanic::catch_unwind([&] { m.remove(K{99}); }).is_err());
    CHECK(!m.contains_key(K{99}));
    drop_bomb = 151;
    CHECK(vpanic::catch_unwind([&] { m.clear(); }).is_err());
    CHECK(m.is_empty());
    CHECK(m.capacity() > 0);
    m.insert(K{1}, V(4000));
    CHECK_EQ(m.len(), usize(1));
  }
  CHECK_EQ(live, 0L);
  CHECK(each_dropped_once(200));
}
}  // namespace

VESK_TEST(panics_leave_the_map_valid_bytes_moved) {
  static_assert(alloc::relocate::trivially_relocatable<vesk::std::collections::hash::map::detail::Bucket<Touchy, CountedBytes>>);
  panics_leave_the_map_valid<Touchy, CountedBytes>();
}
VESK_TEST(panics_leave_the_map_valid_elements_moved) {
  static_assert(!alloc::relocate::trivially_relocatable<vesk::std::collections::hash::map::detail::Bucket<TouchyCopy, Counted>>);
  panics_leave_the_map_valid<TouchyCopy, Counted>();
}

VESK_TEST(destruction_survives_a_panicking_destructor) {
  struct Case {
    int bomb;
    bool consume;  // destroyed through a consuming iteration, else with the map
  };
  static const Case cases[] = {{0, false}, {517, false}, {999, false}, {3, true}, {700, true}};
  for (const Case& c : cases) {
    reset_counts();
    auto r = vpanic::catch_unwind([&] {
      HashMap<u64, Counted> m;
      for (int i = 0; i < 1000; ++i) m.insert(u64(i), Counted(i));
      drop_bomb = c.bomb;
      if (c.consume) {
        auto it = ::std::move(m).into_iter();
        for (int i = 0; i < 10; ++i) (void)it.next();
      }
    });
    CHECK(r.is_err());
    CHECK(each_dropped_once(1000));
    CHECK_EQ(live, 0L);
  }
  // A drain that meets a panicking destructor still gives the block back.
  reset_counts();
  HashMap<u64, Counted> m;
  for (int i = 0; i < 100; ++i) m.insert(u64(i), Counted(i));
  drop_bomb = 50;
  CHECK(vpanic::catch_unwind([&] { auto d = m.drain(); }).is_err());
  CHECK(m.is_empty());
  CHECK(m.capacity() >= 100);
  CHECK(each_dropped_once(100));
}
