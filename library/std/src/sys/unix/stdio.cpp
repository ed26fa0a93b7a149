// The raw standard streams: single calls on descriptors 0, 1 and 2.
#include "vesk/std/sys/unix/stdio.hpp"

#include "sys/unix/libc.hpp"

namespace vesk::std::sys::unix::stdio {

// The result goes back unchanged and nothing loops here, so a caller that must fill buf has to
// call again after a short count.
io::Result<usize> Stdin::read(::std::span<u8> buf) const { return libc::read(0, buf); }
io::Result<usize> Stdin::read_vectored(::std::span<io::IoSliceMut> bufs) const { return libc::readv(0, bufs); }
io::Result<usize> Stdout::write(::std::span<const u8> buf) const { return libc::write(1, buf); }
// A short count can end inside a slice: with slices of 4 and 6 bytes, 7 means three bytes of the
// second were taken.
io::Result<usize> Stdout::write_vectored(::std::span<const io::IoSlice> bufs) const { return libc::writev(1, bufs); }
io::Result<usize> Stderr::write(::std::span<const u8> buf) const { return libc::write(2, buf); }
io::Result<usize> Stderr::write_vectored(::std::span<const io::IoSlice> bufs) const { return libc::writev(2, bufs); }

}  // namespace vesk::std::sys::unix::stdio
