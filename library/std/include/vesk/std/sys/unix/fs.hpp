// The Linux side of files, metadata and directories: the kernel's stat
// record, open options, the file handle over one descriptor, directory
// streams and their entries.
// Platform layout, not API: public types of the system layer hold these values
// by value, so their layout is visible here. Programs must not use them; the
// implementations live under library/std/src/sys/unix/.
#pragma once

#include <sys/stat.h>

#include "vesk/alloc/ffi/c_str.hpp"
#include "vesk/alloc/sync.hpp"
#include "vesk/core/slice/copy.hpp"
#include "vesk/std/path.hpp"
#include "vesk/std/sys/unix/fd.hpp"
#include "vesk/std/time.hpp"

namespace vesk::std::sys::unix::fs {

using fd::FileDesc;
using path::Path;
using path::PathBuf;
using SystemTime = ::vesk::std::time::SystemTime;

inline constexpr u32 S_TYPE_MASK = 0xF000;

// st_mode; only the type bits are tested.
struct FileType {
  u32 mode;
  bool is(u32 type) const noexcept { return (mode & S_TYPE_MASK) == type; }
  bool is_fifo() const noexcept { return is(0x1000); }
  bool is_char_device() const noexcept { return is(0x2000); }
  bool is_dir() const noexcept { return is(0x4000); }
  bool is_block_device() const noexcept { return is(0x6000); }
  bool is_file() const noexcept { return is(0x8000); }
  bool is_symlink() const noexcept { return is(0xA000); }
  bool is_socket() const noexcept { return is(0xC000); }
  friend bool operator==(FileType a, FileType b) noexcept { return (a.mode & S_TYPE_MASK) == (b.mode & S_TYPE_MASK); }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;
};

// st_mode as permissions. Read-only means no write bit for anybody.
struct FilePermissions {
  u32 mode;
  bool readonly() const noexcept { return (mode & 0222) == 0; }
  void set_readonly(bool ro) noexcept {
    if (ro)
      mode &= ~u32(0222);
    else
      mode |= 0222;
  }
  friend bool operator==(FilePermissions a, FilePermissions b) noexcept { return a.mode == b.mode; }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;
};

struct FileTimes {
  core::Option<SystemTime> accessed;
  core::Option<SystemTime> modified;
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;
};

// What fstatat needs to fill a record for a directory entry, never
// following a link: the directory's descriptor and the entry's name, and
// where the call's result goes.
struct EntryStat {
  int dirfd;
  const char* name;
  int* err;
};

// The kernel's stat record, kept whole.
struct FileAttr {
  FileAttr() noexcept = default;
  // The record of a directory entry, written by the kernel straight into
  // this object (a Result holding a Metadata builds it in place, so the
  // 144 bytes are never copied on their way to the caller). *at.err is 0,
  // or -1 with errno set. Inline, so that the caller's code calls fstatat
  // itself: every extra frame between a loop and a system call costs a
  // return the processor mispredicts once the kernel has run.
  explicit FileAttr(const EntryStat& at) noexcept { *at.err = ::fstatat(at.dirfd, at.name, &st, AT_NOFOLLOW); }
  static constexpr int AT_NOFOLLOW = 0x100;  // AT_SYMLINK_NOFOLLOW
  struct stat st;
  u64 size() const noexcept { return u64(st.st_size); }
  FilePermissions perm() const noexcept { return FilePermissions{u32(st.st_mode)}; }
  FileType file_type() const noexcept { return FileType{u32(st.st_mode)}; }
  // A nanosecond field of a second or more panics.
  VESK_API io::Result<SystemTime> modified() const;
  VESK_API io::Result<SystemTime> accessed() const;
  // Always the Unsupported error: stat records no creation time.
  VESK_API io::Result<SystemTime> created() const;
};

struct OpenOptions {
  bool read = false;
  bool write = false;
  bool append = false;
  bool truncate = false;
  bool create = false;
  bool create_new = false;
  i32 custom_flags = 0;
  u32 mode = 0666;
  // The flags for open, or OS error 22 for a combination that means
  // nothing; no system call either way.
  VESK_API io::Result<int> open_flags() const;
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;
};

enum class Whence : u8 { Start, End, Current };

class File {
 public:
  explicit File(FileDesc fd) noexcept : fd_(::std::move(fd)) {}
  VESK_API static io::Result<File> open(Path path, const OpenOptions& opts);

