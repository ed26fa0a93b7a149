// Sequence, adaptor, ordered and unordered containers over generated data.
// Unordered containers are printed in sorted order: their iteration order is
// the library's choice (bucket counts included), not the program's.
#include <algorithm>
#include <deque>
#include <forward_list>
#include <list>
#include <map>
#include <queue>
#include <set>
#include <stack>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "input.hpp"

// Takes whatever a range-for can walk. Elements are cast to int to match %d, and the name is
// padded to the same width as in SHOW.
template <class C>
static void print_ints(const char* name, const C& c) {
  std::printf("%-28s", name);
  for (auto v : c) std::printf(" %d", int(v));
  std::printf("\n");
}

static void vectors(Input& in) {
  std::vector<int> v;
  for (unsigned i = 0; i < in.count; ++i) v.push_back(int(in.below(1000)));
  // The position is worked out before the insertion: with 100 elements the three copies start at
  // index 50.
  v.insert(v.begin() + v.size() / 2, 3, -1);
  // The minimum keeps the range inside a short vector: a count of 1 leaves only 4 elements to
  // erase.
  v.erase(v.begin(), v.begin() + std::min<size_t>(5, v.size()));
  SHOW("vector size", "%zu", v.size());
  long sum = 0;
  for (size_t i = 0; i < v.size(); i += 7) sum += v.at(i);
  SHOW("vector at() sum", "%ld", sum);
  // Shrinks to a third, rounded down: a count of 100 gives 103, then 98, then 32 elements.
  v.resize(v.size() / 3);
  v.shrink_to_fit();
  print_ints("vector resized", v);
  std::vector<std::string> words;
  // Lengths from 0 to 29 cover both strings short enough to be kept inside the object and ones
  // that need the heap.
  for (unsigned i = 0; i < 40; ++i) words.emplace_back(std::string(in.below(30), char('a' + i % 26)));
  std::vector<std::string> copy = words;
  // The copy must own its strings: clearing the source may not change the letter count below.
  words.clear();
  size_t letters = 0;
  for (const auto& w : copy) letters += w.size();
  SHOW("vector<string> letters", "%zu", letters);
  // The extra 3 bits keep at(1) in range however small the count is.
  std::vector<bool> bits(in.count + 3);
  // Draws may hit the same bit twice, so the number set can be lower than the number of rounds.
  for (unsigned i = 0; i < in.count; i += 3) bits[in.below(unsigned(bits.size()))] = true;
  SHOW("vector<bool> set", "%ld", long(std::count(bits.begin(), bits.end(), true)));
  SHOW("vector<bool> at(1)", "%d", int(bits.at(1)));
}

static void deques_lists(Input& in) {
  std::deque<int> d;
  for (unsigned i = 0; i < in.count; ++i) {
    if (in.below(2)) d.push_back(int(i)); else d.push_front(int(i));
  }
  // Pops a quarter of what was pushed, so the deque cannot run empty here.
  for (unsigned i = 0; i < in.count / 4; ++i) {
    if (in.below(2)) d.pop_back(); else d.pop_front();
  }
  // With 8 elements 777 goes to index 4 and at(9 / 2) below finds it; with 7 it goes to index 3
  // and at(8 / 2) reads its neighbour.
  d.insert(d.begin() + d.size() / 2, 777);
  SHOW("deque size", "%zu", d.size());
  SHOW("deque at(size/2)", "%d", d.at(d.size() / 2));
  print_ints("deque first 20", std::vector<int>(d.begin(), d.begin() + std::min<size_t>(20, d.size())));

  std::list<int> a, b;
  for (unsigned i = 0; i < 30; ++i) a.push_back(int(in.below(50)));
  for (unsigned i = 0; i < 20; ++i) b.push_front(int(in.below(50)));
  // merge needs both lists sorted, and unique drops only adjacent duplicates, so the sorting has
  // to come first.
  a.sort();
  b.sort();
  a.merge(b);
  a.unique();
  print_ints("list merged unique", a);
  a.reverse();
  std::list<int> c{1, 2, 3};
  auto mid = a.begin();
  std::advance(mid, a.size() / 2);
  // Moves the nodes of c in front of mid without copying them, leaving c empty.
  a.splice(mid, c);
  a.remove_if([](int x) { return x % 5 == 0; });
  print_ints("list spliced", a);
  // Both pops have something to remove: the spliced 1, 2 and 3 are not multiples of 5 and survived
  // the filter.
  a.pop_front();
  a.pop_back();
  SHOW("list size", "%zu", a.size());

  std::forward_list<int> f, g;
  for (unsigned i = 0; i < 25; ++i) f.push_front(int(in.below(40)));
  for (unsigned i = 0; i < 10; ++i) g.push_front(int(in.below(40)));
  f.sort();
  g.sort();
  f.merge(g);
  f.unique();
  f.remove_if([](int x) { return x % 7 == 0; });
  f.reverse();
  // A singly linked list can insert only after a position, so before_begin() stands for the place
  // ahead of the first element.
  f.insert_after(f.before_begin(), 99);
  print_ints("forward_list", f);
}

