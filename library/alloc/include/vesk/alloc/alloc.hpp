// The allocation front end of the heap layer. Every heap block of the library
// and of compiled programs comes from the four entry points below.
#pragma once

#include "vesk/core/alloc/layout.hpp"

// Defined by the system layer (or by the host shim). Called only with valid
// layouts of non-zero size; failure is a null result, never a panic.
extern "C" {
void* __vesk_alloc(vesk::usize size, vesk::usize align);
void __vesk_dealloc(void* ptr, vesk::usize size, vesk::usize align);
void* __vesk_realloc(void* ptr, vesk::usize old_size, vesk::usize align, vesk::usize new_size);
void* __vesk_alloc_zeroed(vesk::usize size, vesk::usize align);
[[noreturn]] void __vesk_alloc_error_handler(vesk::usize size, vesk::usize align);
// The fallback out-of-memory handler for programs that provide none.
[[noreturn]] VESK_API void __vdl_oom(vesk::usize size, vesk::usize align);
}

namespace vesk::alloc {

using core::alloc::AllocError;
using core::alloc::Layout;
using core::alloc::LayoutError;

inline u8* alloc(Layout l) noexcept { return static_cast<u8*>(__vesk_alloc(l.size(), l.align())); }
inline u8* alloc_zeroed(Layout l) noexcept { return static_cast<u8*>(__vesk_alloc_zeroed(l.size(), l.align())); }
inline void dealloc(void* p, Layout l) noexcept { __vesk_dealloc(p, l.size(), l.align()); }
inline u8* realloc(void* p, Layout l, usize new_size) noexcept {
  return static_cast<u8*>(__vesk_realloc(p, l.size(), l.align(), new_size));
}

// Ends the process (or, with the should-panic flag, panics) for a request that
// could not be met.
[[noreturn]] VESK_API void handle_alloc_error(Layout layout);

// A block handed out by an allocator: its address and its length in bytes.
struct Block {
  u8* ptr;
  usize len;
};

// The heap layer's allocator: forwards to the entry points and keeps
// zero-size requests away from them (their blocks are a dangling, non-null
// address equal to the alignment).
struct Global {
  static u8* dangling(Layout l) noexcept { return reinterpret_cast<u8*>(l.align()); }

  static core::Result<Block, AllocError> allocate(Layout l) noexcept {
    if (l.size() == 0) return core::Ok(Block{dangling(l), 0});
    u8* p = alloc::alloc(l);
    if (p == nullptr) return core::Err(AllocError{});
    return core::Ok(Block{p, l.size()});
  }
  static core::Result<Block, AllocError> allocate_zeroed(Layout l) noexcept {
    if (l.size() == 0) return core::Ok(Block{dangling(l), 0});
    u8* p = alloc::alloc_zeroed(l);
    if (p == nullptr) return core::Err(AllocError{});
    return core::Ok(Block{p, l.size()});
  }
  static void deallocate(u8* p, Layout l) noexcept {
    if (l.size() != 0) alloc::dealloc(p, l);
  }
  // The new layout has the alignment of the old one and is not smaller.
  static core::Result<Block, AllocError> grow(u8* p, Layout old_layout, Layout new_layout) noexcept {
    if (old_layout.size() == 0) return allocate(new_layout);
    u8* q = alloc::realloc(p, old_layout, new_layout.size());
    if (q == nullptr) return core::Err(AllocError{});
    return core::Ok(Block{q, new_layout.size()});
  }
  // The new layout has the alignment of the old one and is not larger.
  static core::Result<Block, AllocError> shrink(u8* p, Layout old_layout, Layout new_layout) noexcept {
    if (new_layout.size() == 0) {
      deallocate(p, old_layout);
      return core::Ok(Block{dangling(new_layout), 0});
    }
    u8* q = alloc::realloc(p, old_layout, new_layout.size());
    if (q == nullptr) return core::Err(AllocError{});
    return core::Ok(Block{q, new_layout.size()});
  }

  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;
};

}  // namespace vesk::alloc

namespace vesk::alloc::raw_vec {
// A size computation of a container overflowed.
[[noreturn]] VESK_API void capacity_overflow(const core::Location& loc = VESK_CALLER);
}  // namespace vesk::alloc::raw_vec
