// <algorithm>, <numeric>, <iterator>, <ranges>, <span>, <array>, <bit>,
// <bitset>, <limits>, <type_traits> and <initializer_list> over generated data.
#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <numeric>
#include <ranges>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "input.hpp"

// Runs standard library algorithms, numerics, ranges, fixed-size containers and bit operations
// over generated data and prints one labelled result after another, so a run is judged by its
// text. The main function builds one Input and passes it by reference through the sections in
// turn; they draw their values from it, so adding, removing or reordering a draw can change what
// later lines print. Sequences go through a shared printer that converts each element to int, and
// single results go through SHOW.
template <class R>
static void print_range(const char* name, R&& r) {
  std::printf("%-28s", name);
  for (auto v : r) std::printf(" %d", int(v));
  std::printf("\n");
}

struct Item {
  int key;
  int order;
};

// Each mutating step works on its own copy, so v keeps its generated order for the later
// comparisons. in.count must be at least 1, because the median and minmax lines read an element.
static void algorithms(Input& in) {
  std::vector<int> v(in.count);
  for (int& x : v) x = int(in.below(100));
  std::vector<int> sorted = v;
  std::sort(sorted.begin(), sorted.end());
  // The min keeps first() within the span when fewer than 20 values were generated.
  print_range("sort head", std::span(sorted).first(std::min<size_t>(20, sorted.size())));
  std::vector<Item> items;
  for (unsigned i = 0; i < 40; ++i) items.push_back({int(in.below(5)), int(i)});
  // Only key is compared. With 40 items on five keys ties are certain, and stability shows as
  // rising order numbers within each key.
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.key < b.key; });
  std::printf("%-28s", "stable_sort");
  for (auto& it : items) std::printf(" %d.%d", it.key, it.order);
  std::printf("\n");
  std::vector<int> part = v;
  // Only the first ten places have a defined order afterwards, largest first, so only they are
  // printed.
  std::partial_sort(part.begin(), part.begin() + std::min<size_t>(10, part.size()), part.end(), std::greater<>());
  print_range("partial_sort top", std::span(part).first(std::min<size_t>(10, part.size())));
  std::vector<int> nth = v;
  std::nth_element(nth.begin(), nth.begin() + nth.size() / 2, nth.end());
  SHOW("median", "%d", nth[nth.size() / 2]);
  SHOW("binary_search 42", "%d", int(std::binary_search(sorted.begin(), sorted.end(), 42)));
  auto [lo, hi] = std::equal_range(sorted.begin(), sorted.end(), int(in.below(100)));
  SHOW("equal_range", "%ld", long(hi - lo));
  std::vector<int> uniq = sorted;
  // unique drops only adjacent repeats, so it needs the sorted input; erase then cuts off the
  // leftover tail.
  uniq.erase(std::unique(uniq.begin(), uniq.end()), uniq.end());
  SHOW("unique", "%zu", uniq.size());
  std::rotate(uniq.begin(), uniq.begin() + uniq.size() / 3, uniq.end());
  print_range("rotate head", std::span(uniq).first(std::min<size_t>(10, uniq.size())));
  std::array<int, 4> perm{1, 2, 3, 4};
  // Starts at 1 for the initial arrangement, since next_permutation returns false when it wraps
  // back to it: 23 successes give 24.
  int perms = 1;
  while (std::next_permutation(perm.begin(), perm.end())) ++perms;
  SHOW("permutations", "%d", perms);
  // The two sorted ranges overlap in the middle: of 12 values, a takes indexes 0 to 5 and b takes
  // 4 to 11. If all are distinct, the intersection has 2 values and the symmetric difference 10.
  std::vector<int> a(sorted.begin(), sorted.begin() + sorted.size() / 2), b(sorted.begin() + sorted.size() / 3, sorted.end());
  std::vector<int> out;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  SHOW("set_intersection", "%zu", out.size());
  out.clear();
  std::set_symmetric_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  SHOW("set_symmetric_difference", "%zu", out.size());
  std::vector<int> merged = v;
  // inplace_merge requires both halves to be sorted already, split at the same midpoint.
  std::sort(merged.begin(), merged.begin() + merged.size() / 2);
  std::sort(merged.begin() + merged.size() / 2, merged.end());
  std::inplace_merge(merged.begin(), merged.begin() + merged.size() / 2, merged.end());
  SHOW("inplace_merge sorted", "%d", int(std::is_sorted(merged.begin(), merged.end())));
  std::vector<int> heap = v;
  std::make_heap(heap.begin(), heap.end());
  std::sort_heap(heap.begin(), heap.end());
  SHOW("heap sort", "%d", int(heap == sorted));
  auto [mn, mx] = std::minmax_element(v.begin(), v.end());
  SHOW("minmax", "%d %d", *mn, *mx);
  SHOW("count_if even", "%ld", long(std::count_if(v.begin(), v.end(), [](int x) { return x % 2 == 0; })));
  std::vector<int> shuffled = sorted;
  std::reverse(shuffled.begin(), shuffled.end());
  SHOW("is_permutation", "%d", int(std::is_permutation(shuffled.begin(), shuffled.end(), v.begin())));
  // The draw minus 100 may be negative, but clamp lifts it to at least 0, so this prints 1.
  SHOW("clamp", "%d", std::clamp(int(in.below(300)) - 100, 0, 100) >= 0);
}