// All three adaptors receive the same 25 values, duplicates included, so only the order in which
// they give them back differs.
static void adaptors(Input& in) {
  std::priority_queue<int> pq;
  std::queue<int> q;
  std::stack<int> s;
  for (unsigned i = 0; i < 25; ++i) {
    int v = int(in.below(100));
    pq.push(v);
    q.push(v);
    s.push(v);
  }
  std::printf("%-28s", "priority_queue order");
  while (!pq.empty()) { std::printf(" %d", pq.top()); pq.pop(); }
  std::printf("\n%-28s", "queue then stack");
  // The queue and the stack hold equally many elements, so testing one for emptiness covers both.
  while (!q.empty()) { std::printf(" %d/%d", q.front(), s.top()); q.pop(); s.pop(); }
  std::printf("\n");
}

static void ordered(Input& in) {
  std::map<int, std::string> m;
  std::multimap<int, int> mm;
  std::set<int> s;
  std::multiset<int> ms;
  for (unsigned i = 0; i < in.count; ++i) {
    int k = int(in.below(in.count));
    // A new key starts with an empty string, and repeats append in order: a key drawn at i = 0 and
    // i = 27 ends as "ab".
    m[k] += char('a' + i % 26);
    mm.emplace(k % 10, int(i));
    s.insert(k);
    ms.insert(k % 17);
  }
  // Erasing an absent key does nothing. The map and the set use separate draws, so their contents
  // drift apart.
  for (unsigned i = 0; i < in.count / 2; ++i) {
    m.erase(int(in.below(in.count)));
    s.erase(int(in.below(in.count)));
  }
  auto ms_hit = ms.find(3);
  // Erasing through the iterator removes one 3; erasing by value would remove every copy.
  if (ms_hit != ms.end()) ms.erase(ms_hit);
  SHOW("map size", "%zu", m.size());
  std::printf("%-28s", "map first 10");
  int shown = 0;
  for (auto& [k, v] : m) {
    if (shown++ == 10) break;
    std::printf(" %d:%s", k, v.c_str());
  }
  std::printf("\n");
  auto lb = m.lower_bound(int(in.count / 2));
  // Keys are never negative, so -1 can stand for no key at or above the middle.
  SHOW("map lower_bound", "%d", lb == m.end() ? -1 : lb->first);
  if (!m.empty()) SHOW("map at(first)", "%s", m.at(m.begin()->first).c_str());
  std::printf("%-28s", "map backwards 5");
  shown = 0;
  for (auto it = m.rbegin(); it != m.rend() && shown < 5; ++it, ++shown) std::printf(" %d", it->first);
  std::printf("\n");
  SHOW("multimap count(3)", "%zu", mm.count(3));
  // Covers the entries whose drawn key ended in 7; their values are the rounds that inserted them.
  // An empty range sums to 0.
  auto [lo, hi] = mm.equal_range(7);
  long sum = 0;
  for (auto it = lo; it != hi; ++it) sum += it->second;
  SHOW("multimap range sum", "%ld", sum);
  SHOW("set size", "%zu", s.size());
  SHOW("set sorted", "%d", int(std::is_sorted(s.begin(), s.end())));
  print_ints("multiset", ms);
  std::set<int> other{1, 2, 3, 500};
  // Only keys the set lacks move over; the others stay behind in other. If s already holds 1 and
  // 3, it gains 2 and 500 and other keeps two.
  s.merge(other);
  SHOW("set after merge", "%zu/%zu", s.size(), other.size());
  // After the merge s holds at least 1, 2, 3 and 500, so begin() is a real element. The node
  // leaves the set without being copied.
  auto node = s.extract(s.begin());
  SHOW("extracted", "%d", node.empty() ? -1 : node.value());
}

