// Copies that the kernel does without bringing the bytes to user space:
// copy_file_range between regular files, sendfile and splice between other
// descriptors. Each routine either finishes the copy, fails, or tells the
// caller to finish with an ordinary read/write loop. Whether the calls work
// at all is learnt once per process and kept in relaxed atomics: two threads
// that probe at the same time reach the same answer.
#pragma once

#include "vesk/std/io/error.hpp"
#include "vesk/std/sys/unix/fs.hpp"

namespace vesk::std::sys::unix::kernel_copy {

using fd::RawFd;

// What is known about one side of a copy.
struct FdMeta {
  enum class Kind : u8 { Stat, Socket, Pipe, NoneObtained };
  Kind kind = Kind::NoneObtained;
  fs::FileAttr attr{};  // Stat only

  static FdMeta stat(const fs::FileAttr& a) noexcept { return FdMeta{Kind::Stat, a}; }
  static FdMeta socket() noexcept { return FdMeta{Kind::Socket, {}}; }
  static FdMeta pipe() noexcept { return FdMeta{Kind::Pipe, {}}; }
  static FdMeta none() noexcept { return FdMeta{Kind::NoneObtained, {}}; }
  // fstat of the descriptor, or NoneObtained when it fails.
  static FdMeta of_fd(RawFd fd) noexcept;

  // A regular file with data, or unknown: worth a copy_file_range.
  bool copy_file_range_candidate() const noexcept {
    if (kind == Kind::NoneObtained) return true;
    return kind == Kind::Stat && attr.file_type().is_file() && attr.size() != 0;
  }
  bool potential_sendfile_source() const noexcept {
    if (kind != Kind::Stat) return false;
    fs::FileType t = attr.file_type();
    return (t.is_file() && attr.size() != 0) || t.is_block_device();
  }
  bool maybe_fifo() const noexcept {
    if (kind == Kind::Stat) return attr.file_type().is_fifo();
    return kind == Kind::Pipe || kind == Kind::NoneObtained;
  }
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
VESK_API CopyResult copy_regular_files(RawFd reader, RawFd writer, u64 max);

enum class SpliceMode : u8 { Sendfile, Splice };
// sendfile or splice from reader to writer, at most len bytes.
VESK_API CopyResult sendfile_splice(SpliceMode mode, RawFd reader, RawFd writer, u64 len);

// The process-wide availability states, for tests: copy_file_range 0 (not
// probed), 1 (unavailable) or 2 (available); sendfile and splice usable.
VESK_API u8 copy_file_range_state() noexcept;
VESK_API bool sendfile_usable() noexcept;
VESK_API bool splice_usable() noexcept;

}  // namespace vesk::std::sys::unix::kernel_copy
