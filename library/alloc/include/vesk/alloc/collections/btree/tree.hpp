// The B-tree beneath BTreeMap and BTreeSet: the key order, range bounds and
// detail::Tree, the search, insertion, removal, rebalancing and teardown
// over the nodes of node.hpp. Not API: the map and the set are the way in.
#pragma once

#include <immintrin.h>

#include <compare>
#include <utility>

#include "vesk/alloc/collections/btree/node.hpp"
#include "vesk/core/cpu.hpp"

namespace vesk::alloc::collections::btree {

// The key order: negative, zero or positive. Keys are compared with `<=>`
// when they have it, else with `<`.
template <class A, class B>
VESK_INLINE int compare(const A& a, const B& b) {
  if constexpr (requires { a <=> b; }) {
    auto c = a <=> b;
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  } else {
    return a < b ? -1 : (b < a ? 1 : 0);
  }
}
// Texts order bytewise; a prefix is smaller.
VESK_INLINE int compare(core::str a, core::str b) noexcept {
  usize n = a.len() < b.len() ? a.len() : b.len();
  int c = n ? __builtin_memcmp(a.as_ptr(), b.as_ptr(), n) : 0;
  if (c != 0) return c < 0 ? -1 : 1;
  return a.len() < b.len() ? -1 : (a.len() > b.len() ? 1 : 0);
}

// One end of a range.
template <class Q>
struct Bound {
  enum class Kind : u8 { Included, Excluded, Unbounded };
  Kind kind;
  const Q* key;  // null when unbounded
};
template <class Q>
Bound<Q> included(const Q& k) noexcept {
  return {Bound<Q>::Kind::Included, &k};
}
template <class Q>
Bound<Q> excluded(const Q& k) noexcept {
  return {Bound<Q>::Kind::Excluded, &k};
}
struct UnboundedTag {
  template <class Q>
  operator Bound<Q>() const noexcept {
    return {Bound<Q>::Kind::Unbounded, nullptr};
  }
};
inline constexpr UnboundedTag unbounded{};

[[noreturn]] VESK_API void range_start_after_end(const core::Location& loc);
[[noreturn]] VESK_API void range_equal_excluded(const core::Location& loc);

struct Introspect;  // test-only access to the tree's shape

template <class K, class V>
class BTreeMap;
template <class K, class V>
class Entry;
template <class K, class V>
class OccupiedEntry;
template <class K, class V>
class VacantEntry;
template <class K, class V>
class IntoIter;

namespace detail {

using node::CAPACITY;
using node::MIN_LEN;

template <class K, class V>
struct Tree {
  using Leaf = node::LeafNode<K, V>;
  using Internal = node::InternalNode<K, V>;
  using Ops = node::Ops<K, V>;

  // A position: a node, its height and an index (of a pair or of an edge).
  struct Handle {
    Leaf* node;
    usize height;
    usize idx;
    friend bool operator==(const Handle& a, const Handle& b) noexcept { return a.node == b.node && a.idx == b.idx; }
  };

  struct Search {
    bool found;
    usize idx;
  };
  // Walks the pairs from index 0: the first key not below q.
  template <class Q>
  static VESK_INLINE Search search_node(const Leaf* n, const Q& q) {
    usize len = n->len;
    if constexpr (::std::is_same_v<K, Q> && (::std::is_integral_v<K> || ::std::is_pointer_v<K>)) {
      usize i = 0;
      while (i < len && n->keys[i] < q) ++i;
      return {i < len && n->keys[i] == q, i};
    } else {
      for (usize i = 0; i < len; ++i) {
        int c = btree::compare(q, n->keys[i]);
        if (c > 0) continue;
        return {c == 0, i};
      }
      return {false, len};
    }
  }

