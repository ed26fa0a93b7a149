// Scripted streams for the stream tests: a reader and a writer that follow a
// list of steps and log every call they receive, so that a test can compare
// the exact sequence of inner calls as text.
//
//   ScriptReader r({data("abc"), err(EINTR), data("de")});
//   ... ;  CHECK_EQ(r.log.as_str(), str("read(8)=3 read(8)=E4 read(8)=2 read(8)=0"));
#pragma once

#include <errno.h>
#include <string.h>

#include <initializer_list>

#include "vesk/alloc/string.hpp"
#include "vesk/alloc/vec.hpp"
#include "vesk/core/macros.hpp"
#include "vesk/alloc/fmt.hpp"
#include "vesk/std/io/mod.hpp"
#include "vesk/std/panic.hpp"

namespace io_script {

using namespace vesk;
namespace io = vesk::std::io;

inline ::std::span<const u8> bytes(const char* s) { return {reinterpret_cast<const u8*>(s), strlen(s)}; }
inline ::std::span<const u8> bytes(core::str s) { return {s.as_ptr(), s.len()}; }
inline core::str cs(const char* s) { return core::str::from_utf8_unchecked(s, strlen(s)); }
inline core::str text(::std::span<const u8> b) { return core::str::from_utf8_unchecked(b.data(), b.size()); }

// The Debug text of a value.
template <class T>
alloc::String debug(const T& v) {
  return VESK_FORMAT("{:?}", v);
}
// "Kind: text" of an error result, or "ok".
template <class T>
alloc::String outcome(const io::Result<T>& r) {
  if (r.is_ok()) return alloc::String::from("ok");
  return VESK_FORMAT("{:?}: {}", r.unwrap_err_unchecked().kind(), r.unwrap_err_unchecked());
}
// The message of the panic f raises, or "" when it returns.
template <class F>
alloc::String panic_message(F&& f) {
  auto r = vesk::std::panic::catch_unwind(f);
  if (r.is_ok()) return alloc::String();
  core::str scratch;
  const core::str* t = vesk::std::panic::payload_str(r.unwrap_err_unchecked(), &scratch);
  return t ? alloc::String::from(*t) : alloc::String::from("<non-text payload>");
}

// One step of a reader: hand out bytes (as many as fit; the rest stays for
// the next call), fail with an OS error number, or claim `over` bytes
// without writing any (a broken reader).
struct RStep {
  const char* data;
  usize len;
  int error;
  usize over;
};
inline RStep data(const char* s) { return RStep{s, strlen(s), 0, 0}; }
inline RStep data(const char* s, usize n) { return RStep{s, n, 0, 0}; }
inline RStep err(int code) { return RStep{nullptr, 0, code, 0}; }
inline RStep over(usize n) { return RStep{nullptr, 0, 0, n}; }

struct ScriptReader : io::ReadExt<ScriptReader> {
  alloc::Vec<RStep> steps;
  usize at = 0;
  usize offset = 0;  // bytes of steps[at] already handed out
  alloc::String log;
  bool vectored = false;

  ScriptReader(::std::initializer_list<RStep> s) {
    for (const RStep& x : s) steps.push(x);
  }
  io::Result<usize> read(::std::span<u8> out) {
    if (at == steps.len()) {
      (void)VESK_WRITE(log, " read({})=0", out.size());
      return core::Ok(usize(0));
    }
    RStep& s = steps[at];
    if (s.error) {
      ++at;
      (void)VESK_WRITE(log, " read({})=E{}", out.size(), s.error);
      return core::Err(io::Error::from_raw_os_error(s.error));
    }
    if (s.over) {
      ++at;
      (void)VESK_WRITE(log, " read({})={}", out.size(), s.over);
      return core::Ok(s.over);
    }
    usize n = s.len - offset;
    if (n > out.size()) n = out.size();
    if (n) memcpy(out.data(), s.data + offset, n);
    offset += n;
    if (offset == s.len) ++at, offset = 0;
    (void)VESK_WRITE(log, " read({})={}", out.size(), n);
    return core::Ok(n);
  }
  io::Result<usize> read_vectored(::std::span<io::IoSliceMut> bufs) {
    if (!vectored) return io::default_read_vectored(*this, bufs);
    usize total = 0;
    for (auto& b : bufs) total += b.len;
    (void)VESK_WRITE(log, " readv[{}]", total);
    return io::default_read_vectored(*this, bufs);
  }
  bool is_read_vectored() const noexcept { return vectored; }
  core::str calls() const { return log.len() ? log.as_str().get(1, log.len()).unwrap() : core::str(""); }
};

// A writer: step i limits call i to `steps[i]` bytes (a negative step is
// that OS error, PANICS a panic); after the steps every call takes
// everything. Accepted bytes are kept in `out`.
inline constexpr i64 PANICS = -1000;
struct ScriptWriter : io::WriteExt<ScriptWriter> {
  alloc::Vec<i64> steps;
  usize at = 0;
  alloc::Vec<u8> out;
  alloc::String log;
  bool vectored = false;
  int flush_error = 0;

  ScriptWriter(::std::initializer_list<i64> s = {}) {
    for (i64 x : s) steps.push(x);
  }
  io::Result<usize> take(::std::span<const u8> b, core::str what) {
    usize n = b.size();
    if (at < steps.len()) {
      i64 s = steps[at++];
      if (s == PANICS) {
        (void)VESK_WRITE(log, " {}({})=panic", what, b.size());
        VESK_PANIC("inner writer panicked");
      }
      if (s < 0) {
        (void)VESK_WRITE(log, " {}({})=E{}", what, b.size(), -s);
        return core::Err(io::Error::from_raw_os_error(int(-s)));
      }
      if (usize(s) < n) n = usize(s);
    }
    out.extend_from_slice(b.first(n));
    (void)VESK_WRITE(log, " {}({})={}", what, b.size(), n);
    return core::Ok(n);
  }
  io::Result<usize> write(::std::span<const u8> b) { return take(b, "write"); }
  io::Result<usize> write_vectored(::std::span<const io::IoSlice> bufs) {
    if (!vectored) return io::default_write_vectored(*this, bufs);
    // Gathers the buffers and applies one step to the lot.
    alloc::Vec<u8> all;
    for (const io::IoSlice& b : bufs) all.extend_from_slice(b.as_slice());
    return take(all.as_slice(), "writev");
  }
  bool is_write_vectored() const noexcept { return vectored; }
  io::Result<Unit> flush() {
    (void)VESK_WRITE(log, " flush");
    if (flush_error) return core::Err(io::Error::from_raw_os_error(flush_error));
    return core::Ok();
  }
  core::str calls() const { return log.len() ? log.as_str().get(1, log.len()).unwrap() : core::str(""); }
  core::str written() const { return text(out.as_slice()); }
};

// A reader of `total` bytes in reads of at most `step`, with the default
// read_buf, recording how much of each region it was handed was already
// initialised: what a caller that reuses its buffer must get right.
struct InitProbe {
  alloc::Vec<usize> seen;
  usize step, left;
  InitProbe(usize step_, usize total) : step(step_), left(total) {}
  io::Result<usize> read(::std::span<u8> b) {
    usize n = b.size() < step ? b.size() : step;
    if (n > left) n = left;
    left -= n;
    return core::Ok(n);
  }
  io::Result<Unit> read_buf(io::BorrowedCursor& c) {
    seen.push(c.init_mut().size());
    return io::default_read_buf(*this, c);
  }
};

}  // namespace io_script
