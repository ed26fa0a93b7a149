// The raw standard streams: empty handles for descriptors 0, 1 and 2. Creating
// one does nothing; destroying one closes nothing. No buffering, no EBADF
// special case (that belongs to the buffered standard streams).
// Platform layout, not API: public types of the system layer hold these values
// by value, so their layout is visible here. Programs must not use them; the
// implementations live under library/std/src/sys/unix/.
#pragma once

#include <span>

#include "vesk/std/io/mod.hpp"

namespace vesk::std::sys::unix::stdio {

struct Stdin {
  VESK_API io::Result<usize> read(::std::span<u8> buf) const;
  VESK_API io::Result<usize> read_vectored(::std::span<io::IoSliceMut> bufs) const;
};
struct Stdout {
  VESK_API io::Result<usize> write(::std::span<const u8> buf) const;
  VESK_API io::Result<usize> write_vectored(::std::span<const io::IoSlice> bufs) const;
  io::Result<Unit> flush() const { return core::Ok(); }
};
struct Stderr {
  VESK_API io::Result<usize> write(::std::span<const u8> buf) const;
  VESK_API io::Result<usize> write_vectored(::std::span<const io::IoSlice> bufs) const;
  io::Result<Unit> flush() const { return core::Ok(); }
};

// Where panic messages go: always standard error.
inline Stderr panic_output() noexcept { return Stderr{}; }

}  // namespace vesk::std::sys::unix::stdio
