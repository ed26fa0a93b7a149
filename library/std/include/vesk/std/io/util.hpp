// Streams that need no source or destination: io::empty(), io::repeat(byte),
// io::sink().
#pragma once

#include "vesk/std/io/mod.hpp"

namespace vesk::std::io {

// An empty stream: reads give 0 bytes, every seek gives position 0, and it
// also accepts (and drops) writes.
struct Empty : ReadExt<Empty>, WriteExt<Empty>, BufReadExt<Empty> {
  Result<usize> read(::std::span<u8>) noexcept { return core::Ok(usize(0)); }
  Result<Unit> read_buf(BorrowedCursor&) noexcept { return core::Ok(); }
  Result<usize> read_vectored(::std::span<IoSliceMut>) noexcept { return core::Ok(usize(0)); }
  Result<::std::span<const u8>> fill_buf() noexcept { return core::Ok(::std::span<const u8>()); }
  void consume(usize) noexcept {}
  Result<u64> seek(SeekFrom) noexcept { return core::Ok(u64(0)); }
  Result<u64> stream_position() noexcept { return core::Ok(u64(0)); }
  Result<u64> stream_len() noexcept { return core::Ok(u64(0)); }
  Result<usize> write(::std::span<const u8> b) noexcept { return core::Ok(b.size()); }
  VESK_API Result<usize> write_vectored(::std::span<const IoSlice> bufs) noexcept;
  bool is_write_vectored() const noexcept { return true; }
  Result<Unit> flush() noexcept { return core::Ok(); }
  // Empty { .. }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;
};
constexpr Empty empty() noexcept { return Empty{}; }

// An endless stream of one byte.
struct Repeat : ReadExt<Repeat> {
  u8 byte;
  constexpr explicit Repeat(u8 b) noexcept : byte(b) {}
  Result<usize> read(::std::span<u8> b) noexcept {
    if (!b.empty()) __builtin_memset(b.data(), byte, b.size());
    return core::Ok(b.size());
  }
  // Fills the whole unfilled part.
  Result<Unit> read_buf(BorrowedCursor& c) noexcept {
    usize n = c.capacity();
    if (n) __builtin_memset(c.as_mut(), byte, n);
    c.advance(n);
    return core::Ok();
  }
  VESK_API Result<usize> read_vectored(::std::span<IoSliceMut> bufs) noexcept;
  bool is_read_vectored() const noexcept { return true; }
  // Repeat { .. }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;
};
constexpr Repeat repeat(u8 byte) noexcept { return Repeat{byte}; }

// A writer that drops everything.
struct Sink : WriteExt<Sink> {
  Result<usize> write(::std::span<const u8> b) noexcept { return core::Ok(b.size()); }
  VESK_API Result<usize> write_vectored(::std::span<const IoSlice> bufs) noexcept;
  bool is_write_vectored() const noexcept { return true; }
  Result<Unit> flush() noexcept { return core::Ok(); }
  // Sink { .. }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;
};
constexpr Sink sink() noexcept { return Sink{}; }

}  // namespace vesk::std::io
