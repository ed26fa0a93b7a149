// The system allocator and the out-of-memory hook.
#pragma once

#include "vesk/alloc/alloc.hpp"

extern "C" {
// 0 in this library: the default out-of-memory hook prints and aborts. When a
// program makes it non-zero, the default hook panics instead.
VESK_API extern vesk::u8 __vesk_alloc_error_handler_should_panic;
}

namespace vesk::std::alloc {

using vesk::alloc::Layout;

// The C library's malloc family, with an aligned path for alignments above 16
// or above the size.
struct System {
  VESK_API static u8* alloc(Layout l) noexcept;
  VESK_API static u8* alloc_zeroed(Layout l) noexcept;
  VESK_API static void dealloc(u8* p, Layout l) noexcept;
  VESK_API static u8* realloc(u8* p, Layout l, usize new_size) noexcept;
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;
};

using AllocErrorHook = void (*)(Layout);

VESK_API void set_alloc_error_hook(AllocErrorHook hook) noexcept;
// The installed hook (the slot becomes empty), or the default hook.
VESK_API AllocErrorHook take_alloc_error_hook() noexcept;
VESK_API void default_alloc_error_hook(Layout layout);
[[noreturn]] VESK_API void vesk_oom(Layout layout);

}  // namespace vesk::std::alloc
