// The allocation entry points, the system allocator's paths, the heap front
// end's zero-size rule, layouts, and the out-of-memory path.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "harness.hpp"
#include "vesk/std/alloc.hpp"
#include "vesk/std/panic.hpp"

using namespace vesk;
using alloc::Global;
using alloc::Layout;
using core::str;
namespace sysalloc = vesk::std::alloc;
namespace vpanic = vesk::std::panic;

// A zero-size request gets a pointer whose address is simply the alignment, so it is non-null and
// aligned but has no memory behind it: align 8 gives address 8, align 4096 gives 4096.
VESK_TEST(global_keeps_zero_sizes_away_from_the_allocator) {
  auto b = Global::allocate(Layout::from_size_align_unchecked(0, 8));
  CHECK(b.is_ok());
  CHECK_EQ(reinterpret_cast<usize>(b.unwrap_unchecked().ptr), usize(8));
  CHECK_EQ(b.unwrap_unchecked().len, usize(0));
  Global::deallocate(b.unwrap_unchecked().ptr, Layout::from_size_align_unchecked(0, 8));  // no call
  auto z = Global::allocate_zeroed(Layout::from_size_align_unchecked(0, 4096));
  CHECK_EQ(reinterpret_cast<usize>(z.unwrap_unchecked().ptr), usize(4096));

  // Growing from zero allocates; shrinking to zero frees and dangles.
  Layout l0 = Layout::from_size_align_unchecked(0, 8), l32 = Layout::from_size_align_unchecked(32, 8);
  // Reusing the pointer just passed to deallocate is fine here, because a block of size 0 is only
  // the address 8 and owns nothing. The old layout passed in is what tells grow there is nothing
  // to copy or free.
  auto g = Global::grow(b.unwrap_unchecked().ptr, l0, l32);
  CHECK(g.is_ok());
  CHECK_EQ(g.unwrap_unchecked().len, usize(32));
  auto s = Global::shrink(g.unwrap_unchecked().ptr, l32, l0);
  CHECK_EQ(reinterpret_cast<usize>(s.unwrap_unchecked().ptr), usize(8));
  // Failure becomes AllocError.
  auto big = Global::allocate(Layout::from_size_align_unchecked(usize(1) << 62, 8));
  // 1 << 62 bytes is still a valid layout, so the error comes from the failed allocation and not
  // from a layout check.
  CHECK(big.is_err());
}

VESK_TEST(layout_validity) {
  // The size rounded up to the alignment must stay below 2^63. With align 8, top - 8 is already a
  // multiple and passes, while top - 7 rounds up to 2^63 and is refused.
  const usize top = usize(1) << 63;
  CHECK(Layout::from_size_align(top - 8, 8).is_ok());
  CHECK(Layout::from_size_align(top - 7, 8).is_err());
  CHECK(Layout::from_size_align(top - 1, 1).is_ok());
  CHECK(Layout::from_size_align(top, 1).is_err());
  CHECK(Layout::from_size_align(0, 1).is_ok());
  // The alignment must be a nonzero power of two; 24 is refused although it is a multiple of 8.
  CHECK(Layout::from_size_align(8, 0).is_err());
  CHECK(Layout::from_size_align(8, 3).is_err());
  CHECK(Layout::from_size_align(8, 24).is_err());
  // 2^61 elements of 8 bytes make 2^64, which wraps to 0 in a 64-bit usize, so an unchecked
  // product would pass as an empty layout.
  CHECK(Layout::array<u64>(usize(1) << 61).is_err());
  CHECK(Layout::array<u64>(3).is_ok());
  CHECK_EQ(Layout::array<u64>(3).unwrap(), Layout::from_size_align_unchecked(24, 8));

  vesk_test::FixedSink sink;
  core::fmt::Formatter f(sink);
  CHECK(Layout::from_size_align_unchecked(16, 8).fmt_debug(f).is_ok());
  CHECK_EQ(sink.text(), str("Layout { size: 16, align: 8 (1 << 3) }"));
  vesk_test::FixedSink e;
  core::fmt::Formatter fe(e);
  (void)core::alloc::LayoutError{}.fmt_display(fe);
  (void)core::alloc::AllocError{}.fmt_display(fe);
  // Both errors were written to the same sink with no separator, hence the two joined literals.
  CHECK_EQ(e.text(), str("invalid parameters to Layout::from_size_align"
                         "memory allocation failed"));
}

namespace {
bool aligned(const void* p, usize a) { return (reinterpret_cast<usize>(p) & (a - 1)) == 0; }

// Returns normally, to show that the abort does not depend on the hook ending the process.
void hook_that_returns(Layout l) {
  char msg[64];
  int n = snprintf(msg, sizeof msg, "hook saw %zu/%zu\n", l.size(), l.align());
  (void)::write(2, msg, size_t(n));
}
}  // namespace

