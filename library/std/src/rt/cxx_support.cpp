// The out-of-line pieces that the header-only containers and utilities of
// the C++ library call, each written from its contract: the red-black tree
// steps behind <map> and <set>, the list node links behind <list>, the prime
// bucket policy behind the unordered containers, the byte hashes behind
// std::hash of strings, the two clocks of <chrono>, the make_shared tag test
// that a program without RTTI asks for, std::bind's placeholder objects, and
// the 16-byte atomics that the compiler leaves to a run-time library. The exception side (throw helpers,
// exception classes) is cxx_exception.cpp.
#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <typeinfo>
#include <unordered_map>

#include "sys/unix/abort.hpp"
#include "vesk/std/sys/unix/time.hpp"
#include "vesk/std_detect/detect/mod.hpp"

namespace v = ::vesk;
namespace sysu = ::vesk::std::sys::unix;

// ---- red-black trees ---------------------------------------------------------
// The tree's header node is its end(): red, its parent the root, its left the
// leftmost node and its right the rightmost; the root's parent is the header.
// An empty tree's header has no parent and points at itself both ways.

namespace std {

namespace {
using Node = _Rb_tree_node_base;

inline bool is_red(const Node* n) noexcept { return n != nullptr && n->_M_color == _S_red; }

void rotate_left(Node* x, Node*& root) noexcept {
  Node* y = x->_M_right;
  x->_M_right = y->_M_left;
  if (y->_M_left != nullptr) y->_M_left->_M_parent = x;
  y->_M_parent = x->_M_parent;
  if (x == root) {
    root = y;
  } else if (x == x->_M_parent->_M_left) {
    x->_M_parent->_M_left = y;
  } else {
    x->_M_parent->_M_right = y;
  }
  y->_M_left = x;
  x->_M_parent = y;
}

void rotate_right(Node* x, Node*& root) noexcept {
  Node* y = x->_M_left;
  x->_M_left = y->_M_right;
  if (y->_M_right != nullptr) y->_M_right->_M_parent = x;
  y->_M_parent = x->_M_parent;
  if (x == root) {
    root = y;
  } else if (x == x->_M_parent->_M_right) {
    x->_M_parent->_M_right = y;
  } else {
    x->_M_parent->_M_left = y;
  }
  y->_M_right = x;
  x->_M_parent = y;
}

Node* increment(Node* x) noexcept {
  if (x->_M_right != nullptr) {
    x = x->_M_right;
    while (x->_M_left != nullptr) x = x->_M_left;
    return x;
  }
  Node* y = x->_M_parent;
  while (x == y->_M_right) {
    x = y;
    y = y->_M_parent;
  }
  // Stepping past the rightmost node climbs to the header, whose parent (the
  // root) may be the node it came from: then x is already the header.
  return x->_M_right != y ? y : x;
}

Node* decrement(Node* x) noexcept {
  // The header (end()) steps back to the rightmost node. It is the only red
  // node whose grandparent is itself (the root is black).
  if (x->_M_color == _S_red && (x->_M_parent == nullptr || x->_M_parent->_M_parent == x)) return x->_M_right;
  if (x->_M_left != nullptr) {
    Node* y = x->_M_left;
    while (y->_M_right != nullptr) y = y->_M_right;
    return y;
  }
  Node* y = x->_M_parent;
  while (x == y->_M_left) {
    x = y;
    y = y->_M_parent;
  }
  return y;
}
}  // namespace

_Rb_tree_node_base* _Rb_tree_increment(_Rb_tree_node_base* x) throw() { return increment(x); }
const _Rb_tree_node_base* _Rb_tree_increment(const _Rb_tree_node_base* x) throw() {
  return increment(const_cast<Node*>(x));
}
_Rb_tree_node_base* _Rb_tree_decrement(_Rb_tree_node_base* x) throw() { return decrement(x); }
const _Rb_tree_node_base* _Rb_tree_decrement(const _Rb_tree_node_base* x) throw() {
  return decrement(const_cast<Node*>(x));
}

// Links x below p (as its left child when insert_left), then restores the
// colouring: a red node never has a red parent, and every path from a node
// down to a leaf passes as many black nodes.
void _Rb_tree_insert_and_rebalance(const bool insert_left, _Rb_tree_node_base* x, _Rb_tree_node_base* p,
                                   _Rb_tree_node_base& header) throw() {
  Node*& root = header._M_parent;
  x->_M_parent = p;
  x->_M_left = nullptr;
  x->_M_right = nullptr;
  x->_M_color = _S_red;
  if (insert_left) {
    p->_M_left = x;  // for the first node, p is the header: its leftmost
    if (p == &header) {
      header._M_parent = x;
      header._M_right = x;
    } else if (p == header._M_left) {
      header._M_left = x;
    }
  } else {
    p->_M_right = x;
    if (p == header._M_right) header._M_right = x;
  }
  while (x != root && x->_M_parent->_M_color == _S_red) {
    Node* grand = x->_M_parent->_M_parent;
    if (x->_M_parent == grand->_M_left) {
      Node* uncle = grand->_M_right;
      if (is_red(uncle)) {
        x->_M_parent->_M_color = _S_black;
        uncle->_M_color = _S_black;
        grand->_M_color = _S_red;
        x = grand;
      } else {
        if (x == x->_M_parent->_M_right) {
          x = x->_M_parent;
          rotate_left(x, root);
        }
        x->_M_parent->_M_color = _S_black;
        grand->_M_color = _S_red;
        rotate_right(grand, root);
      }
    } else {
      Node* uncle = grand->_M_left;
      if (is_red(uncle)) {
        x->_M_parent->_M_color = _S_black;
        uncle->_M_color = _S_black;
        grand->_M_color = _S_red;
        x = grand;
      } else {
        if (x == x->_M_parent->_M_left) {
          x = x->_M_parent;
          rotate_right(x, root);
        }
        x->_M_parent->_M_color = _S_black;
        grand->_M_color = _S_red;
        rotate_left(grand, root);
      }
    }
  }
  root->_M_color = _S_black;
}

// Unlinks z and returns it for the caller to free. A node with two children
// is replaced by its successor, which is relinked into z's place (not copied),
// so that iterators to every other node stay valid.
_Rb_tree_node_base* _Rb_tree_rebalance_for_erase(_Rb_tree_node_base* const z, _Rb_tree_node_base& header) throw() {
  Node*& root = header._M_parent;
  Node*& leftmost = header._M_left;
  Node*& rightmost = header._M_right;
  Node* y = z;  // the node that leaves its position
  Node* x;      // the node that takes y's old position (may be null)
  Node* x_parent;
  if (y->_M_left == nullptr) {
    x = y->_M_right;
  } else if (y->_M_right == nullptr) {
    x = y->_M_left;
  } else {
    y = y->_M_right;
    while (y->_M_left != nullptr) y = y->_M_left;
    x = y->_M_right;
  }
  if (y != z) {
    // y, z's successor, takes z's place, colour and children.
    z->_M_left->_M_parent = y;
    y->_M_left = z->_M_left;
    if (y != z->_M_right) {
      x_parent = y->_M_parent;
      if (x != nullptr) x->_M_parent = y->_M_parent;
      y->_M_parent->_M_left = x;
      y->_M_right = z->_M_right;
      z->_M_right->_M_parent = y;
    } else {
      x_parent = y;
    }
    if (root == z) {
      root = y;
    } else if (z->_M_parent->_M_left == z) {
      z->_M_parent->_M_left = y;
    } else {
      z->_M_parent->_M_right = y;
    }
    y->_M_parent = z->_M_parent;
    ::std::swap(y->_M_color, z->_M_color);
    y = z;  // z, with y's old colour, is what left the tree
  } else {
    x_parent = y->_M_parent;
    if (x != nullptr) x->_M_parent = y->_M_parent;
    if (root == z) {
      root = x;
    } else if (z->_M_parent->_M_left == z) {
      z->_M_parent->_M_left = x;
    } else {
      z->_M_parent->_M_right = x;
    }
    // z had at most one child, so it can be an end of the order.
    if (leftmost == z) leftmost = z->_M_right == nullptr ? z->_M_parent : _Rb_tree_node_base::_S_minimum(x);
    if (rightmost == z) rightmost = z->_M_left == nullptr ? z->_M_parent : _Rb_tree_node_base::_S_maximum(x);
  }
  if (y->_M_color == _S_red) return y;
  // A black node left: the paths through x are one black node short.
  while (x != root && !is_red(x)) {
    if (x == x_parent->_M_left) {
      Node* w = x_parent->_M_right;
      if (w->_M_color == _S_red) {
        w->_M_color = _S_black;
        x_parent->_M_color = _S_red;
        rotate_left(x_parent, root);
        w = x_parent->_M_right;
      }
      if (!is_red(w->_M_left) && !is_red(w->_M_right)) {
        w->_M_color = _S_red;
        x = x_parent;
        x_parent = x_parent->_M_parent;
      } else {
        if (!is_red(w->_M_right)) {
          w->_M_left->_M_color = _S_black;
          w->_M_color = _S_red;
          rotate_right(w, root);
          w = x_parent->_M_right;
        }
        w->_M_color = x_parent->_M_color;
        x_parent->_M_color = _S_black;
        if (w->_M_right != nullptr) w->_M_right->_M_color = _S_black;
        rotate_left(x_parent, root);
        break;
      }
    } else {
      Node* w = x_parent->_M_left;
      if (w->_M_color == _S_red) {
        w->_M_color = _S_black;
        x_parent->_M_color = _S_red;
        rotate_right(x_parent, root);
        w = x_parent->_M_left;
      }
      if (!is_red(w->_M_right) && !is_red(w->_M_left)) {
        w->_M_color = _S_red;
        x = x_parent;
        x_parent = x_parent->_M_parent;
      } else {
        if (!is_red(w->_M_left)) {
          w->_M_right->_M_color = _S_black;
          w->_M_color = _S_red;
          rotate_left(w, root);
          w = x_parent->_M_left;
        }
        w->_M_color = x_parent->_M_color;
        x_parent->_M_color = _S_black;
        if (w->_M_left != nullptr) w->_M_left->_M_color = _S_black;
        rotate_right(x_parent, root);
        break;
      }
    }
  }
  if (x != nullptr) x->_M_color = _S_black;
  return y;
}

// The black nodes from node up to root, both included (the tree's check).
unsigned int _Rb_tree_black_count(const _Rb_tree_node_base* node, const _Rb_tree_node_base* root) throw() {
  if (node == nullptr) return 0;
  unsigned int count = 0;
  for (;;) {
    if (node->_M_color == _S_black) ++count;
    if (node == root) return count;
    node = node->_M_parent;
  }
}

// ---- list nodes ------------------------------------------------------------
// A list is a ring through its header node; an empty list's header points at
// itself both ways.

namespace __detail {

void _List_node_base::swap(_List_node_base& x, _List_node_base& y) noexcept {
  auto relink = [](_List_node_base& h) { h._M_next->_M_prev = h._M_prev->_M_next = &h; };
  bool x_empty = x._M_next == &x;
  bool y_empty = y._M_next == &y;
  if (!x_empty && !y_empty) {
    ::std::swap(x._M_next, y._M_next);
    ::std::swap(x._M_prev, y._M_prev);
    relink(x);
    relink(y);
  } else if (!x_empty) {
    y._M_next = x._M_next;
    y._M_prev = x._M_prev;
    relink(y);
    x._M_next = x._M_prev = &x;
  } else if (!y_empty) {
    x._M_next = y._M_next;
    x._M_prev = y._M_prev;
    relink(x);
    y._M_next = y._M_prev = &y;
  }
}

// Moves [first, last) of any list to just before this node.
void _List_node_base::_M_transfer(_List_node_base* const first, _List_node_base* const last) noexcept {
  if (this == last || first == last) return;
  _List_node_base* before_first = first->_M_prev;
  _List_node_base* final = last->_M_prev;
  _List_node_base* before_this = _M_prev;
  before_first->_M_next = last;
  last->_M_prev = before_first;
  before_this->_M_next = first;
  first->_M_prev = before_this;
  final->_M_next = this;
  _M_prev = final;
}

// Reverses the ring that this header heads.
void _List_node_base::_M_reverse() noexcept {
  _List_node_base* n = this;
  do {
    ::std::swap(n->_M_next, n->_M_prev);
    n = n->_M_prev;  // the old next
  } while (n != this);
}

// Links this node in just before position.
void _List_node_base::_M_hook(_List_node_base* const position) noexcept {
  _M_next = position;
  _M_prev = position->_M_prev;
  position->_M_prev->_M_next = this;
  position->_M_prev = this;
}

void _List_node_base::_M_unhook() noexcept {
  _M_prev->_M_next = _M_next;
  _M_next->_M_prev = _M_prev;
}

// ---- hash-table bucket counts ----------------------------------------------

namespace {
using u64 = v::u64;
using u128 = unsigned __int128;

u64 mul_mod(u64 a, u64 b, u64 m) noexcept { return u64(u128(a) * b % m); }
u64 pow_mod(u64 a, u64 e, u64 m) noexcept {
  u64 r = 1;
  for (a %= m; e != 0; e >>= 1) {
    if (e & 1) r = mul_mod(r, a, m);
    a = mul_mod(a, a, m);
  }
  return r;
}

// Miller-Rabin with the first twelve primes as witnesses: exact for every
// 64-bit number.
bool is_prime(u64 n) noexcept {
  static constexpr u64 witnesses[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37};
  if (n < 2) return false;
  for (u64 p : witnesses) {
    if (n % p == 0) return n == p;
  }
  u64 d = n - 1;
  int s = 0;
  while ((d & 1) == 0) {
    d >>= 1;
    ++s;
  }
  for (u64 a : witnesses) {
    u64 x = pow_mod(a, d, n);
    if (x == 1 || x == n - 1) continue;
    bool composite = true;
    for (int i = 1; i < s && composite; ++i) {
      x = mul_mod(x, x, n);
      composite = x != n - 1;
    }
    if (composite) return false;
  }
  return true;
}

// The largest 64-bit prime: no bucket count can go beyond it.
constexpr u64 LARGEST_PRIME = 18446744073709551557ull;

v::usize elements_for(v::usize buckets, float max_load) noexcept {
  double n = double(buckets) * double(max_load);
  return n >= 18446744073709551615.0 ? v::usize(-1) : v::usize(n);
}
}  // namespace

// The smallest prime no smaller than n (1 for n <= 1: one bucket), and the
// element count at which it must grow again.
::std::size_t _Prime_rehash_policy::_M_next_bkt(::std::size_t n) const {
  ::std::size_t buckets;
  if (n <= 1) {
    buckets = 1;
  } else if (n >= LARGEST_PRIME) {
    buckets = LARGEST_PRIME;
  } else {
    buckets = n;
    while (!is_prime(buckets)) ++buckets;
  }
  _M_next_resize = elements_for(buckets, _M_max_load_factor);
  return buckets;
}

// Whether n_ins more elements on top of n_elt fit n_bkt buckets; when they do
// not, the new bucket count: at least twice the old one.
::std::pair<bool, ::std::size_t> _Prime_rehash_policy::_M_need_rehash(::std::size_t n_bkt, ::std::size_t n_elt,
                                                                     ::std::size_t n_ins) const {
  ::std::size_t wanted = n_elt + n_ins < n_elt ? ::std::size_t(-1) : n_elt + n_ins;
  if (wanted <= _M_next_resize) return {false, 0};
  double min_buckets = double(wanted) / double(_M_max_load_factor);
  if (min_buckets >= double(n_bkt)) {
    ::std::size_t at_least = min_buckets >= 18446744073709551615.0 ? ::std::size_t(-1) : ::std::size_t(min_buckets) + 1;
    ::std::size_t doubled = n_bkt > ::std::size_t(-1) / _S_growth_factor ? ::std::size_t(-1) : n_bkt * _S_growth_factor;
    return {true, _M_next_bkt(at_least > doubled ? at_least : doubled)};
  }
  _M_next_resize = elements_for(n_bkt, _M_max_load_factor);
  return {false, 0};
}

}  // namespace __detail

// ---- byte hashes ----------------------------------------------------------

// MurmurHash64A: std::hash of strings and of any byte run the headers hash.
::std::size_t _Hash_bytes(const void* ptr, ::std::size_t len, ::std::size_t seed) {
  constexpr v::u64 m = 0xc6a4a7935bd1e995ull;
  constexpr int r = 47;
  const unsigned char* p = static_cast<const unsigned char*>(ptr);
  v::u64 h = seed ^ (len * m);
  for (; len >= 8; len -= 8, p += 8) {
    v::u64 k;
    __builtin_memcpy(&k, p, 8);
    k *= m;
    k ^= k >> r;
    k *= m;
    h ^= k;
    h *= m;
  }
  if (len != 0) {
    v::u64 tail = 0;
    for (::std::size_t i = 0; i < len; ++i) tail |= v::u64(p[i]) << (8 * i);
    h ^= tail;
    h *= m;
  }
  h ^= h >> r;
  h *= m;
  h ^= h >> r;
  return h;
}

// FNV-1a, for std::_Fnv_hash_impl.
::std::size_t _Fnv_hash_bytes(const void* ptr, ::std::size_t len, ::std::size_t seed) {
  const unsigned char* p = static_cast<const unsigned char*>(ptr);
  v::u64 h = seed;
  for (::std::size_t i = 0; i < len; ++i) {
    h ^= p[i];
    h *= 1099511628211ull;
  }
  return h;
}

// ---- make_shared without RTTI ------------------------------------------------
// Code built with RTTI asks a make_shared control block for its object with
// the real type information of the tag; this tells it apart by name.
bool _Sp_make_shared_tag::_S_eq(const type_info& ti) noexcept {
  const char* const* name = reinterpret_cast<const char* const*>(&ti) + 1;  // after the vtable pointer
  if (*name == nullptr) return false;
  const char* n = **name == '*' ? *name + 1 : *name;
  return __builtin_strcmp(n, "St19_Sp_make_shared_tag") == 0;
}

// ---- std::bind's placeholders -------------------------------------------------
// <functional> declares them extern; they are empty objects.
namespace placeholders {
#define VESK_PLACEHOLDER(n) const _Placeholder<n> _##n{};
VESK_PLACEHOLDER(1) VESK_PLACEHOLDER(2) VESK_PLACEHOLDER(3) VESK_PLACEHOLDER(4) VESK_PLACEHOLDER(5)
VESK_PLACEHOLDER(6) VESK_PLACEHOLDER(7) VESK_PLACEHOLDER(8) VESK_PLACEHOLDER(9) VESK_PLACEHOLDER(10)
VESK_PLACEHOLDER(11) VESK_PLACEHOLDER(12) VESK_PLACEHOLDER(13) VESK_PLACEHOLDER(14) VESK_PLACEHOLDER(15)
VESK_PLACEHOLDER(16) VESK_PLACEHOLDER(17) VESK_PLACEHOLDER(18) VESK_PLACEHOLDER(19) VESK_PLACEHOLDER(20)
VESK_PLACEHOLDER(21) VESK_PLACEHOLDER(22) VESK_PLACEHOLDER(23) VESK_PLACEHOLDER(24) VESK_PLACEHOLDER(25)
VESK_PLACEHOLDER(26) VESK_PLACEHOLDER(27) VESK_PLACEHOLDER(28) VESK_PLACEHOLDER(29)
#undef VESK_PLACEHOLDER
}  // namespace placeholders

}  // namespace std

