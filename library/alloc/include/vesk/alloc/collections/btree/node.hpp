// The nodes of the ordered map's B-tree and the operations on one or two
// neighbouring nodes: fitting a pair in, splitting, stealing and merging.
//
// A leaf holds up to CAPACITY key-value pairs in key order; an internal node
// is a leaf record followed by CAPACITY + 1 child pointers, one more than its
// pairs. Every node other than the root holds at least MIN_LEN pairs after a
// completed operation, and all leaves are at the same depth. Nodes do not
// know their height: whoever walks the tree counts levels, and frees a node
// with the layout its height implies.
#pragma once

#include <immintrin.h>

#include "vesk/alloc/alloc.hpp"
#include "vesk/alloc/relocate.hpp"
#include "vesk/core/cpu.hpp"
#include "vesk/core/panicking.hpp"
#include "vesk/core/slice/copy.hpp"

namespace vesk::alloc::collections::btree::node {

inline constexpr usize B = 6;
inline constexpr usize CAPACITY = 2 * B - 1;
inline constexpr usize MIN_LEN = B - 1;

template <class K, class V>
struct InternalNode;

template <class K, class V>
struct LeafNode {
  InternalNode<K, V>* parent;  // null for the root
  u16 parent_idx;              // this node's edge index in the parent
  u16 len;                     // pairs stored
  union {
    K keys[CAPACITY];  // the first len are live, in increasing order
  };
  union {
    V vals[CAPACITY];
  };
  LeafNode() noexcept {}
  ~LeafNode() {}
};

template <class K, class V>
struct InternalNode {
  LeafNode<K, V> data;
  LeafNode<K, V>* edges[CAPACITY + 1];  // the first len + 1 are set
  InternalNode() noexcept {}
};

template <class K, class V>
VESK_INLINE InternalNode<K, V>* as_internal(LeafNode<K, V>* n) noexcept {
  return reinterpret_cast<InternalNode<K, V>*>(n);
}

// Where a full node of CAPACITY pairs splits when a pair must go in at edge
// index e: the pair that moves up, the side that receives the new pair, and
// the index on that side.
enum class LeftOrRight : u8 { Left = 0, Right = 1 };
struct SplitPoint {
  usize middle;
  LeftOrRight side;
  usize insert_idx;
  friend constexpr bool operator==(SplitPoint, SplitPoint) noexcept = default;
};
constexpr SplitPoint splitpoint(usize e) noexcept {
  if (e < B - 1) return {B - 2, LeftOrRight::Left, e};
  if (e == B - 1) return {B - 1, LeftOrRight::Left, e};
  if (e == B) return {B - 1, LeftOrRight::Right, 0};
  return {B, LeftOrRight::Right, e - (B + 1)};
}

// The consistency checks; none can fire on a map used through its interface.
[[noreturn]] VESK_API void check_failed(core::str what, const core::Location& loc = VESK_CALLER);
#define VESK_BTREE_CHECK(cond, text)                                                         \
  do {                                                                                       \
    if (VESK_UNLIKELY(!(cond))) ::vesk::alloc::collections::btree::node::check_failed(text); \
  } while (0)

// Moves within and between nodes are short (at most a node's array of
// pairs or edges): those of types whose whole array fits in SHORT_MOVE bytes
// go through the inline block moves of core::slice::copy, not the C
// library's memmove and memcpy, which start slowly on blocks this short.
using core::slice::copy::move_bytes;
using core::slice::copy::SHORT_MOVE;

// Slots of a node's arrays (at most CAPACITY + 1 of them): relocate's
// moves, with the short block moves above for types that move by their
// bytes and whose arrays are short enough.
static_assert((CAPACITY + 1) * sizeof(void*) <= SHORT_MOVE, "an edge array moves by move_bytes");
template <class T>
inline constexpr bool short_moves = relocate::trivially_relocatable<T> && (CAPACITY + 1) * sizeof(T) <= SHORT_MOVE;
template <class T>
VESK_INLINE void move_slots(T* dst, T* src, usize n) noexcept {
  if constexpr (short_moves<T>)
    move_bytes(static_cast<void*>(dst), static_cast<const void*>(src), n * sizeof(T));
  else
    relocate::move_slots(dst, src, n);
}
template <class T>
VESK_INLINE void move_slots_nonoverlapping(T* dst, T* src, usize n) noexcept {
  if constexpr (short_moves<T>)
    move_bytes(static_cast<void*>(dst), static_cast<const void*>(src), n * sizeof(T));
  else
    relocate::move_slots_nonoverlapping(dst, src, n);
}

// Keys that the walk down the tree may search with vector compares of
// whole key arrays (tree.hpp): integers and pointers of 4 or 8 bytes. Their
// nodes are allocated with the key slots zeroed, so that every slot, live
// or not, always holds bytes that were written.
template <class K>
inline constexpr bool vector_keys =
    (::std::is_integral_v<K> || ::std::is_pointer_v<K>) && (sizeof(K) == 8 || sizeof(K) == 4);

// Pairs of an 8-byte key and an 8-byte value that move by their bytes: on a
// CPU with AVX2 a slot is opened or closed by blending whole windows of the
// key and value arrays (Ops::open_slot_avx2), with no branch on how many
// pairs move. A branch there depends on the leaf, the last data an
// operation waits for, and its mispredictions cost more than the moves.
// Their nodes are allocated with both arrays zeroed, so the windows only
// ever copy written bytes.
template <class K, class V>
inline constexpr bool vector_moves = sizeof(K) == 8 && sizeof(V) == 8 && short_moves<K> && short_moves<V>;

template <class K, class V>
struct Ops {
  using Leaf = LeafNode<K, V>;
  using Internal = InternalNode<K, V>;

