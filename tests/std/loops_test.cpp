// Range-for and std::ranges over the library's iterators: items that cannot
// be copied are moved out one by one (`for (auto x : it)`), copyable ones are
// handed out as before, and every iterator is a C++20 input range.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <span>

#include "harness.hpp"
#include "vesk/alloc/boxed.hpp"
#include "vesk/alloc/collections/btree/map.hpp"
#include "vesk/alloc/collections/btree/set.hpp"
#include "vesk/alloc/vec.hpp"
#include "vesk/std/fs.hpp"
#include "vesk/std/io/cursor.hpp"
#include "vesk/std/sync/mpsc.hpp"

using namespace vesk;
using core::str;
namespace vstd = vesk::std;
namespace fs = vesk::std::fs;
namespace io = vesk::std::io;
using Cursor = io::Cursor<::std::span<const u8>>;

namespace {

template <class I>
using Ref = typename core::iter_range::Cursor<I>::reference;
// Move-only items come as rvalues, copyable ones as lvalues.
static_assert(::std::is_same_v<Ref<fs::ReadDir>, io::Result<fs::DirEntry>&&>);
static_assert(::std::is_same_v<Ref<io::Lines<Cursor&>>, io::Result<alloc::String>&&>);
static_assert(::std::is_same_v<Ref<str::Chars>, char32_t&>);
static_assert(::std::ranges::input_range<fs::ReadDir> && ::std::ranges::input_range<io::Lines<Cursor&>> &&
              ::std::ranges::input_range<str::Chars> && ::std::ranges::input_range<vstd::sync::mpsc::Iter<int>>);

io::Cursor<::std::span<const u8>> reader(str text) { return io::Cursor<::std::span<const u8>>(text.as_bytes()); }

}  // namespace

VESK_TEST(read_dir_entries_move_out) {
  char dir[] = "/tmp/vesk-loops-XXXXXX";
  CHECK(mkdtemp(dir) != nullptr);
  const char* names[] = {"a", "bb", "c.txt"};
  for (const char* n : names) CHECK(fs::write(fs::Path(dir).join(n), str("")).is_ok());
  usize seen = 0;
  for (auto entry : fs::read_dir(dir).unwrap()) {  // Result<DirEntry> by value
    fs::DirEntry e = ::std::move(entry).unwrap();
    auto name = e.file_name();
    bool known = false;
    for (const char* n : names) known = known || name.as_os_str() == vstd::ffi::OsStr(str::from_c_unchecked(n));
    CHECK(known);
    ++seen;
  }
  CHECK_EQ(seen, usize(3));
  // The same through a std::ranges algorithm.
  CHECK_EQ(::std::ranges::count_if(fs::read_dir(dir).unwrap(), [](const auto& r) { return r.is_ok(); }), 3);
  char cmd[64];
  snprintf(cmd, sizeof cmd, "rm -rf %s", dir);
  CHECK_EQ(system(cmd), 0);
}

VESK_TEST(lines_move_out_and_bind_every_way) {
  auto r = reader("one\ntwo\r\nthree");
  alloc::Vec<alloc::String> got;
  for (auto line : r.lines()) got.push(::std::move(line).unwrap());
  CHECK_EQ(got.len(), usize(3));
  CHECK_EQ(got[0].as_str(), str("one"));
  CHECK_EQ(got[1].as_str(), str("two"));
  CHECK_EQ(got[2].as_str(), str("three"));
  // auto&& and const auto& bind to the same item without moving it.
  auto r2 = reader("x\ny\n");
  usize n = 0;
  for (auto&& line : r2.lines()) n += line.unwrap().len();
  auto r3 = reader("xy\n");
  for (const auto& line : r3.lines()) n += line.unwrap().len();
  CHECK_EQ(n, usize(4));
}

VESK_TEST(channel_of_boxes) {
  auto [tx, rx] = vstd::sync::mpsc::channel<alloc::Box<int>>();
  for (int i = 0; i < 4; ++i) CHECK(tx.send(alloc::Box<int>::make(i)).is_ok());
  { auto drop = ::std::move(tx); }
  int sum = 0;
  for (auto b : rx.iter()) sum += *b;
  CHECK_EQ(sum, 6);
}

VESK_TEST(copyable_items_and_ranges_algorithms) {
  str s = "banana";
  CHECK_EQ(::std::ranges::count(s.chars(), U'a'), 3);
  auto chars = s.chars();
  auto it = ::std::ranges::find(chars, U'n');
  CHECK(it != chars.end() && *it == U'n');
  CHECK(*++it == U'a');
  // A copyable item is still an lvalue: writes through auto& stick to the
  // current item only, as before.
  usize seen = 0;
  for (auto& c : str("ab").chars()) {
    c = U'z';
    ++seen;
  }
  CHECK_EQ(seen, usize(2));
}

// The containers' own iterators are ranges too.
VESK_TEST(ordered_maps_and_sets_with_ranges_algorithms) {
  using Map = alloc::BTreeMap<int, alloc::String>;
  static_assert(::std::ranges::input_range<Map> && ::std::ranges::input_range<const Map> &&
                ::std::ranges::input_range<alloc::BTreeSet<int>> && ::std::ranges::input_range<alloc::Vec<int>>);
  Map m;
  for (int k : {5, 1, 4, 2}) m.insert(k, alloc::String::from(k % 2 ? str("odd") : str("even")));
  CHECK_EQ(::std::ranges::count_if(m, [](const auto& kv) { return kv.second.as_str() == str("odd"); }), 2);
  CHECK_EQ(::std::ranges::count(m.keys(), 4), 1);
  alloc::BTreeSet<int> s;
  for (int k : {3, 9, 6}) s.insert(k);
  CHECK_EQ(::std::ranges::count_if(s, [](int k) { return k % 3 == 0; }), 3);
  auto values = m.values();
  auto found = ::std::ranges::find_if(values, [](const alloc::String& v) { return v.as_str() == str("even"); });
  CHECK(found != values.end() && (*found).as_str() == str("even"));
}