// ---- clocks ------------------------------------------------------------------

std::chrono::system_clock::time_point std::chrono::system_clock::now() noexcept {
  namespace t = sysu::time;
  t::Timespec ts = t::Timespec::now(t::CLOCK_REALTIME_ID);
  return time_point(duration(ts.tv_sec * t::NSEC_PER_SEC + ts.tv_nsec));
}

std::chrono::steady_clock::time_point std::chrono::steady_clock::now() noexcept {
  namespace t = sysu::time;
  t::Timespec ts = t::Timespec::now(t::CLOCK_MONOTONIC_ID);
  return time_point(duration(ts.tv_sec * t::NSEC_PER_SEC + ts.tv_nsec));
}

// ---- 16-byte atomics -----------------------------------------------------------
// The compiler calls these for every atomic operation on a 16-byte object.
// All of them are one lock cmpxchg16b (a full barrier, so every memory order
// is met), hence lock-free and consistent with one another. A processor
// without the instruction ends the process with a message instead.

namespace {
using u128 = unsigned __int128;

void require_cmpxchg16b() {
  if (!VESK_IS_X86_FEATURE_DETECTED("cmpxchg16b")) sysu::rtabort("16-byte atomics need the cmpxchg16b instruction");
}

// Compares *p with *expected and stores desired if they are equal; otherwise
// loads *p into *expected.
bool cas16(volatile void* p, u128* expected, u128 desired) noexcept {
  v::u64 lo = v::u64(*expected), hi = v::u64(*expected >> 64);
  bool equal;
  asm volatile("lock cmpxchg16b %1"
               : "=@ccz"(equal), "+m"(*static_cast<volatile u128*>(p)), "+a"(lo), "+d"(hi)
               : "b"(v::u64(desired)), "c"(v::u64(desired >> 64))
               : "memory");
  *expected = (u128(hi) << 64) | lo;
  return equal;
}
}  // namespace