  static Layout leaf_layout() noexcept { return Layout::of<Leaf>(); }
  static Layout internal_layout() noexcept { return Layout::of<Internal>(); }

  static VESK_INLINE void zero_slots(Leaf* n) noexcept {
    if constexpr (vector_keys<K> || vector_moves<K, V>) __builtin_memset(static_cast<void*>(n->keys), 0, sizeof n->keys);
    if constexpr (vector_moves<K, V>) __builtin_memset(static_cast<void*>(n->vals), 0, sizeof n->vals);
  }
  // Allocation returns null on failure; the caller decides what to do.
  static Leaf* try_new_leaf() noexcept {
    void* p = alloc::alloc(leaf_layout());
    if (p == nullptr) return nullptr;
    Leaf* n = ::new (p) Leaf();
    n->parent = nullptr;
    n->len = 0;
    zero_slots(n);
    return n;
  }
  static Internal* try_new_internal() noexcept {
    void* p = alloc::alloc(internal_layout());
    if (p == nullptr) return nullptr;
    Internal* n = ::new (p) Internal();
    n->data.parent = nullptr;
    n->data.len = 0;
    zero_slots(&n->data);
    return n;
  }
  static Leaf* new_leaf() {
    Leaf* n = try_new_leaf();
    if (VESK_UNLIKELY(n == nullptr)) handle_alloc_error(leaf_layout());
    return n;
  }
  static void free_node(Leaf* n, usize height) noexcept {
    if (height == 0)
      alloc::dealloc(n, leaf_layout());
    else
      alloc::dealloc(n, internal_layout());
  }

  static VESK_INLINE void set_parent_link(Internal* parent, usize i) noexcept {
    Leaf* child = parent->edges[i];
    child->parent = parent;
    child->parent_idx = u16(i);
  }
  static VESK_INLINE void correct_links(Internal* n, usize from, usize to_inclusive) noexcept {
    for (usize i = from; i <= to_inclusive; ++i) set_parent_link(n, i);
  }

