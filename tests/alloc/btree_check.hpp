// Test-only access to the ordered map's tree: its shape and an invariant
// checker (key order inside and across nodes, fill bounds, parent links,
// equal leaf depth, and the pair count).
#pragma once

#include "vesk/alloc/collections/btree/map.hpp"

namespace vesk::alloc::collections::btree {

struct Introspect {
  template <class K, class V>
  static usize height(const BTreeMap<K, V>& m) noexcept {
    return m.height_;
  }
  template <class K, class V>
  static bool has_root(const BTreeMap<K, V>& m) noexcept {
    return m.root_ != nullptr;
  }
  // The keys of the node reached from the root by following edge indices.
  template <class K, class V, usize N>
  static usize keys_at(const BTreeMap<K, V>& m, const usize (&path)[N], usize npath, K* out) noexcept {
    node::LeafNode<K, V>* n = m.root_;
    for (usize i = 0; i < npath; ++i) n = node::as_internal(n)->edges[path[i]];
    for (usize i = 0; i < n->len; ++i) out[i] = n->keys[i];
    return n->len;
  }

  // Null when every invariant holds, else what is broken.
  template <class K, class V>
  static const char* check(const BTreeMap<K, V>& m) {
    if (m.root_ == nullptr) return m.length_ == 0 && m.height_ == 0 ? nullptr : "no root but not empty";
    if (m.root_->parent != nullptr) return "root has a parent";
    if (m.root_->len == 0) return "empty root";
    State<K> st;
    const char* err = walk(m.root_, m.height_, true, st);
    if (err) return err;
    if (st.count != m.length_) return "length differs from the pairs in the tree";
    return nullptr;
  }

 private:
  template <class K>
  struct State {
    const K* last = nullptr;
    usize count = 0;
  };
  template <class K, class V>
  static const char* walk(node::LeafNode<K, V>* n, usize h, bool is_root, State<K>& st) {
    if (n->len > node::CAPACITY) return "node over capacity";
    if (!is_root && n->len < node::MIN_LEN) return "node under the minimum length";
    for (usize i = 0; i <= n->len; ++i) {
      if (h > 0) {
        node::LeafNode<K, V>* c = node::as_internal(n)->edges[i];
        if (c->parent != node::as_internal(n)) return "child's parent link is wrong";
        if (c->parent_idx != i) return "child's parent index is wrong";
        if (const char* e = walk(c, h - 1, false, st)) return e;
      }
      if (i == n->len) break;
      if (st.last && !(compare(*st.last, n->keys[i]) < 0)) return "keys out of order";
      st.last = n->keys + i;
      ++st.count;
    }
    return nullptr;
  }
};

}  // namespace vesk::alloc::collections::btree