// Each abort happens in a child process, so the test program survives, and the hook installed
// below stays out of the parent's slot.
VESK_TEST(out_of_memory_prints_and_aborts) {
  const auto& o = vesk_test::forked([] { alloc::handle_alloc_error(Layout::from_size_align_unchecked(1234, 8)); });
  CHECK(o.aborted());
  CHECK_EQ(o.stderr_text(), str("memory allocation of 1234 bytes failed\n"));

  const auto& h = vesk_test::forked([] {
    sysalloc::set_alloc_error_hook(&hook_that_returns);
    alloc::handle_alloc_error(Layout::from_size_align_unchecked(77, 16));
  });
  CHECK(h.aborted());
  CHECK_EQ(h.stderr_text(), str("hook saw 77/16\n"));
}

// The default hook's report is a single write: with standard error a
// packet socket, every write is one record, so the report must arrive as
// exactly one record holding the whole line (three writes would let another
// thread's output land between the pieces). Sizes of 1, 4 and 20 digits.
VESK_TEST(out_of_memory_report_is_one_write) {
  for (usize size : {usize(0), usize(1234), ~usize(0)}) {
    int sv[2];
    CHECK(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) == 0);
    const auto& o = vesk_test::forked([&] {
      // After these three calls descriptor 2 is the child's only handle on the socket pair.
      dup2(sv[1], 2);
      close(sv[0]);
      close(sv[1]);
      alloc::handle_alloc_error(Layout::from_size_align_unchecked(size, 1));
    });
    // The parent must drop its own copy of the write end before reading, or recv would block after
    // the last record instead of returning 0.
    close(sv[1]);
    CHECK(o.aborted());
    char want[80];
    snprintf(want, sizeof want, "memory allocation of %zu bytes failed\n", size_t(size));
    char rec[256];
    int records = 0;
    ssize_t n;
    while ((n = recv(sv[0], rec, sizeof rec, 0)) > 0) {
      // Only the first record is compared; further ones just raise the count checked after the
      // loop.
      if (records++ == 0) CHECK_EQ(str::from_utf8_unchecked(rec, usize(n)), str::from_c_unchecked(want));
    }
    CHECK_EQ(records, 1);
    close(sv[0]);
  }
}

VESK_TEST(alloc_error_hook_slot) {
  // Taking the hook empties the slot, and an empty slot reads as the default hook.
  CHECK(sysalloc::take_alloc_error_hook() == &sysalloc::default_alloc_error_hook);
  CHECK(sysalloc::take_alloc_error_hook() == &sysalloc::default_alloc_error_hook);  // slot stayed empty
  sysalloc::set_alloc_error_hook(&hook_that_returns);
  CHECK(sysalloc::take_alloc_error_hook() == &hook_that_returns);
  CHECK(sysalloc::take_alloc_error_hook() == &sysalloc::default_alloc_error_hook);
}

VESK_TEST(out_of_memory_panics_when_asked_to) {
  const auto& o = vesk_test::forked([] {
    __vesk_alloc_error_handler_should_panic = 1;
    auto r = vpanic::catch_unwind([] { alloc::handle_alloc_error(Layout::from_size_align_unchecked(99, 8)); });
    str scratch;
    const str* t = r.is_err() ? vpanic::payload_str(r.unwrap_err_unchecked(), &scratch) : nullptr;
    // The exit status carries the verdict to the parent: 0 for the expected message, 3 for no
    // panic or another text.
    _exit(t != nullptr && *t == str("memory allocation of 99 bytes failed\n") ? 0 : 3);
  });
  CHECK(o.exited_with(0));

  // The heap layer's fallback handler panics without the newline.
  auto r = vpanic::catch_unwind([] { __vdl_oom(100, 1); });
  str scratch;
  CHECK(r.is_err());
  CHECK_EQ(*vpanic::payload_str(r.unwrap_err_unchecked(), &scratch), str("memory allocation of 100 bytes failed"));
}

VESK_TEST(cxx_operators_use_the_heap) {
  struct alignas(64) Wide {
    u8 b[64];
  };
  Wide* w = new Wide;
  CHECK(aligned(w, 64));
  delete w;
  int* a = new int[100]();
  for (int i = 0; i < 100; ++i) CHECK_EQ(a[i], 0);
  delete[] a;
  static int inits;
  auto once = [] {
    static int v = ++inits;
    return v;
  };
  // The initialiser runs on the first call only, so both calls give 1 and the sum is 2; running it
  // twice would give 1 + 2 = 3.
  CHECK_EQ(once() + once(), 2);
  CHECK_EQ(inits, 1);
}