  // Builds a pair in slot idx of a node that has room, moving the later
  // pairs one slot right. The node's length is not changed.
  static VESK_INLINE void open_slot(Leaf* n, usize idx) noexcept {
    if constexpr (vector_moves<K, V>) {
      if (core::cpu::have_avx2()) return open_slot_avx2(n, idx);
    }
    usize len = n->len;
    node::move_slots(n->keys + idx + 1, n->keys + idx, len - idx);
    node::move_slots(n->vals + idx + 1, n->vals + idx, len - idx);
  }
  static VESK_INLINE void close_slot(Leaf* n, usize idx) noexcept {
    if constexpr (vector_moves<K, V>) {
      if (core::cpu::have_avx2()) return close_slot_avx2(n, idx);
    }
    usize len = n->len;
    node::move_slots(n->keys + idx, n->keys + idx + 1, len - idx - 1);
    node::move_slots(n->vals + idx, n->vals + idx + 1, len - idx - 1);
  }

  // The same moves for vector_moves pairs, over all CAPACITY slots of both
  // arrays: slot j takes slot j - 1 (opening) or j + 1 (closing) when it
  // lies past idx, else keeps its own. Three 4-slot windows cover the slots
  // that change (1-4, 5-8, 7-10 when opening; 0-3, 4-7, 6-9 when closing);
  // every window is loaded before any is stored, and no access leaves the
  // array. Slots past len receive stale bytes, which is harmless.
#define VESK_BTREE_AVX2 __attribute__((target("avx2")))
  static VESK_BTREE_AVX2 VESK_INLINE __m256i window(const void* p) noexcept {
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
  }
  static VESK_BTREE_AVX2 VESK_INLINE void put(void* p, __m256i v) noexcept {
    _mm256_storeu_si256(static_cast<__m256i*>(p), v);
  }
  static VESK_BTREE_AVX2 VESK_INLINE void open_array(void* array, usize idx) noexcept {
    char* a = static_cast<char*>(array);
    const __m256i x = _mm256_set1_epi64x(i64(idx));
    __m256i own0 = window(a + 8), own1 = window(a + 40), own2 = window(a + 56);
    __m256i left0 = window(a), left1 = window(a + 32), left2 = window(a + 48);
    __m256i m0 = _mm256_cmpgt_epi64(_mm256_setr_epi64x(1, 2, 3, 4), x);
    __m256i m1 = _mm256_cmpgt_epi64(_mm256_setr_epi64x(5, 6, 7, 8), x);
    __m256i m2 = _mm256_cmpgt_epi64(_mm256_setr_epi64x(7, 8, 9, 10), x);
    put(a + 8, _mm256_blendv_epi8(own0, left0, m0));
    put(a + 40, _mm256_blendv_epi8(own1, left1, m1));
    put(a + 56, _mm256_blendv_epi8(own2, left2, m2));
  }
  static VESK_BTREE_AVX2 VESK_INLINE void close_array(void* array, usize idx) noexcept {
    char* a = static_cast<char*>(array);
    const __m256i x = _mm256_set1_epi64x(i64(idx) - 1);
    __m256i own0 = window(a), own1 = window(a + 32), own2 = window(a + 48);
    __m256i right0 = window(a + 8), right1 = window(a + 40), right2 = window(a + 56);
    __m256i m0 = _mm256_cmpgt_epi64(_mm256_setr_epi64x(0, 1, 2, 3), x);
    __m256i m1 = _mm256_cmpgt_epi64(_mm256_setr_epi64x(4, 5, 6, 7), x);
    __m256i m2 = _mm256_cmpgt_epi64(_mm256_setr_epi64x(6, 7, 8, 9), x);
    put(a, _mm256_blendv_epi8(own0, right0, m0));
    put(a + 32, _mm256_blendv_epi8(own1, right1, m1));
    put(a + 48, _mm256_blendv_epi8(own2, right2, m2));
  }
  static VESK_BTREE_AVX2 __attribute__((noinline)) void open_slot_avx2(Leaf* n, usize idx) noexcept {
    static_assert(vector_moves<K, V> && CAPACITY == 11);
    open_array(n->keys, idx);
    open_array(n->vals, idx);
  }
  static VESK_BTREE_AVX2 __attribute__((noinline)) void close_slot_avx2(Leaf* n, usize idx) noexcept {
    static_assert(vector_moves<K, V> && CAPACITY == 11);
    close_array(n->keys, idx);
    close_array(n->vals, idx);
  }
#undef VESK_BTREE_AVX2
  // Inserts a pair at idx of a leaf with fewer than CAPACITY pairs, moving
  // it from the caller's objects (which stay alive, moved from).
  static VESK_INLINE void leaf_insert_fit(Leaf* n, usize idx, K* k, V* v) noexcept {
    open_slot(n, idx);
    ::new (static_cast<void*>(n->keys + idx)) K(::std::move(*k));
    ::new (static_cast<void*>(n->vals + idx)) V(::std::move(*v));
    n->len = u16(n->len + 1);
  }
  // Inserts a pair at idx and the edge to its right at idx + 1 of an
  // internal node with room; the pair is taken out of raw slots k and v.
  static void internal_insert_fit(Internal* n, usize idx, K* k, V* v, Leaf* edge) noexcept {
    usize len = n->data.len;
    open_slot(&n->data, idx);
    node::move_slots_nonoverlapping(n->data.keys + idx, k, 1);
    node::move_slots_nonoverlapping(n->data.vals + idx, v, 1);
    move_bytes(n->edges + idx + 2, n->edges + idx + 1, (len - idx) * sizeof(Leaf*));
    n->edges[idx + 1] = edge;
    n->data.len = u16(len + 1);
    correct_links(n, idx + 1, len + 1);
  }