  const FileDesc& as_inner() const noexcept { return fd_; }
  FileDesc into_inner() noexcept { return ::std::move(fd_); }
  fd::RawFd as_raw_fd() const noexcept { return fd_.as_raw_fd(); }
  fd::RawFd into_raw_fd() noexcept { return fd_.into_raw_fd(); }

  io::Result<usize> read(::std::span<u8> buf) const { return fd_.read(buf); }
  io::Result<usize> read_vectored(::std::span<io::IoSliceMut> bufs) const { return fd_.read_vectored(bufs); }
  io::Result<Unit> read_buf(io::BorrowedCursor& cursor) const { return fd_.read_buf(cursor); }
  io::Result<usize> read_at(::std::span<u8> buf, u64 offset) const { return fd_.read_at(buf, offset); }
  io::Result<usize> write(::std::span<const u8> buf) const { return fd_.write(buf); }
  io::Result<usize> write_vectored(::std::span<const io::IoSlice> bufs) const { return fd_.write_vectored(bufs); }
  io::Result<usize> write_at(::std::span<const u8> buf, u64 offset) const { return fd_.write_at(buf, offset); }
  io::Result<Unit> flush() const { return core::Ok(); }

  VESK_API io::Result<FileAttr> file_attr() const;
  VESK_API io::Result<Unit> fsync() const;
  VESK_API io::Result<Unit> datasync() const;
  // A size above the largest file offset fails before any call.
  VESK_API io::Result<Unit> truncate(u64 size) const;
  VESK_API io::Result<u64> seek(Whence whence, i64 offset) const;
  VESK_API io::Result<File> duplicate() const;
  VESK_API io::Result<Unit> set_permissions(FilePermissions perm) const;
  VESK_API io::Result<Unit> set_times(const FileTimes& times) const;
  // The expected number of bytes left to read: size less offset; errors
  // count as 0.
  VESK_API usize size_hint() const noexcept;
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  FileDesc fd_;
};

struct DirBuilder {
  u32 mode = 0777;
  VESK_API io::Result<Unit> mkdir(Path p) const;
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;
};

// The open directory stream and the path it was opened with, shared by a
// listing and its entries; built in its shared block, never moved.
struct InnerReadDir {
  void* dirp;  // the C library's DIR
  int fd;      // dirfd(dirp), which stays the same while the stream is open
  PathBuf root;
  InnerReadDir(void* d, int descriptor, Path r) : dirp(d), fd(descriptor), root(r.to_path_buf()) {}
  InnerReadDir(const InnerReadDir&) = delete;
  // closedir; a failure other than EINTR panics.
  VESK_API ~InnerReadDir();
};

// The name of a directory entry as an owned C string: names of up to 47
// bytes (nearly all) are kept inside the entry, longer ones in a block of
// their own, so a listing does not allocate per entry.
class EntryName {
 public:
  static constexpr usize INLINE = 47;
  // name[len] is its zero byte.
  EntryName(const char* name, usize len) : heap_(nullptr), len_(len) {
    if (VESK_LIKELY(len <= INLINE))
      core::slice::copy::move_bytes(small_, name, len + 1);
    else
      heap_ = heap_copy(name, len);
  }
  EntryName(EntryName&& o) noexcept : heap_(o.heap_), len_(o.len_) {
    __builtin_memcpy(small_, o.small_, sizeof small_);
    o.heap_ = nullptr;
  }
  EntryName& operator=(EntryName&&) = delete;
  EntryName(const EntryName&) = delete;
  ~EntryName() {
    if (heap_ != nullptr) release();
  }
  const char* as_ptr() const noexcept { return heap_ != nullptr ? heap_ : small_; }
  usize len() const noexcept { return len_; }
  ::std::span<const u8> as_bytes() const noexcept { return {reinterpret_cast<const u8*>(as_ptr()), len_}; }
  core::ffi::CStr as_c_str() const noexcept {
    return core::ffi::CStr::from_bytes_with_nul_unchecked({reinterpret_cast<const u8*>(as_ptr()), len_ + 1});
  }

