// The allocation entry points against musl's malloc/free, called from the
// same program: the entry points must add no measurable cost for
// small-aligned requests.
#include <stdlib.h>

#include "bench.hpp"
#include "vesk/alloc/alloc.hpp"

using vesk::usize;

// Calls through pointers, so both sides pay the same call overhead and
// nothing is inlined away.
static void* (*volatile vesk_alloc)(usize, usize) = &__vesk_alloc;
static void (*volatile vesk_dealloc)(void*, usize, usize) = &__vesk_dealloc;
static void* (*volatile c_malloc)(size_t) = &malloc;
static void (*volatile c_free)(void*) = &free;

int main() {
  bench::Table t("allocate and free one block", "vesk", "musl malloc");
  struct Shape {
    const char* name;
    usize size, align;
  };
  const Shape shapes[] = {{"16 bytes, align 8", 16, 8},
                          {"32 bytes, align 8", 32, 8},
                          {"64 bytes, align 16", 64, 16},
                          {"256 bytes, align 8", 256, 8},
                          {"4096 bytes, align 16", 4096, 16}};
  for (const Shape& s : shapes) {
    t.row(
        s.name,
        [&](uint64_t n) {
          for (uint64_t i = 0; i < n; ++i) {
            void* p = vesk_alloc(s.size, s.align);
            bench::keep(p);
            vesk_dealloc(p, s.size, s.align);
          }
        },
        [&](uint64_t n) {
          for (uint64_t i = 0; i < n; ++i) {
            void* p = c_malloc(s.size);
            bench::keep(p);
            c_free(p);
          }
        });
  }
  // A burst: 64 live blocks, freed in order.
  t.row(
      "64 x 48 bytes, then free all",
      [&](uint64_t n) {
        void* ps[64];
        for (uint64_t i = 0; i < n; ++i) {
          for (auto& p : ps) p = vesk_alloc(48, 8);
          for (auto& p : ps) vesk_dealloc(p, 48, 8);
        }
      },
      [&](uint64_t n) {
        void* ps[64];
        for (uint64_t i = 0; i < n; ++i) {
          for (auto& p : ps) p = c_malloc(48);
          for (auto& p : ps) c_free(p);
        }
      });
  return 0;
}
