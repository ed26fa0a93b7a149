// The read buffer's text forms and the panics of the cursor and of the
// vectored-call buffers.
#include "vesk/std/io/readbuf.hpp"

#include "vesk/core/macros.hpp"
#include "vesk/std/io/mod.hpp"

namespace vesk::std::io {

namespace fmt = core::fmt;

namespace readbuf {
// The location comes in as a parameter and is passed on, so the panic is reported against the
// place given in loc and not against this helper.
void read_count_exceeded(usize reported, usize room, const core::Location& loc) {
  core::panicking::panic_fmt(
      VESK_FORMAT_ARGS("a reader reported {} bytes read into a buffer with room for {}", reported, room), loc);
}
void write_count_exceeded(usize reported, usize given, const core::Location& loc) {
  core::panicking::panic_fmt(VESK_FORMAT_ARGS("a writer reported {} bytes written of {} given", reported, given),
                             loc);
}
void append_beyond_capacity(const core::Location& loc) {
  core::panicking::panic("assertion failed: self.capacity() >= buf.len()", loc);
}
}  // namespace readbuf

// Only the three counters are printed, not the bytes, so formatting never reads memory that may
// still be uninitialised.
fmt::Result BorrowedBuf::fmt_debug(fmt::Formatter& f) const {
  return f.debug_struct("BorrowedBuf").field("init", init_).field("filled", filled_).field("capacity", cap_).finish();
}

fmt::Result BorrowedCursor::fmt_debug(fmt::Formatter& f) const {
  return f.debug_struct("BorrowedCursor").field("buf", *buf_).field("start", start_).finish();
}

// The cursor itself serves as the writer, so the formatted pieces are appended through its own
// write methods.
Result<Unit> BorrowedCursor::write_fmt(const fmt::Arguments& args) { return default_write_fmt(*this, args); }

namespace detail {
void advance_slice_failed(const core::Location& loc) {
  core::panicking::panic("advancing IoSlice beyond its length", loc);
}
void advance_slices_failed(const core::Location& loc) {
  core::panicking::panic("advancing io slices beyond their length", loc);
}
fmt::Result fmt_bytes(fmt::Formatter& f, const u8* p, usize n) {
  return f.debug_list().entries(::std::span<const u8>(p, n)).finish();
}
}  // namespace detail

// Start prints the stored offset as it is. End and Current go through signed_offset() first,
// because their distance may be negative: five bytes before the end has to print as End(-5), not
// as a huge unsigned number.
fmt::Result SeekFrom::fmt_debug(fmt::Formatter& f) const {
  switch (kind) {
    case Kind::Start:
      return f.debug_tuple_field1_finish("Start", fmt::DynDebug::of(offset));
    case Kind::End: {
      i64 v = signed_offset();
      return f.debug_tuple_field1_finish("End", fmt::DynDebug::of(v));
    }
    case Kind::Current:
    // The default label shares this branch so that each path through the switch returns a result.
    default: {
      i64 v = signed_offset();
      return f.debug_tuple_field1_finish("Current", fmt::DynDebug::of(v));
    }
  }
}

}  // namespace vesk::std::io
