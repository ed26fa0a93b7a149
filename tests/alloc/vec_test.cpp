// The growable buffer: growth policy, the two failure paths of reservation,
// index checks, element moves for types that cannot be moved by copying
// bytes, and destruction that survives a panicking element destructor.
#include "harness.hpp"
#include "vesk/std/panic.hpp"
#include "vesk/alloc/vec.hpp"

using namespace vesk;
using alloc::TryReserveError;
using alloc::Vec;
using core::str;
namespace vpanic = vesk::std::panic;

namespace {

// The three element sizes used below select different first capacities: 1-byte elements start at
// 8, 24-byte ones at 4 and 2000-byte ones at 1.
struct Elem24 {
  u64 a, b, c;
};
struct Elem2000 {
  u8 bytes[2000];
};

// Refers to itself: moving it by copying bytes would leave `self` pointing at
// the old slot, which check() notices. Counts live objects.
int live = 0;
struct Pinned {
  Pinned* self;
  u64 value;
  explicit Pinned(u64 v) noexcept : self(this), value(v) { ++live; }
  // `self` is set to the new address rather than taken from `o`. The source still runs its own
  // destructor later, so a move raises `live` by one until then.
  Pinned(Pinned&& o) noexcept : self(this), value(o.value) {
    o.check();
    ++live;
  }
  // With assignment deleted, an operation on Vec<Pinned> has to construct in the new slot and
  // destroy the old one; code that assigned over an element would not compile.
  Pinned& operator=(Pinned&&) = delete;
  // Checking here too catches a bytewise move of an element whose value is not read again before
  // it dies.
  ~Pinned() {
    check();
    --live;
  }
  void check() const noexcept {
    if (self != this) {
      vesk_test::fail(__FILE__, __LINE__, "Pinned moved by copying bytes");
      __builtin_trap();
    }
  }
};
static_assert(!alloc::relocate::trivially_relocatable<Pinned>);
// An inner Vec can be moved by copying its bytes because its elements sit in a separate block,
// which stays where it is.
static_assert(alloc::relocate::trivially_relocatable<Vec<Vec<u8>>>);
static_assert(sizeof(Vec<u8>) == 24);

// Deterministic pseudo-random numbers for the model tests.
struct Rng {
  // Must not be zero: the shifts and xors in next() would then return zero forever.
  u64 s;
  u64 next() noexcept {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  // Gives 0 to n - 1. n must not be zero, so callers pass n + 1 or test n first.
  u64 below(u64 n) noexcept { return next() % n; }
};

}  // namespace

VESK_TEST(growth_policy) {
  Vec<u8> bytes;
  CHECK_EQ(bytes.capacity(), usize(0));
  CHECK_EQ(reinterpret_cast<usize>(bytes.as_ptr()), usize(1));  // dangling = alignment
  bytes.push(1);
  CHECK_EQ(bytes.capacity(), usize(8));
  // Seven more pushes fill the 8 slots exactly, so the push of 9 is the ninth element and doubles
  // the capacity.
  for (int i = 0; i < 7; ++i) bytes.push(u8(i));
  bytes.push(9);
  CHECK_EQ(bytes.capacity(), usize(16));
  bytes.push(10);
  // The length is 10 here, so 110 slots are needed. That beats doubling 16 to 32, and the capacity
  // becomes exactly 110.
  bytes.reserve(100);
  CHECK_EQ(bytes.capacity(), usize(110));
  bytes.reserve(100);  // room already there
  CHECK_EQ(bytes.capacity(), usize(110));
  bytes.reserve(120);  // 2 * 110 beats 10 + 120
  CHECK_EQ(bytes.capacity(), usize(220));

  Vec<u8> exact;
  // The exact form skips the minimum of 8 that a first push gives a byte buffer.
  exact.reserve_exact(5);
  CHECK_EQ(exact.capacity(), usize(5));

  Vec<Elem24> mid;
  mid.push(Elem24{1, 2, 3});
  CHECK_EQ(mid.capacity(), usize(4));
  CHECK_EQ(reinterpret_cast<usize>(Vec<Elem24>().as_ptr()), usize(8));
  Vec<Elem2000> big;
  big.push(Elem2000{});
  CHECK_EQ(big.capacity(), usize(1));
  big.push(Elem2000{});
  CHECK_EQ(big.capacity(), usize(2));

  Vec<u32> w = Vec<u32>::with_capacity(3);
  CHECK_EQ(w.capacity(), usize(3));
  w.shrink_to_fit();  // length 0 releases the block
  CHECK_EQ(w.capacity(), usize(0));
  CHECK_EQ(reinterpret_cast<usize>(w.as_ptr()), usize(4));
  Vec<u32> z = Vec<u32>::from_elem(0, 1000);
  CHECK_EQ(z.len(), usize(1000));
  CHECK_EQ(z[999], u32(0));
  z.truncate(10);
  // The 10 remaining elements set the floor: a request for 4 shrinks the block to 10.
  z.shrink_to(4);
  CHECK_EQ(z.capacity(), usize(10));
  // A shortcut that compared the value with 0 and asked for zeroed memory would lose the sign,
  // since -0.0 == 0.0.
  Vec<double> neg = Vec<double>::from_elem(-0.0, 3);  // equal to zero, but not zero bits
  CHECK(__builtin_signbit(neg[2]));
}

VESK_TEST(try_reserve_reports_overflow_and_allocator_failure_apart) {
  Vec<u8> v = Vec<u8>::from({1, 2, 3});
  // An overflowing addition and a byte size past isize::MAX are both
  // capacity overflows; the buffer stays as it was.
  auto over = v.try_reserve(~usize(0));
  // 3 + (2^64 - 1) wraps to 2, which without an overflow check would look like a request that
  // already fits.
  CHECK(over.is_err());
  CHECK(over.unwrap_err_unchecked().kind().is_capacity_overflow());
  CHECK_EQ(v.capacity(), usize(3));
  CHECK_EQ(v.len(), usize(3));
  CHECK_EQ(vesk_test::to_text<core::fmt::Display>(over.unwrap_err_unchecked()),
           str("memory allocation failed because the computed capacity exceeded the collection's maximum"));
  CHECK_EQ(vesk_test::to_text<core::fmt::Debug>(over.unwrap_err_unchecked()), str("TryReserveError { kind: CapacityOverflow }"));

  Vec<u64> words;
  // 2^60 elements of 8 bytes make 2^63 bytes, one more than isize::MAX. The byte vector on the
  // next line reaches the same size with 2^63 elements.
  CHECK(words.try_reserve_exact(usize(1) << 60).unwrap_err_unchecked().kind().is_capacity_overflow());
  CHECK(Vec<u8>().try_reserve_exact(usize(1) << 63).unwrap_err_unchecked().kind().is_capacity_overflow());
  // 2^61 * 8 is 2^64, which wraps to 0 in a usize, so the multiplication itself has to be checked.
  CHECK(Vec<u64>::try_with_capacity(usize(1) << 61).is_err());

  // A valid layout the allocator cannot meet is AllocError with that layout.
  auto fail = words.try_reserve_exact(usize(1) << 58);
  // 2^58 * 8 is 2^61 bytes, below the isize::MAX limit, so the size checks pass and the request
  // reaches the allocator.
  CHECK(fail.is_err());
  CHECK(fail.unwrap_err_unchecked().kind().is_alloc_error());
  CHECK_EQ(fail.unwrap_err_unchecked().kind().layout(), alloc::Layout::from_size_align_unchecked(usize(1) << 61, 8));
  CHECK_EQ(words.capacity(), usize(0));
  CHECK_EQ(vesk_test::to_text<core::fmt::Display>(fail.unwrap_err_unchecked()),
           str("memory allocation failed because the memory allocator returned an error"));
  CHECK_EQ(vesk_test::to_text<core::fmt::Debug>(fail.unwrap_err_unchecked()),
           str("TryReserveError { kind: AllocError { layout: Layout { size: 2305843009213693952, align: 8 (1 << 3) }, "
               "non_exhaustive: () } }"));
  CHECK(v.try_reserve(10).is_ok());
  // 3 + 10 = 13 beats both doubling to 6 and the minimum of 8. The earlier failed reservation left
  // the vector usable.
  CHECK_EQ(v.capacity(), usize(13));
}

VESK_TEST(panicking_forms_say_capacity_overflow) {
  CHECK_EQ(vesk_test::panic_message([] { (void)Vec<u64>::with_capacity(usize(1) << 61); }), str("capacity overflow"));
  CHECK_EQ(vesk_test::panic_message([] {
             Vec<u8> v;
             // The push makes the length 1, so that adding the largest usize wraps to 0; with an
             // empty vector the sum would not overflow.
             v.push(1);
             v.reserve(~usize(0));
           }),
           str("capacity overflow"));
  CHECK_EQ(vesk_test::panic_message([] { Vec<u8>().reserve_exact(usize(1) << 63); }), str("capacity overflow"));
  // 2^59 * 24 is 3 * 2^62, which still fits in 64 bits but exceeds isize::MAX, so this case tests
  // the limit and not a wrapped product.
  CHECK_EQ(vesk_test::panic_message([] { Vec<Elem24>().reserve(usize(1) << 59); }), str("capacity overflow"));
  // One below the limit is a valid layout: the allocator's failure, which by
  // default ends the process with the out-of-memory message.
  const vesk_test::Outcome& o = vesk_test::forked([] { Vec<u8>().reserve_exact((usize(1) << 63) - 1); });
  CHECK(o.aborted());
  CHECK_EQ(o.stderr_text(), str("memory allocation of 9223372036854775807 bytes failed\n"));
}

// Each case uses the smallest index that must fail. insert and split_off accept an index equal to
// the length, so theirs is length + 1; the removals and operator[] already fail at the length
// itself.
VESK_TEST(index_checks_panic_with_positions) {
  struct Case {
    void (*op)();
    str message;
  };
  static const Case cases[] = {
      {[] {
         (void)Vec<int>::from({1, 2}).swap_remove(2);
       },
       "swap_remove index (is 2) should be < len (is 2)"},
      {[] { Vec<int>::from({1}).insert(2, 0); }, "insertion index (is 2) should be <= len (is 1)"},
      {[] { (void)Vec<int>().remove(0); }, "removal index (is 0) should be < len (is 0)"},
      {[] {
         (void)Vec<int>::from({1, 2, 3}).split_off(4);
       },
       "`at` split index (is 4) should be <= len (is 3)"},
      {[] {
         (void)Vec<int>::from({1, 2, 3})[3];
       },
       "index out of bounds: the len is 3 but the index is 3"},
  };
  for (const Case& c : cases) CHECK_EQ(vesk_test::panic_message(c.op), c.message);
}

// Random operations against a plain array, on elements that must be moved
// with their move constructor; nothing leaks or is destroyed twice.
VESK_TEST(model_with_non_relocatable_elements) {
  // The fixed seed makes each run perform the same sequence of operations, so a failure can be
  // repeated.
  Rng rng{0x9E3779B97F4A7C15ull};
  live = 0;
  {
    Vec<Pinned> v;
    // Holds the expected values in order, with `n` as its length. The push and insert branches
    // test n < 4096 to stay inside it.
    static u64 model[4096];
    usize n = 0;
    for (int step = 0; step < 20000; ++step) {
      u64 op = rng.below(10), x = rng.next();
      if (op < 4 && n < 4096) {
        v.push(Pinned(x));
        model[n++] = x;
      } else if (op == 4 && n < 4096) {
        // The range includes n, so inserting at the end is covered; the memmove below then moves
        // zero bytes.
        usize i = rng.below(n + 1);
        v.insert(i, Pinned(x));
        __builtin_memmove(model + i + 1, model + i, (n - i) * 8);
        model[i] = x;
        ++n;
      } else if (op == 5 && n) {
        usize i = rng.below(n);
        CHECK_EQ(v.remove(i).value, model[i]);
        __builtin_memmove(model + i, model + i + 1, (n - i - 1) * 8);
        --n;
      } else if (op == 6 && n) {
        usize i = rng.below(n);
        CHECK_EQ(v.swap_remove(i).value, model[i]);
        // The last value fills the hole, as swap_remove does. When i is the last index, the value
        // is written onto itself and just the length shrinks.
        model[i] = model[--n];
      } else if (op == 7) {
        auto p = v.pop();
        // This branch has no test of n, so popping from an empty vector is exercised as well.
        CHECK_EQ(p.is_some(), n != 0);
        if (n) CHECK_EQ(p.unwrap_unchecked().value, model[--n]);
      } else if (op == 8 && rng.below(20) == 0) {
        usize at = rng.below(n + 1);
        Vec<Pinned> tail = v.split_off(at);
        CHECK_EQ(tail.len(), n - at);
        // Half the time the tail goes back and n is unchanged. Otherwise the tail's elements die
        // with it at the end of this branch, before `live` is compared with n.
        if (rng.below(2))
          v.append(tail);
        else
          n = at;
      } else if (op == 9 && rng.below(50) == 0) {
        u64 bit = rng.below(2);
        v.retain([&](const Pinned& p) { return (p.value & 1) == bit; });
        // Compacts the model in place, keeping order. k cannot pass i, so no value is overwritten
        // before it is read.
        usize k = 0;
        for (usize i = 0; i < n; ++i)
          if ((model[i] & 1) == bit) model[k++] = model[i];
        n = k;
      } else if (op == 9 && rng.below(50) == 1) {
        v.shrink_to_fit();
        CHECK_EQ(v.capacity(), n);
      }
      CHECK_EQ(v.len(), n);
      // Temporaries and removed elements are gone by this point, so a leak or a double destruction
      // shows up in the step that caused it.
      CHECK_EQ(usize(live), n);
    }
    usize i = 0;
    for (const Pinned& p : v) CHECK_EQ(p.value, model[i++]);
    auto it = ::std::move(v).into_iter();
    if (n) {
      // Takes one element from the back first, so the loop below also shows that both ends draw on
      // the same remaining range.
      auto last = it.next_back();
      CHECK_EQ(last.unwrap_unchecked().value, model[n - 1]);
    }
    usize k = 0;
    for (Pinned p : it) {
      CHECK_EQ(p.value, model[k++]);
      if (k == n / 2) break;  // the rest is destroyed with the iterator
    }
  }
  // `last`, the iterator and the emptied vector have all left scope, so the elements skipped by
  // the break must have been destroyed too.
  CHECK_EQ(live, 0);
}

namespace {
int drops = 0;
struct Bomb {
  int id;
  bool armed;
  Bomb(int i, bool a) noexcept : id(i), armed(a) {}
  // Marks the source with id -1 so its destructor returns early. Moves during growth therefore add
  // nothing to `drops`, and a moved bomb goes off once at most.
  Bomb(Bomb&& o) noexcept : id(o.id), armed(o.armed) { o.armed = false, o.id = -1; }
  // Destructors are noexcept by default, and a panic unwinding out of one would end the process
  // before catch_unwind could see it.
  ~Bomb() noexcept(false) {
    if (id < 0) return;
    // Counted before the panic, so the armed element is included in the totals.
    ++drops;
    if (armed) core::panicking::panic("bomb");
  }
};
}  // namespace

VESK_TEST(panicking_element_destructor_still_drops_the_rest) {
  drops = 0;
  // The vector dies as the lambda ends. Element 3 panics, and the count of 10 requires elements 4
  // to 9 to be destroyed during the unwinding.
  auto r = vpanic::catch_unwind([] {
    Vec<Bomb> v;
    for (int i = 0; i < 10; ++i) v.push(Bomb{i, i == 3});
  });
  CHECK(r.is_err());
  CHECK_EQ(drops, 10);

  drops = 0;
  Vec<Bomb> v;
  for (int i = 0; i < 10; ++i) v.push(Bomb{i, i == 6});
  // Removes elements 4 to 9, six in all, with the panic coming from the third of them.
  auto t = vpanic::catch_unwind([&] { v.truncate(4); });
  CHECK(t.is_err());
  CHECK_EQ(drops, 6);
  // The length must be 4 although truncate left by a panic; otherwise the vector's own destructor
  // would visit the six dead elements again.
  CHECK_EQ(v.len(), usize(4));
}

VESK_TEST(vec_of_vecs_moves_blocks_not_contents) {
  Vec<Vec<u8>> outer;
  for (int i = 0; i < 100; ++i) {
    Vec<u8> inner;
    // Inner vector i holds the bytes 0 to i, so its length and last byte both identify it after
    // the outer vector has grown.
    for (int j = 0; j <= i; ++j) inner.push(u8(j));
    outer.push(::std::move(inner));
  }
  for (usize i = 0; i < outer.len(); ++i) {
    CHECK_EQ(outer[i].len(), i + 1);
    CHECK_EQ(outer[i][i], u8(i));
  }
  Vec<Vec<u8>> moved = ::std::move(outer);
  // The source must give up its block: both vectors are destroyed at the end of the test, and a
  // shared block would be freed twice.
  CHECK(outer.is_empty());
  CHECK_EQ(outer.capacity(), usize(0));
  CHECK_EQ(moved.len(), usize(100));
  CHECK_EQ(vesk_test::to_text<core::fmt::Debug>(Vec<int>::from({1, -2, 3})), str("[1, -2, 3]"));
}
