// The system allocator's paths behind the allocation entry points. This
// program interposes posix_memalign, so the library's calls come here: the
// aligned path is observable, and can be made to fail. (Memory checkers
// replace posix_memalign themselves, so this binary does not run under them.)
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "harness.hpp"
#include "vesk/std/alloc.hpp"

using namespace vesk;

namespace {
int memalign_calls;
usize memalign_last_align;
bool memalign_fail;
}  // namespace

extern "C" int posix_memalign(void** out, size_t align, size_t size) {
  ++memalign_calls;
  memalign_last_align = align;
  if (memalign_fail) return ENOMEM;
  size_t rounded = (size + align - 1) / align * align;
  void* p = aligned_alloc(align, rounded);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

namespace {
bool aligned(const void* p, usize a) { return (reinterpret_cast<usize>(p) & (a - 1)) == 0; }

struct PathCase {
  usize size, align;
  bool aligned_path;
  usize memalign_align;
};
const PathCase PATHS[] = {
    {16, 16, false, 0}, {64, 8, false, 0},  {1, 1, false, 0},         {8, 16, true, 16},
    {3, 4, true, 8},    {32, 32, true, 32}, {4096, 4096, true, 4096}, {1, 2, true, 8},
};
}  // namespace

VESK_TEST(entry_points_choose_the_malloc_or_aligned_path) {
  for (const PathCase& c : PATHS) {
    for (int zeroed = 0; zeroed < 2; ++zeroed) {
      memalign_calls = 0;
      void* p = zeroed ? __vesk_alloc_zeroed(c.size, c.align) : __vesk_alloc(c.size, c.align);
      CHECK(p != nullptr);
      CHECK(aligned(p, c.align));
      CHECK_EQ(memalign_calls, c.aligned_path ? 1 : 0);
      if (c.aligned_path) CHECK_EQ(memalign_last_align, c.memalign_align);
      if (zeroed)
        for (usize i = 0; i < c.size; ++i) CHECK_EQ(static_cast<u8*>(p)[i], u8(0));
      __vesk_dealloc(p, c.size, c.align);
    }
  }
}

VESK_TEST(aligned_zeroed_memory_is_cleared) {
  // Dirty a block, free it, and ask for one of the same shape again.
  for (int round = 0; round < 4; ++round) {
    u8* dirty = static_cast<u8*>(__vesk_alloc(256, 64));
    memset(dirty, 0xA5, 256);
    __vesk_dealloc(dirty, 256, 64);
    u8* p = static_cast<u8*>(__vesk_alloc_zeroed(256, 64));
    for (usize i = 0; i < 256; ++i) CHECK_EQ(p[i], u8(0));
    __vesk_dealloc(p, 256, 64);
  }
}

VESK_TEST(realloc_keeps_contents_and_alignment) {
  u8* p = static_cast<u8*>(__vesk_alloc(100, 64));
  for (usize i = 0; i < 100; ++i) p[i] = u8(i);
  memalign_calls = 0;
  u8* q = static_cast<u8*>(__vesk_realloc(p, 100, 64, 1000));
  CHECK(q != nullptr);
  CHECK_EQ(memalign_calls, 1);
  CHECK(aligned(q, 64));
  for (usize i = 0; i < 100; ++i) CHECK_EQ(q[i], u8(i));
  // Shrinking below the alignment keeps the aligned path too.
  u8* r = static_cast<u8*>(__vesk_realloc(q, 1000, 64, 10));
  CHECK(aligned(r, 64));
  for (usize i = 0; i < 10; ++i) CHECK_EQ(r[i], u8(i));
  __vesk_dealloc(r, 10, 64);

  // Small alignments grow in place through realloc.
  u8* s = static_cast<u8*>(__vesk_alloc(8, 8));
  memcpy(s, "abcdefgh", 8);
  memalign_calls = 0;
  u8* t = static_cast<u8*>(__vesk_realloc(s, 8, 8, 4096));
  CHECK_EQ(memalign_calls, 0);
  CHECK(memcmp(t, "abcdefgh", 8) == 0);
  __vesk_dealloc(t, 4096, 8);
}

VESK_TEST(failed_realloc_leaves_the_old_block_alone) {
  u8* p = static_cast<u8*>(__vesk_alloc(64, 32));
  memset(p, 0x3C, 64);
  memalign_fail = true;
  void* q = __vesk_realloc(p, 64, 32, 128);
  memalign_fail = false;
  CHECK(q == nullptr);
  for (usize i = 0; i < 64; ++i) CHECK_EQ(p[i], u8(0x3C));
  __vesk_dealloc(p, 64, 32);
  // Failure is a null result, never a panic or an abort.
  CHECK(__vesk_alloc(usize(1) << 62, 8) == nullptr);
  CHECK(__vesk_alloc_zeroed(usize(1) << 62, 64) == nullptr);
}