static void numeric(Input& in) {
  std::vector<long> v(20);
  // Twenty consecutive values from a start s, so the sum is 20s + 190 and the last exclusive_scan
  // entry, which leaves out the final value, is 19s + 171.
  std::iota(v.begin(), v.end(), long(in.below(10)));
  SHOW("accumulate", "%ld", std::accumulate(v.begin(), v.end(), 0L));
  SHOW("reduce", "%ld", std::reduce(v.begin(), v.end()));
  SHOW("inner_product", "%ld", std::inner_product(v.begin(), v.end(), v.begin(), 0L));
  SHOW("transform_reduce", "%ld", std::transform_reduce(v.begin(), v.end(), 0L, std::plus<>(), [](long x) { return x * 3; }));
  std::vector<long> ps(v.size());
  std::partial_sum(v.begin(), v.end(), ps.begin());
  SHOW("partial_sum last", "%ld", ps.back());
  std::inclusive_scan(v.begin(), v.end(), ps.begin());
  std::exclusive_scan(v.begin(), v.end(), ps.begin(), 0L);
  SHOW("exclusive_scan last", "%ld", ps.back());
  std::adjacent_difference(v.begin(), v.end(), ps.begin());
  // Neighbours differ by one, so any entry after the first is 1.
  SHOW("adjacent_difference", "%ld", ps[5]);
  // Adding 1 keeps both operands above zero.
  long x = long(in.below(10000)) + 1, y = long(in.below(10000)) + 1;
  SHOW("gcd lcm", "%ld %ld", std::gcd(x, y), std::lcm(x, y));
  // An inexact midpoint rounds towards the first argument: 5 and 2 give 4, while 2 and 5 give 3.
  SHOW("midpoint", "%d", std::midpoint(int(x), int(y)));
}

static void iterators_ranges(Input& in) {
  std::vector<int> v;
  for (unsigned i = 0; i < 30; ++i) v.push_back(int(in.below(50)));
  std::vector<int> back;
  std::copy(v.rbegin(), v.rend(), std::back_inserter(back));
  SHOW("reverse copy", "%d", int(std::equal(back.begin(), back.end(), v.rbegin())));
  auto it = v.begin();
  std::advance(it, 10);
  SHOW("distance/next/prev", "%ld %d %d", long(std::distance(v.begin(), it)), *std::next(it), *std::prev(it));
  // The pipeline is lazy and runs while being printed. A filter view can't be iterated through a
  // const reference, which is why print_range takes R&&.
  auto evens = v | std::views::filter([](int x) { return x % 2 == 0; }) |
               std::views::transform([](int x) { return x * x; }) | std::views::take(5);
  print_range("views pipeline", evens);
  print_range("views iota reverse", std::views::iota(0, int(3 + in.below(5))) | std::views::reverse);
  std::vector<int> r = v;
  std::ranges::sort(r);
  SHOW("ranges sort", "%d", int(std::ranges::is_sorted(r)));
  // find stops at the first equal value, so with duplicates the position can be below 15.
  SHOW("ranges find", "%ld", long(std::ranges::find(r, r[r.size() / 2]) - r.begin()));
  std::string words = "one two  three";
  int n = 0;
  // The double space yields an empty piece between "two" and "three"; skipping it gives 3, not 4.
  for (auto w : words | std::views::split(' ')) n += !std::ranges::empty(w);
  SHOW("split words", "%d", n);
  auto [a, b] = std::ranges::minmax(v);
  SHOW("ranges minmax", "%d %d", a, b);
  // Only the leading values below 40 are dropped; smaller ones after the first match still appear.
  print_range("views drop_while", v | std::views::drop_while([](int x) { return x < 40; }) | std::views::take(4));
}