  // Moves the pairs after `middle` into `right` (an empty node of the same
  // kind) and the middle pair into (k, v); the left node keeps `middle` pairs.
  static void split_pairs(Leaf* left, Leaf* right, usize middle, K* k, V* v) noexcept {
    usize len = left->len;
    usize new_len = len - middle - 1;
    node::move_slots_nonoverlapping(right->keys, left->keys + middle + 1, new_len);
    node::move_slots_nonoverlapping(right->vals, left->vals + middle + 1, new_len);
    node::move_slots_nonoverlapping(k, left->keys + middle, 1);
    node::move_slots_nonoverlapping(v, left->vals + middle, 1);
    left->len = u16(middle);
    right->len = u16(new_len);
  }
  static void split_internal(Internal* left, Internal* right, usize middle, K* k, V* v) noexcept {
    usize old_len = left->data.len;
    split_pairs(&left->data, &right->data, middle, k, v);
    usize new_len = right->data.len;
    VESK_BTREE_CHECK(old_len - middle == new_len + 1, "assertion failed: src.len() == dst.len()");
    move_bytes(right->edges, left->edges + middle + 1, (new_len + 1) * sizeof(Leaf*));
    correct_links(right, 0, new_len);
  }

  // Moves count pairs from the left sibling through the parent into right.
  static void bulk_steal_left(Internal* parent, usize sep, Leaf* left, Leaf* right, usize height,
                              usize count) noexcept {
    usize old_right_len = right->len, old_left_len = left->len;
    VESK_BTREE_CHECK(old_right_len + count <= CAPACITY, "assertion failed: old_right_len + count <= CAPACITY");
    VESK_BTREE_CHECK(old_left_len >= count, "assertion failed: old_left_len >= count");
    usize new_left_len = old_left_len - count, new_right_len = old_right_len + count;
    Leaf* p = &parent->data;
    node::move_slots(right->keys + count, right->keys, old_right_len);
    node::move_slots(right->vals + count, right->vals, old_right_len);
    node::move_slots_nonoverlapping(right->keys, left->keys + new_left_len + 1, count - 1);
    node::move_slots_nonoverlapping(right->vals, left->vals + new_left_len + 1, count - 1);
    node::move_slots_nonoverlapping(right->keys + count - 1, p->keys + sep, 1);
    node::move_slots_nonoverlapping(right->vals + count - 1, p->vals + sep, 1);
    node::move_slots_nonoverlapping(p->keys + sep, left->keys + new_left_len, 1);
    node::move_slots_nonoverlapping(p->vals + sep, left->vals + new_left_len, 1);
    left->len = u16(new_left_len);
    right->len = u16(new_right_len);
    if (height > 0) {
      Internal* l = as_internal(left);
      Internal* r = as_internal(right);
      move_bytes(r->edges + count, r->edges, (old_right_len + 1) * sizeof(Leaf*));
      move_bytes(r->edges, l->edges + new_left_len + 1, count * sizeof(Leaf*));
      correct_links(r, 0, new_right_len);
    }
  }

