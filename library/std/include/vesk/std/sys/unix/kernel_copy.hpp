// Copies that the kernel does without bringing the bytes to user space:
// copy_file_range between regular files, sendfile and splice between other
// descriptors. Each routine either finishes the copy, fails, or tells the
// caller to finish with an ordinary read/write loop. Whether the calls work
// at all is learnt once per process and kept in relaxed atomics: two threads
// that probe at the same time reach the same answer.
// Platform layout, not API: the stream copy of io/kernel_copy.hpp is a
// template over the stream types and needs these declarations; programs must
// not use them. The implementations live under library/std/src/sys/unix/.
#pragma once

#include <sys/stat.h>

#include "vesk/std/io/error.hpp"

namespace vesk::std::sys::unix::kernel_copy {

// What is known about one side of a copy.
struct FdMeta {
  enum class Kind : u8 { Stat, Socket, Pipe, NoneObtained };
  Kind kind = Kind::NoneObtained;
  struct stat st {};  // Stat only

  static FdMeta socket() noexcept { return FdMeta{Kind::Socket, {}}; }
  static FdMeta pipe() noexcept { return FdMeta{Kind::Pipe, {}}; }
  static FdMeta none() noexcept { return FdMeta{Kind::NoneObtained, {}}; }
  // fstat of the descriptor, or NoneObtained when it fails.
  VESK_API static FdMeta of_fd(i32 fd) noexcept;

  bool stat_is(u32 type) const noexcept { return kind == Kind::Stat && (u32(st.st_mode) & 0xF000) == type; }
  // A regular file with data, or unknown: worth a copy_file_range.
  bool copy_file_range_candidate() const noexcept {
    return kind == Kind::NoneObtained || (stat_is(0x8000) && st.st_size != 0);
  }
  bool potential_sendfile_source() const noexcept { return (stat_is(0x8000) && st.st_size != 0) || stat_is(0x6000); }
  bool maybe_fifo() const noexcept { return stat_is(0x1000) || kind == Kind::Pipe || kind == Kind::NoneObtained; }
};

// One side of a copy: its descriptor and what is known about it.
struct CopyParams {
  FdMeta meta;
  i32 fd;
};

// The outcome of a kernel copy.
struct CopyResult {
  enum class Kind : u8 {
    Ended,     // complete; written bytes
    Failed,    // error after written bytes
    Fallback,  // written bytes so far; finish with read and write
  };
  Kind kind;
  u64 written;
  core::Option<io::Error> error;

  static CopyResult ended(u64 n) noexcept { return CopyResult{Kind::Ended, n, core::None}; }
  static CopyResult fallback(u64 n) noexcept { return CopyResult{Kind::Fallback, n, core::None}; }
  static CopyResult failed(io::Error e, u64 n) noexcept { return CopyResult{Kind::Failed, n, core::Some(::std::move(e))}; }
};

// copy_file_range from reader to writer at their own offsets, at most max
// bytes, in chunks of 1 GiB.
VESK_API CopyResult copy_regular_files(i32 reader, i32 writer, u64 max);

enum class SpliceMode : u8 { Sendfile, Splice };
// sendfile or splice from reader to writer, at most len bytes.
VESK_API CopyResult sendfile_splice(SpliceMode mode, i32 reader, i32 writer, u64 len);

// The kernel paths for two descriptors, in order: copy_file_range when both
// sides may be regular files; sendfile when the source may be a regular
// file or a block device; splice when either side may be a pipe. Fallback
// when none applies or none works.
VESK_API CopyResult copy_spec(const CopyParams& reader, const CopyParams& writer);

inline bool is_ebadf(const io::Error& e) noexcept {
  core::Option<i32> c = e.raw_os_error();
  return c.is_some() && c.unwrap_unchecked() == 9;
}

// The process-wide availability states, for tests: copy_file_range 0 (not
// probed), 1 (unavailable) or 2 (available); sendfile and splice usable.
VESK_API u8 copy_file_range_state() noexcept;
VESK_API bool sendfile_usable() noexcept;
VESK_API bool splice_usable() noexcept;

}  // namespace vesk::std::sys::unix::kernel_copy