  // The same index for the keys of node::vector_keys probed with their own
  // type, on a CPU with AVX2: the count of keys below q, from vector
  // compares of every key slot. The slots past len hold zeros or stale keys
  // (see node.hpp) and are masked off; as the live keys increase, the ones
  // below q are the first count of them. No branch depends on the keys, so a
  // lookup's walk down the tree is never thrown back by a mispredicted loop
  // exit, and a node costs three loads (two for 4-byte keys), not one per key.
#define VESK_BTREE_AVX2 __attribute__((target("avx2")))
  static VESK_BTREE_AVX2 VESK_INLINE Search search_node_avx2(const Leaf* n, K q) noexcept {
    static_assert(node::vector_keys<K>);
    usize len = n->len;
    const K* k = n->keys;
    u32 below;
    if constexpr (sizeof(K) == 8) {
      // Signed compares; unsigned keys and the probe get their top bit
      // flipped first. Windows of slots 0-3, 4-7 and 7-10 (the last two
      // overlap, so no load leaves the key array).
      const __m256i flip = _mm256_set1_epi64x(::std::is_signed_v<K> ? 0 : i64(u64(1) << 63));
      const __m256i b = _mm256_xor_si256(_mm256_set1_epi64x(__builtin_bit_cast(i64, q)), flip);
      const __m256i* w = reinterpret_cast<const __m256i*>(k);
      __m256i w0 = _mm256_xor_si256(_mm256_loadu_si256(w), flip);
      __m256i w1 = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(k + 4)), flip);
      __m256i w2 = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(k + 7)), flip);
      below = u32(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(b, w0)))) |
              u32(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(b, w1)))) << 4 |
              u32(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(b, w2)))) << 7;
    } else {
      // 4-byte keys: windows of slots 0-7 and 3-10.
      const __m256i flip = _mm256_set1_epi32(::std::is_signed_v<K> ? 0 : i32(u32(1) << 31));
      const __m256i b = _mm256_xor_si256(_mm256_set1_epi32(__builtin_bit_cast(i32, q)), flip);
      __m256i w0 = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(k)), flip);
      __m256i w1 = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(k + 3)), flip);
      below = u32(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(b, w0)))) |
              u32(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(b, w1)))) << 3;
    }
    below &= (u32(1) << len) - 1;
    usize i = usize(__builtin_ctz(~below));
    // The equality test reads a slot of the key array even when i = len =
    // CAPACITY, and is combined without a branch.
    usize j = i < CAPACITY ? i : CAPACITY - 1;
    return {bool((k[j] == q) & (i < len)), i};
  }

  // Asks for the first bytes of a node (up to three cache lines).
  static VESK_INLINE void prefetch_node(const Leaf* n) noexcept {
    const char* p = reinterpret_cast<const char*>(n);
    __builtin_prefetch(p);
    if constexpr (sizeof(Leaf) > 64) __builtin_prefetch(p + 64);
    if constexpr (sizeof(Leaf) > 128) __builtin_prefetch(p + 128);
  }
  // What one level of the walk down asks for before its keys are compared:
  // the child pointers, which lie past the values, or at a leaf the values,
  // so that they arrive while the keys are compared.
  static VESK_INLINE void prefetch_level(const Leaf* n, usize h) noexcept {
    if (h > 0) {
      const char* e = reinterpret_cast<const char*>(node::as_internal(const_cast<Leaf*>(n))->edges);
      __builtin_prefetch(e);
      __builtin_prefetch(e + sizeof(Internal::edges) - 1);
    } else {
      const char* v = reinterpret_cast<const char*>(n->vals);
      __builtin_prefetch(v);
      __builtin_prefetch(v + sizeof(n->vals) - 1);
    }
  }
  // For a removal the leaf's sibling that rebalancing would take is asked
  // for while the walk goes down into the leaf: a leaf at the minimum length
  // needs it, and its fetch then overlaps the leaf's.
  static VESK_INLINE void prefetch_sibling(const Leaf* n, usize idx) noexcept {
    Leaf* const* e = node::as_internal(const_cast<Leaf*>(n))->edges;
    prefetch_node(idx > 0 ? e[idx - 1] : e[1]);
  }

  // From the root down: the pair with an equal key (found), or the leaf edge
  // where the key would go. Removal = true adds the sibling prefetch.
  template <bool Removal = false, class Q>
  static Handle search_tree(Leaf* n, usize h, const Q& q, bool* found) {
    if constexpr (::std::is_same_v<K, Q> && node::vector_keys<K>) {
      if (core::cpu::have_avx2()) return search_tree_avx2<Removal>(n, h, q, found);
    }
    for (;;) {
      prefetch_level(n, h);
      Search s = search_node(n, q);
      if (s.found) {
        *found = true;
        return {n, h, s.idx};
      }
      if (h == 0) {
        *found = false;
        return {n, 0, s.idx};
      }
      if constexpr (Removal) {
        if (h == 1) prefetch_sibling(n, s.idx);
      }
      n = node::as_internal(n)->edges[s.idx];
      --h;
    }
  }
  // The same walk with the vector node search. It is written out again, not
  // shared through a template, because the compiler inlines a function built
  // for AVX2 only into one that is built for AVX2 itself: the whole loop has
  // to carry the target for the node search to be inlined into it.
  template <bool Removal>
  static VESK_BTREE_AVX2 __attribute__((noinline)) Handle search_tree_avx2(Leaf* n, usize h, K q, bool* found) {
    for (;;) {
      prefetch_level(n, h);
      Search s = search_node_avx2(n, q);
      if (s.found) {
        *found = true;
        return {n, h, s.idx};
      }
      if (h == 0) {
        *found = false;
        return {n, 0, s.idx};
      }
      if constexpr (Removal) {
        if (h == 1) prefetch_sibling(n, s.idx);
      }
      n = node::as_internal(n)->edges[s.idx];
      --h;
    }
  }