static void fixed_size(Input& in) {
  std::array<int, 8> arr{};
  for (int& x : arr) x = int(in.below(1000));
  SHOW("array at", "%d", arr.at(in.below(8)));
  std::span<int> sp(arr);
  // Covers elements 2 to 5, so the printed sum is arr[2] + arr[5].
  auto sub = sp.subspan(2, 4);
  SHOW("span sub", "%zu %d", sub.size(), sub.front() + sub.back());
  std::span<const int, 8> fixed(arr);
  SHOW("span fixed", "%zu", fixed.size_bytes());
  // The low bit is forced on, so word is never zero and countr_one is at least 1.
  uint32_t word = uint32_t(in.below(1u << 31)) | 1u;
  SHOW("bit popcount", "%d", std::popcount(word));
  SHOW("bit countl_zero", "%d", std::countl_zero(word));
  SHOW("bit countr_one", "%d", std::countr_one(word));
  SHOW("bit ceil/floor", "%u %u", std::bit_ceil(word >> 1), std::bit_floor(word));
  SHOW("bit rotl", "%u", std::rotl(word, int(in.below(32))));
  SHOW("bit_cast", "%u", std::bit_cast<uint32_t>(1.5f));
  std::bitset<70> bits;
  // Repeated draws set the same bit again, so the count may be less than 30.
  for (unsigned i = 0; i < 30; ++i) bits.set(in.below(70));
  SHOW("bitset count", "%zu", bits.count());
  SHOW("bitset string", "%s", bits.to_string().c_str());
  bits.flip(3).reset(5);
  SHOW("bitset test", "%d %d", int(bits.test(3)), int(bits[5]));
  // The leftmost character is bit 11, so the value is 2872.
  std::bitset<12> small("101100111000");
  SHOW("bitset ulong", "%lu", small.to_ulong());
  // Shifts bind tighter than the OR, and bits pushed past either end are lost: 100111000000 |
  // 001011001110 prints as #.####..###.
  SHOW("bitset shift", "%s", (small << 3 | small >> 2).to_string('.', '#').c_str());
}

static void compile_time(Input&) {
  SHOW("limits", "%d %lld %u", std::numeric_limits<int>::max(), std::numeric_limits<long long>::min(),
       std::numeric_limits<unsigned>::digits);
  // Compared, not printed: under valgrind musl's printf works in long double,
  // which valgrind computes with double precision.
  SHOW("limits double", "%d %d %d %d", int(std::numeric_limits<double>::epsilon() == 0x1p-52),
       std::numeric_limits<double>::max_exponent10, std::numeric_limits<double>::digits10,
       int(std::numeric_limits<double>::has_quiet_NaN));
  // All four print 1; giving Item a member that isn't trivially copyable would turn the first to
  // 0.
  SHOW("type_traits", "%d %d %d %d", int(std::is_trivially_copyable_v<Item>),
       int(std::is_same_v<std::common_type_t<int, long>, long>), int(std::is_invocable_r_v<int, int (*)(int), int>),
       int(std::is_nothrow_move_constructible_v<std::vector<int>>));
  std::initializer_list<int> il{3, 1, 4, 1, 5, 9};
  SHOW("initializer_list", "%zu %d", il.size(), std::max(il));
}

int main(int argc, char** argv) {
  Input in = read_input(argc, argv);
  algorithms(in);
  numeric(in);
  iterators_ranges(in);
  fixed_size(in);
  compile_time(in);
  return 0;
}