  // Moves count pairs from the right sibling through the parent into left.
  static void bulk_steal_right(Internal* parent, usize sep, Leaf* left, Leaf* right, usize height,
                               usize count) noexcept {
    usize old_left_len = left->len, old_right_len = right->len;
    VESK_BTREE_CHECK(old_left_len + count <= CAPACITY, "assertion failed: old_left_len + count <= CAPACITY");
    VESK_BTREE_CHECK(old_right_len >= count, "assertion failed: old_right_len >= count");
    usize new_left_len = old_left_len + count, new_right_len = old_right_len - count;
    Leaf* p = &parent->data;
    node::move_slots_nonoverlapping(left->keys + old_left_len, p->keys + sep, 1);
    node::move_slots_nonoverlapping(left->vals + old_left_len, p->vals + sep, 1);
    node::move_slots_nonoverlapping(left->keys + old_left_len + 1, right->keys, count - 1);
    node::move_slots_nonoverlapping(left->vals + old_left_len + 1, right->vals, count - 1);
    node::move_slots_nonoverlapping(p->keys + sep, right->keys + count - 1, 1);
    node::move_slots_nonoverlapping(p->vals + sep, right->vals + count - 1, 1);
    node::move_slots(right->keys, right->keys + count, new_right_len);
    node::move_slots(right->vals, right->vals + count, new_right_len);
    left->len = u16(new_left_len);
    right->len = u16(new_right_len);
    if (height > 0) {
      Internal* l = as_internal(left);
      Internal* r = as_internal(right);
      move_bytes(l->edges + old_left_len + 1, r->edges, count * sizeof(Leaf*));
      move_bytes(r->edges, r->edges + count, (new_right_len + 1) * sizeof(Leaf*));
      correct_links(l, old_left_len + 1, new_left_len);
      correct_links(r, 0, new_right_len);
    }
  }

  // Merges right and the separator into left, removes both from the parent
  // and frees right.
  static void merge(Internal* parent, usize sep, Leaf* left, Leaf* right, usize height) noexcept {
    usize old_left_len = left->len, right_len = right->len;
    usize new_left_len = old_left_len + 1 + right_len;
    VESK_BTREE_CHECK(new_left_len <= CAPACITY, "assertion failed: new_left_len <= CAPACITY");
    Leaf* p = &parent->data;
    usize parent_len = p->len;
    node::move_slots_nonoverlapping(left->keys + old_left_len, p->keys + sep, 1);
    node::move_slots_nonoverlapping(left->vals + old_left_len, p->vals + sep, 1);
    node::move_slots(p->keys + sep, p->keys + sep + 1, parent_len - sep - 1);
    node::move_slots(p->vals + sep, p->vals + sep + 1, parent_len - sep - 1);
    node::move_slots_nonoverlapping(left->keys + old_left_len + 1, right->keys, right_len);
    node::move_slots_nonoverlapping(left->vals + old_left_len + 1, right->vals, right_len);
    move_bytes(parent->edges + sep + 1, parent->edges + sep + 2, (parent_len - sep - 1) * sizeof(Leaf*));
    p->len = u16(parent_len - 1);
    correct_links(parent, sep + 1, parent_len - 1);
    left->len = u16(new_left_len);
    if (height > 0) {
      Internal* l = as_internal(left);
      move_bytes(l->edges + old_left_len + 1, as_internal(right)->edges, (right_len + 1) * sizeof(Leaf*));
      correct_links(l, old_left_len + 1, new_left_len);
    }
    free_node(right, height);
  }
};

}  // namespace vesk::alloc::collections::btree::node