 private:
  VESK_API static char* heap_copy(const char* name, usize len);
  VESK_API void release() noexcept;
  char* heap_;  // a CString's block, or null when the name is inline
  usize len_;   // without the zero byte
  char small_[INLINE + 1];
};

// What readdir handed out, with the listing it came from: what an entry is
// built from in place, wherever its final home is. name[len] is the name's
// zero byte.
struct DirRecord {
  const ::vesk::alloc::Arc<InnerReadDir>& dir;
  u64 ino;
  u8 d_type;
  const char* name;
  usize len;
};

// The st_mode type bits that a d_type value stands for (DT_x << 12 for the
// seven types the kernel names), or 0 when it names none (DT_UNKNOWN).
VESK_INLINE u32 mode_of_d_type(u8 t) noexcept {
  constexpr u32 KNOWN = 1u << 1 | 1u << 2 | 1u << 4 | 1u << 6 | 1u << 8 | 1u << 10 | 1u << 12;
  return t < 16 && (KNOWN >> t & 1) ? u32(t) << 12 : 0;
}

class DirEntry {
 public:
  DirEntry(::vesk::alloc::Arc<InnerReadDir> dir, u64 ino, u8 d_type, EntryName name) noexcept
      : dir_(::std::move(dir)), ino_(ino), d_type_(d_type), name_(::std::move(name)) {}
  // One more reference to the listing, d_ino, d_type and a copy of d_name.
  explicit DirEntry(const DirRecord& r) : dir_(r.dir.clone()), ino_(r.ino), d_type_(r.d_type), name_(r.name, r.len) {}
  VESK_API PathBuf path() const;
  ffi::OsString file_name() const { return file_name_ref().to_os_string(); }
  ffi::OsStr file_name_ref() const noexcept { return ffi::OsStr::from_bytes(name_.as_bytes()); }
  core::ffi::CStr name_cstr() const noexcept { return name_.as_c_str(); }
  u64 ino() const noexcept { return ino_; }
  u8 d_type() const noexcept { return d_type_; }
  // One more reference to the listing's stream.
  ::vesk::alloc::Arc<InnerReadDir> dir_handle() const noexcept { return dir_.clone(); }
  // fstatat on the directory's descriptor, never following a link.
  VESK_API io::Result<FileAttr> metadata() const;
  // That call's arguments, for a record built in place.
  EntryStat stat_request(int* err) const noexcept { return EntryStat{dir_->fd, name_.as_ptr(), err}; }
  // From d_type when it names a type, otherwise from metadata.
  io::Result<FileType> file_type() const {
    u32 m = mode_of_d_type(d_type_);
    if (VESK_LIKELY(m != 0)) return core::Ok(FileType{m});
    return file_type_from_metadata();
  }
  VESK_API io::Result<FileType> file_type_from_metadata() const;

 private:
  ::vesk::alloc::Arc<InnerReadDir> dir_;
  u64 ino_;
  u8 d_type_;
  EntryName name_;
};

class ReadDir {
 public:
  explicit ReadDir(::vesk::alloc::Arc<InnerReadDir> inner) noexcept : inner_(::std::move(inner)) {}
  VESK_API core::Option<io::Result<DirEntry>> next();
  // The C library's DIR, and the record shared with the entries.
  void* stream() const noexcept { return inner_->dirp; }
  const ::vesk::alloc::Arc<InnerReadDir>& shared() const noexcept { return inner_; }
  Path root() const noexcept { return inner_->root.as_path(); }

 private:
  ::vesk::alloc::Arc<InnerReadDir> inner_;
};

VESK_API io::Result<ReadDir> readdir(Path p);
VESK_API io::Result<Unit> unlink(Path p);
VESK_API io::Result<Unit> rmdir(Path p);
VESK_API io::Result<Unit> rename(Path from, Path to);
VESK_API io::Result<Unit> set_perm(Path p, FilePermissions perm);
VESK_API io::Result<PathBuf> readlink(Path p);
VESK_API io::Result<Unit> symlink(Path original, Path link);
VESK_API io::Result<Unit> link(Path original, Path link);
VESK_API io::Result<FileAttr> stat(Path p);
VESK_API io::Result<FileAttr> lstat(Path p);
VESK_API io::Result<PathBuf> canonicalize(Path p);
VESK_API io::Result<bool> try_exists(Path p);
VESK_API io::Result<Unit> chown(Path p, u32 uid, u32 gid);
VESK_API io::Result<Unit> fchown(fd::RawFd fd, u32 uid, u32 gid);
VESK_API io::Result<Unit> lchown(Path p, u32 uid, u32 gid);
VESK_API io::Result<Unit> chroot(Path p);
VESK_API io::Result<Unit> create_dir_all(Path p, const DirBuilder& b);
VESK_API io::Result<Unit> remove_dir_all(Path p);
VESK_API io::Result<u64> copy(Path from, Path to);

}  // namespace vesk::std::sys::unix::fs
