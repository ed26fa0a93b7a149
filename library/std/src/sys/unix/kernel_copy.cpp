// copy_file_range, sendfile and splice loops with their fall-backs.
#include "vesk/std/sys/unix/kernel_copy.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "sys/unix/libc.hpp"
#include "vesk/core/macros.hpp"

namespace vesk::std::sys::unix::kernel_copy {

namespace {

constexpr u8 NOT_PROBED = 0;
constexpr u8 UNAVAILABLE = 1;
constexpr u8 AVAILABLE = 2;

constinit ::std::atomic<u8> HAS_COPY_FILE_RANGE{NOT_PROBED};
constinit ::std::atomic<bool> HAS_SENDFILE{true};
constinit ::std::atomic<bool> HAS_SPLICE{true};

constexpr usize CFR_CHUNK = 0x4000'0000;     // 1 GiB
constexpr usize SPLICE_CHUNK = 0x7FFF'F000;  // the most one call moves

// The C library's copy_file_range with no offsets: the descriptors' own
// offsets advance. -1 and errno on failure.
isize cfr(i32 in, i32 out, usize len) noexcept { return ::copy_file_range(in, nullptr, out, nullptr, len, 0); }

}  // namespace

FdMeta FdMeta::of_fd(i32 fd) noexcept {
  FdMeta m;
  if (::fstat(fd, &m.st) == -1) return none();
  m.kind = Kind::Stat;
  return m;
}

CopyResult copy_regular_files(i32 reader, i32 writer, u64 max) {
  u8 state = HAS_COPY_FILE_RANGE.load(::std::memory_order_relaxed);
  if (state == NOT_PROBED) {
    // Invalid descriptors: a kernel that has the call answers EBADF;
    // ENOSYS, or a filter that blocks it (EPERM), says not to use it.
    if (cfr(-1, -1, 1) == -1 && libc::errno_value() == EBADF) {
      HAS_COPY_FILE_RANGE.store(AVAILABLE, ::std::memory_order_relaxed);
    } else {
      HAS_COPY_FILE_RANGE.store(UNAVAILABLE, ::std::memory_order_relaxed);
      return CopyResult::fallback(0);
    }
  } else if (state == UNAVAILABLE) {
    return CopyResult::fallback(0);
  }
  u64 written = 0;
  while (written < max) {
    u64 left = max - written;
    usize chunk = left < CFR_CHUNK ? usize(left) : CFR_CHUNK;
    isize n = cfr(reader, writer, chunk);
    if (n == -1) {
      int e = libc::errno_value();
      if (e == EOVERFLOW) return CopyResult::fallback(written);
      if (written == 0 &&
          (e == EPERM || e == EBADF || e == EXDEV || e == EINVAL || e == ENOSYS || e == EOPNOTSUPP))
        return CopyResult::fallback(0);
      return CopyResult::failed(io::Error::from_raw_os_error(e), written);
    }
    if (n == 0) {
      // Files of /proc and /sys report size 0 or copy nothing: read them.
      if (written == 0) return CopyResult::fallback(0);
      return CopyResult::ended(written);
    }
    written += u64(n);
  }
  return CopyResult::ended(written);
}

CopyResult sendfile_splice(SpliceMode mode, i32 reader, i32 writer, u64 len) {
  ::std::atomic<bool>& usable = mode == SpliceMode::Sendfile ? HAS_SENDFILE : HAS_SPLICE;
  if (!usable.load(::std::memory_order_relaxed)) return CopyResult::fallback(0);
  u64 written = 0;
  while (written < len) {
    u64 left = len - written;
    usize chunk = left < SPLICE_CHUNK ? usize(left) : SPLICE_CHUNK;
    isize n = mode == SpliceMode::Sendfile ? ::sendfile(writer, reader, nullptr, chunk)
                                           : ::splice(reader, nullptr, writer, nullptr, chunk, 0);
    if (n == -1) {
      int e = libc::errno_value();
      if (e == ENOSYS || e == EPERM || e == EINVAL) {
        // These come before any data moves; after data they would mean the
        // kernel changed its mind in the middle of a copy.
        VESK_ASSERT_EQ(written, u64(0));
        if (e != EINVAL) usable.store(false, ::std::memory_order_relaxed);
        return CopyResult::fallback(0);
      }
      if (e == EOVERFLOW && mode == SpliceMode::Sendfile) return CopyResult::fallback(written);
      return CopyResult::failed(io::Error::from_raw_os_error(e), written);
    }
    if (n == 0) break;
    written += u64(n);
  }
  return CopyResult::ended(written);
}

CopyResult copy_spec(const CopyParams& reader, const CopyParams& writer) {
  constexpr u64 ALL = ~u64(0);
  if (reader.meta.copy_file_range_candidate() && writer.meta.copy_file_range_candidate()) {
    CopyResult r = copy_regular_files(reader.fd, writer.fd, ALL);
    if (r.kind != CopyResult::Kind::Fallback || r.written != 0) return r;
  }
  if (reader.meta.potential_sendfile_source()) {
    CopyResult r = sendfile_splice(SpliceMode::Sendfile, reader.fd, writer.fd, ALL);
    if (r.kind != CopyResult::Kind::Fallback || r.written != 0) return r;
  }
  if (reader.meta.maybe_fifo() || writer.meta.maybe_fifo()) return sendfile_splice(SpliceMode::Splice, reader.fd, writer.fd, ALL);
  return CopyResult::fallback(0);
}

u8 copy_file_range_state() noexcept { return HAS_COPY_FILE_RANGE.load(::std::memory_order_relaxed); }
bool sendfile_usable() noexcept { return HAS_SENDFILE.load(::std::memory_order_relaxed); }
bool splice_usable() noexcept { return HAS_SPLICE.load(::std::memory_order_relaxed); }

}  // namespace vesk::std::sys::unix::kernel_copy
