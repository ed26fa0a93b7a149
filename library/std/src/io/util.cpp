// The memory-only streams: empty, repeat, sink, and the growable byte buffer
// as a writer.
#include "vesk/std/io/util.hpp"

#include "vesk/std/io/cursor.hpp"

#include "vesk/core/macros.hpp"

namespace vesk::std::io {

namespace fmt = core::fmt;

namespace {
usize total_len(::std::span<const IoSlice> bufs) noexcept {
  usize n = 0;
  for (const IoSlice& b : bufs) n += b.len;
  return n;
}
}  // namespace

// Reports all bytes as written without looking at them, so callers that loop until everything is
// taken finish at once.
Result<usize> Empty::write_vectored(::std::span<const IoSlice> bufs) noexcept { return core::Ok(total_len(bufs)); }
fmt::Result Empty::fmt_debug(fmt::Formatter& f) const { return f.debug_struct("Empty").finish_non_exhaustive(); }

// Fills each slice completely, so the count is always the sum of their lengths: slices of 4 and 2
// bytes return 6.
Result<usize> Repeat::read_vectored(::std::span<IoSliceMut> bufs) noexcept {
  usize n = 0;
  for (IoSliceMut& b : bufs) {
    // An empty slice may have a null base, which memset must not be given even for zero bytes.
    if (b.len) __builtin_memset(b.base, byte, b.len);
    n += b.len;
  }
  return core::Ok(n);
}
fmt::Result Repeat::fmt_debug(fmt::Formatter& f) const { return f.debug_struct("Repeat").finish_non_exhaustive(); }

Result<usize> Sink::write_vectored(::std::span<const IoSlice> bufs) noexcept { return core::Ok(total_len(bufs)); }
fmt::Result Sink::fmt_debug(fmt::Formatter& f) const { return f.debug_struct("Sink").finish_non_exhaustive(); }

Error detail::invalid_seek() noexcept {
  return VESK_CONST_IO_ERROR(ErrorKind::InvalidInput, "invalid seek to a negative or overflowing position");
}

// Prints the two numbers around a slash, so 3 and 10 give "3/10".
fmt::Result detail::fmt_fraction(fmt::Formatter& f, usize a, usize b) { return VESK_WRITE(f, "{}/{}", a, b); }

Result<usize> write_vectored(::vesk::alloc::Vec<u8>& v, ::std::span<const IoSlice> bufs) {
  usize n = total_len(bufs);
  // Reserving the total first means the appends below need not grow the vector one by one: slices
  // of 2, 0 and 3 bytes reserve 5 once.
  v.reserve(n);
  for (const IoSlice& b : bufs) v.extend_from_slice(b.as_slice());
  return core::Ok(n);
}

}  // namespace vesk::std::io