#undef VESK_BTREE_AVX2

  static Handle first_leaf_edge(Leaf* n, usize h) noexcept {
    while (h > 0) n = node::as_internal(n)->edges[0], --h;
    return {n, 0, 0};
  }
  static Handle last_leaf_edge(Leaf* n, usize h) noexcept {
    while (h > 0) n = node::as_internal(n)->edges[n->len], --h;
    return {n, 0, n->len};
  }
  // The pair after a leaf edge, or a null node at the end.
  static Handle next_kv(Handle e) noexcept {
    Leaf* n = e.node;
    usize h = 0, idx = e.idx;
    while (idx >= n->len) {
      if (n->parent == nullptr) return {nullptr, 0, 0};
      idx = n->parent_idx;
      n = &n->parent->data;
      ++h;
    }
    return {n, h, idx};
  }
  static Handle prev_kv(Handle e) noexcept {
    Leaf* n = e.node;
    usize h = 0, idx = e.idx;
    while (idx == 0) {
      if (n->parent == nullptr) return {nullptr, 0, 0};
      idx = n->parent_idx;
      n = &n->parent->data;
      ++h;
    }
    return {n, h, idx - 1};
  }
  // The leaf edges just after and just before a pair.
  static Handle next_leaf_edge(Handle kv) noexcept {
    if (kv.height == 0) return {kv.node, 0, kv.idx + 1};
    return first_leaf_edge(node::as_internal(kv.node)->edges[kv.idx + 1], kv.height - 1);
  }
  static Handle prev_leaf_edge(Handle kv) noexcept {
    if (kv.height == 0) return {kv.node, 0, kv.idx};
    return last_leaf_edge(node::as_internal(kv.node)->edges[kv.idx], kv.height - 1);
  }

  // The leaf edge where a range bound falls.
  template <class Q>
  static Handle lower_edge(Leaf* n, usize h, const Bound<Q>& b) {
    for (;;) {
      usize idx = 0;
      if (b.kind != Bound<Q>::Kind::Unbounded) {
        Search s = search_node(n, *b.key);
        idx = s.idx + (s.found && b.kind == Bound<Q>::Kind::Excluded);
      }
      if (h == 0) return {n, 0, idx};
      n = node::as_internal(n)->edges[idx];
      --h;
    }
  }
  template <class Q>
  static Handle upper_edge(Leaf* n, usize h, const Bound<Q>& b) {
    for (;;) {
      usize idx = n->len;
      if (b.kind != Bound<Q>::Kind::Unbounded) {
        Search s = search_node(n, *b.key);
        idx = s.idx + (s.found && b.kind == Bound<Q>::Kind::Included);
      }
      if (h == 0) return {n, 0, idx};
      n = node::as_internal(n)->edges[idx];
      --h;
    }
  }

  struct Root {
    Leaf* node;
    usize height;
  };

  // Inserts (k, v), moved out of their slots, at a leaf edge; splits full
  // nodes on the way up. Every node the splits need is allocated before the
  // tree is touched, so a failed allocation leaves it unchanged. Returns the
  // new value's slot.
  static V* insert_at(Root& root, Handle edge, K* k, V* v) {
    Leaf* leaf = edge.node;
    if (leaf->len < CAPACITY) {
      Ops::leaf_insert_fit(leaf, edge.idx, k, v);
      return leaf->vals + edge.idx;
    }
    // One new leaf, one new internal node per full ancestor, and a new root
    // if the splits reach it.
    usize internals = 0;
    Internal* p = leaf->parent;
    while (p != nullptr && p->data.len == CAPACITY) ++internals, p = p->data.parent;
    if (p == nullptr) ++internals;
    Internal* spare[64];
    Leaf* right = Ops::try_new_leaf();
    if (VESK_UNLIKELY(right == nullptr)) handle_alloc_error(Ops::leaf_layout());
    for (usize i = 0; i < internals; ++i) {
      spare[i] = Ops::try_new_internal();
      if (VESK_UNLIKELY(spare[i] == nullptr)) {
        while (i-- > 0) Ops::free_node(&spare[i]->data, 1);
        Ops::free_node(right, 0);
        handle_alloc_error(Ops::internal_layout());
      }
    }
    usize next_spare = 0;

    union KSlot {
      K k;
      KSlot() noexcept {}
      ~KSlot() {}
    } mk;
    union VSlot {
      V v;
      VSlot() noexcept {}
      ~VSlot() {}
    } mv;
    node::SplitPoint sp = node::splitpoint(edge.idx);
    Ops::split_pairs(leaf, right, sp.middle, &mk.k, &mv.v);
    Leaf* target = sp.side == node::LeftOrRight::Left ? leaf : right;
    Ops::leaf_insert_fit(target, sp.insert_idx, k, v);
    V* result = target->vals + sp.insert_idx;

    Leaf* child = leaf;
    Leaf* carried = right;
    usize height = 0;
    for (;;) {
      Internal* parent = child->parent;
      if (parent == nullptr) {
        Internal* r = spare[next_spare++];
        r->edges[0] = child;
        Ops::set_parent_link(r, 0);
        Ops::internal_insert_fit(r, 0, &mk.k, &mv.v, carried);
        root.node = &r->data;
        root.height = height + 1;
        break;
      }
      usize pidx = child->parent_idx;
      if (parent->data.len < CAPACITY) {
        Ops::internal_insert_fit(parent, pidx, &mk.k, &mv.v, carried);
        break;
      }
      Internal* r = spare[next_spare++];
      sp = node::splitpoint(pidx);
      union KSlot mk2;
      union VSlot mv2;
      Ops::split_internal(parent, r, sp.middle, &mk2.k, &mv2.v);
      Internal* t = sp.side == node::LeftOrRight::Left ? parent : r;
      Ops::internal_insert_fit(t, sp.insert_idx, &mk.k, &mv.v, carried);
      relocate::move_slots_nonoverlapping(&mk.k, &mk2.k, 1);
      relocate::move_slots_nonoverlapping(&mv.v, &mv2.v, 1);
      child = &parent->data;
      carried = &r->data;
      ++height;
    }
    return result;
  }

  // Restores the fill bound from node n (at height h) upwards after it lost
  // a pair, then lowers the root if it has become an empty internal node.
  static void rebalance(Root& root, Leaf* n, usize h) {
    for (;;) {
      Internal* parent = n->parent;
      if (parent == nullptr || n->len >= MIN_LEN) break;
      usize pidx = n->parent_idx;
      if (VESK_UNLIKELY(parent->data.len == 0))
        core::panicking::panic("internal error: entered unreachable code: empty internal node");
      if (pidx > 0) {
        Leaf* left = parent->edges[pidx - 1];
        if (usize(left->len) + n->len + 1 > CAPACITY) {
          Ops::bulk_steal_left(parent, pidx - 1, left, n, h, MIN_LEN - n->len);
          break;
        }
        Ops::merge(parent, pidx - 1, left, n, h);
      } else {
        Leaf* right = parent->edges[1];
        if (usize(right->len) + n->len + 1 > CAPACITY) {
          Ops::bulk_steal_right(parent, 0, n, right, h, MIN_LEN - n->len);
          break;
        }
        Ops::merge(parent, 0, n, right, h);
      }
      n = &parent->data;
      ++h;
    }
    if (root.height > 0 && root.node->len == 0) {
      VESK_BTREE_CHECK(root.height > 0, "assertion failed: self.height > 0");
      Leaf* old = root.node;
      root.node = node::as_internal(old)->edges[0];
      root.node->parent = nullptr;
      --root.height;
      Ops::free_node(old, 1);
    }
  }

  // Moves the pair at kv out into (k, v) and restores the tree. At an
  // internal position the in-order predecessor (the last pair of the
  // rightmost leaf of the left subtree) takes the removed pair's place.
  static void remove_kv(Root& root, Handle kv, K* k, V* v) {
    Leaf* n = kv.node;
    relocate::move_slots_nonoverlapping(k, n->keys + kv.idx, 1);
    relocate::move_slots_nonoverlapping(v, n->vals + kv.idx, 1);
    if (kv.height == 0) {
      Ops::close_slot(n, kv.idx);
      n->len = u16(n->len - 1);
      rebalance(root, n, 0);
      return;
    }
    // Down the left subtree's last edges. Each node's length and its last
    // child pointer lie in different cache lines: the pointer array is
    // asked for with the length, so the two misses overlap.
    Leaf* leaf = node::as_internal(n)->edges[kv.idx];
    for (usize h = kv.height - 1; h > 0; --h) {
      const char* e = reinterpret_cast<const char*>(node::as_internal(leaf)->edges);
      __builtin_prefetch(e);
      __builtin_prefetch(e + sizeof(Internal::edges) - 1);
      leaf = node::as_internal(leaf)->edges[leaf->len];
    }
    prefetch_node(leaf);
    usize li = leaf->len - 1;
    relocate::move_slots_nonoverlapping(n->keys + kv.idx, leaf->keys + li, 1);
    relocate::move_slots_nonoverlapping(n->vals + kv.idx, leaf->vals + li, 1);
    leaf->len = u16(li);
    rebalance(root, leaf, 0);
  }

  // Consuming walks: each takes the next pair's position and frees every
  // node it leaves upwards (reading the parent link first).
  static Handle deallocating_next(Handle& front) noexcept {
    Leaf* n = front.node;
    usize h = 0, idx = front.idx;
    while (idx >= n->len) {
      Internal* parent = n->parent;
      usize pidx = n->parent_idx;
      Ops::free_node(n, h);
      if (VESK_UNLIKELY(parent == nullptr))
        core::panicking::panic_str_nounwind("called `Option::unwrap()` on a `None` value");
      n = &parent->data;
      idx = pidx;
      ++h;
    }
    Handle kv{n, h, idx};
    front = next_leaf_edge(kv);
    return kv;
  }
  static Handle deallocating_next_back(Handle& back) noexcept {
    Leaf* n = back.node;
    usize h = 0, idx = back.idx;
    while (idx == 0) {
      Internal* parent = n->parent;
      usize pidx = n->parent_idx;
      Ops::free_node(n, h);
      if (VESK_UNLIKELY(parent == nullptr))
        core::panicking::panic_str_nounwind("called `Option::unwrap()` on a `None` value");
      n = &parent->data;
      idx = pidx;
      ++h;
    }
    Handle kv{n, h, idx - 1};
    back = prev_leaf_edge(kv);
    return kv;
  }
  // Frees the node of a leaf edge and every node above it.
  static void deallocating_end(Handle e) noexcept {
    Leaf* n = e.node;
    usize h = 0;
    while (n != nullptr) {
      Internal* parent = n->parent;
      Ops::free_node(n, h);
      n = parent ? &parent->data : nullptr;
      ++h;
    }
  }

  // Destroys the pair at kv; the value is destroyed even if the key's
  // destructor panics.
  static void drop_kv(Handle kv) noexcept(::std::is_nothrow_destructible_v<K>&& ::std::is_nothrow_destructible_v<V>) {
    if constexpr (::std::is_nothrow_destructible_v<K>) {
      kv.node->keys[kv.idx].~K();
      kv.node->vals[kv.idx].~V();
    } else {
      // Runs only while a panic of the key's destructor unwinds.
      struct ValGuard {
        V* v;
        ~ValGuard() {
          if (v) v->~V();
        }
      } g{kv.node->vals + kv.idx};
      kv.node->keys[kv.idx].~K();
      g.v = nullptr;
      kv.node->vals[kv.idx].~V();
    }
  }
};

}  // namespace detail

}  // namespace vesk::alloc::collections::btree