// Named by assembler labels: the compiler knows these names as built-ins of
// other signatures.
extern "C" {
VESK_API u128 vesk_atomic_load_16(const volatile void* p, int) asm("__atomic_load_16");
VESK_API void vesk_atomic_store_16(volatile void* p, u128 value, int) asm("__atomic_store_16");
VESK_API u128 vesk_atomic_exchange_16(volatile void* p, u128 value, int) asm("__atomic_exchange_16");
VESK_API bool vesk_atomic_compare_exchange_16(volatile void* p, void* expected, u128 desired, int, int) asm(
    "__atomic_compare_exchange_16");
VESK_API bool vesk_atomic_is_lock_free(v::usize size, const volatile void* p) asm("__atomic_is_lock_free");
}

u128 vesk_atomic_load_16(const volatile void* p, int) {
  require_cmpxchg16b();
  u128 value = 0;
  // Stores 0 only where 0 already is; otherwise reads.
  cas16(const_cast<volatile void*>(p), &value, 0);
  return value;
}

void vesk_atomic_store_16(volatile void* p, u128 value, int) {
  require_cmpxchg16b();
  u128 seen = 0;
  while (!cas16(p, &seen, value)) {
  }
}

u128 vesk_atomic_exchange_16(volatile void* p, u128 value, int) {
  require_cmpxchg16b();
  u128 seen = 0;
  while (!cas16(p, &seen, value)) {
  }
  return seen;
}

bool vesk_atomic_compare_exchange_16(volatile void* p, void* expected, u128 desired, int, int) {
  require_cmpxchg16b();
  u128 e;
  __builtin_memcpy(&e, expected, 16);
  bool equal = cas16(p, &e, desired);
  if (!equal) __builtin_memcpy(expected, &e, 16);
  return equal;
}

// Sizes 1 to 8 are plain instructions, 16 the functions above.
bool vesk_atomic_is_lock_free(v::usize size, const volatile void* p) {
  switch (size) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16: return p == nullptr || reinterpret_cast<v::usize>(p) % size == 0;
    default: return false;
  }
}
