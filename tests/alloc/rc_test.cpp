// Shared owners: the block layout of a value's layout, and the strong and
// weak counts of the single-threaded and the atomic forms.
#include "harness.hpp"
#include "vesk/std/panic.hpp"
#include "vesk/alloc/string.hpp"
#include "vesk/alloc/sync.hpp"

using namespace vesk;
using alloc::Arc;
using alloc::Layout;
using alloc::Rc;
using alloc::String;
using core::str;

namespace {
// The alignment rounds the size of this type up from 24 to 32, and that of Line from 5 to 64.
struct alignas(16) Wide {
  u8 bytes[24];
};
struct alignas(64) Line {
  u8 bytes[5];
};
// Compares the computed layout with what the compiler gives the real struct. The counts take 16
// bytes, and the value starts at the next multiple of its own alignment: for an alignment of 64,
// (16 + 63) / 64 * 64 = 64.
template <class T>
constexpr bool block_matches() {
  using B = alloc::rc::detail::CountedBox<usize, T>;
  return sizeof(B) == alloc::rc::rcbox_layout_for_value_layout(Layout::of<T>()).size() &&
         alignof(B) == alloc::rc::rcbox_layout_for_value_layout(Layout::of<T>()).align() &&
         offsetof(B, value) == (16 + alignof(T) - 1) / alignof(T) * alignof(T);
}
int drops = 0;
struct Counted {
  int v;
  ~Counted() { ++drops; }
};
}  // namespace

VESK_TEST(block_layout) {
  struct Case {
    usize size, align, want_size, want_align;
  };
  // For size 5 and alignment 64 the value starts at 64 and ends at 69, which rounds up to 128. For
  // size 100 and alignment 4 it ends at 116, and the alignment of 8 that the counts need makes
  // that 120.
  static const Case cases[] = {
      {24, 16, 48, 16}, {0, 1, 16, 8}, {8, 8, 24, 8}, {1, 1, 24, 8}, {5, 64, 128, 64}, {100, 4, 120, 8},
  };
  for (const Case& c : cases) {
    Layout l = alloc::rc::rcbox_layout_for_value_layout(Layout::from_size_align_unchecked(c.size, c.align));
    CHECK_EQ(l, Layout::from_size_align_unchecked(c.want_size, c.want_align));
    CHECK_EQ(alloc::sync::arcinner_layout_for_value_layout(Layout::from_size_align_unchecked(c.size, c.align)), l);
  }
  CHECK(block_matches<Wide>());
  CHECK(block_matches<Line>());
  CHECK(block_matches<u8>());
  CHECK(block_matches<String>());
  // Adding the 16 bytes of counts gives exactly 2^63, more than a layout may hold.
  CHECK_EQ(
      vesk_test::panic_message([] {
        (void)alloc::rc::rcbox_layout_for_value_layout(Layout::from_size_align_unchecked((usize(1) << 63) - 16, 8));
      }),
      str("called `Result::unwrap()` on an `Err` value: LayoutError"));
}

VESK_TEST(rc_counts) {
  drops = 0;
  {
    Rc<Counted> a = Rc<Counted>::make(Counted{7});
    drops = 0;  // the temporary moved into the block
    Rc<Counted> b = a.clone();
    CHECK(ptr_eq(a, b));
    CHECK_EQ(a.strong_count(), usize(2));
    // With two strong owners a mutable pointer would let one change the value under the other, so
    // none is given.
    CHECK(a.get_mut() == nullptr);
    auto w = a.downgrade();
    CHECK_EQ(a.weak_count(), usize(1));
    { Rc<Counted> gone = ::std::move(b); }
    CHECK_EQ(a.strong_count(), usize(1));
    // The upgraded owner is a temporary that ends with this statement, so a is again the only
    // strong owner below.
    CHECK_EQ(w.upgrade().unwrap()->v, 7);
    CHECK_EQ(drops, 0);
    { Rc<Counted> last = ::std::move(a); }
    CHECK_EQ(drops, 1);  // the value went with the last strong owner
    CHECK(w.upgrade().is_none());
  }  // the weak owner frees the block
  Rc<String> s = Rc<String>::make(String::from("shared"));
  s.get_mut()->push_str(" text");
  CHECK_EQ(s->as_str(), str("shared text"));
}

VESK_TEST(arc_counts) {
  Arc<String> a = Arc<String>::make(String::from("atomic"));
  Arc<String> b = a.clone();
  CHECK_EQ(b.strong_count(), usize(2));
  auto w = b.downgrade();
  auto w2 = w.clone();
  CHECK_EQ(a.weak_count(), usize(2));
  { Arc<String> gone = ::std::move(a); }
  // The moved owner is gone, but b still keeps the value alive.
  CHECK(w.upgrade().is_some());
  { Arc<String> last = ::std::move(b); }
  CHECK(w2.upgrade().is_none());
}