// The tree under std::set, checked after every change: red-black colouring,
// equal black heights, leftmost and rightmost, and order.
static void tree_invariants(Input& in) {
  // Uses libstdc++'s internal tree directly, with the value as its own key, because __rb_verify is
  // not reachable through std::set.
  std::_Rb_tree<int, int, std::_Identity<int>, std::less<int>> t;
  bool ok = true;
  for (unsigned round = 0; round < 4 * in.count; ++round) {
    int k = int(in.below(in.count + 1));
    // About one round in three erases, the others insert; absent keys and duplicates leave the
    // tree as it is.
    if (in.below(3) == 0) t.erase(k); else t._M_insert_unique(k);
    // Once a check fails, ok stays false and later checks are skipped, so one bad step is enough
    // to report "broken".
    ok = ok && t.__rb_verify();
  }
  // Drains the tree from random positions, so that removal meets inner nodes as well as leaves and
  // rebalances down to an empty tree.
  while (!t.empty()) {
    auto it = t.begin();
    std::advance(it, in.below(unsigned(t.size())));
    t.erase(it);
    ok = ok && t.__rb_verify();
  }
  SHOW("tree invariants", "%s", ok ? "hold" : "broken");
}

static void unordered(Input& in) {
  std::unordered_map<std::string, int> words;
  std::unordered_map<int, int> ints;
  std::unordered_set<long> us;
  std::unordered_multiset<int> ums;
  for (unsigned i = 0; i < in.count; ++i) {
    // One to three copies of a letter from a to d: at most 12 different words, so the counts build
    // up.
    std::string w(1 + in.below(3), char('a' + in.below(4)));
    ++words[w];
    ints[int(in.below(in.count * 4))] += 1;
    us.insert(long(in.below(in.count)) * 1000003L);
    ums.insert(int(in.below(7)));
  }
  for (unsigned i = 0; i < in.count / 3; ++i) {
    ints.erase(int(in.below(in.count * 4)));
    // The factor must match the one used for inserting, or no erase would find its key.
    us.erase(long(in.below(in.count)) * 1000003L);
  }
  // Copied out and sorted by key so that the printed order does not depend on the hash table.
  std::vector<std::pair<std::string, int>> wv(words.begin(), words.end());
  std::sort(wv.begin(), wv.end());
  std::printf("%-28s", "unordered_map<string>");
  for (auto& [w, n] : wv) std::printf(" %s=%d", w.c_str(), n);
  std::printf("\n");
  std::vector<std::pair<int, int>> iv(ints.begin(), ints.end());
  std::sort(iv.begin(), iv.end());
  long weighted = 0;
  for (auto& [k, n] : iv) weighted += long(k) * n;
  SHOW("unordered_map<int>", "%zu %ld", iv.size(), weighted);
  SHOW("unordered_map find", "%d", int(ints.find(int(in.below(in.count * 4))) != ints.end()));
  // The smallest key copied from the map is surely still in it, so at() cannot throw.
  if (!iv.empty()) SHOW("unordered_map at", "%d", ints.at(iv.front().first));
  std::vector<long> sv(us.begin(), us.end());
  std::sort(sv.begin(), sv.end());
  long ssum = 0;
  for (long v : sv) ssum += v;
  SHOW("unordered_set", "%zu %ld", sv.size(), ssum);
  SHOW("unordered_multiset count", "%zu %zu", ums.count(3), ums.size());
  ints.rehash(1000);
  // Asks for room for 5000 elements; at the default maximum load factor of 1 that means at least
  // 5000 buckets, which the check below relies on. The exact number is not printed, as it is up to
  // the library.
  ints.reserve(5000);
  SHOW("after rehash", "%zu %d", ints.size(), int(ints.load_factor() <= ints.max_load_factor()));
  SHOW("buckets cover", "%d", int(ints.bucket_count() >= 5000));
  ints.clear();
  SHOW("cleared", "%zu", ints.size());
}

// The parts share one generator, so their order fixes the data each of them sees.
int main(int argc, char** argv) {
  Input in = read_input(argc, argv);
  vectors(in);
  deques_lists(in);
  adaptors(in);
  ordered(in);
  tree_invariants(in);
  unordered(in);
  return 0;
}
