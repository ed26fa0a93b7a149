// Files, metadata and directories.
//
//   auto f = fs::File::create("out.txt");          // write + create + truncate
//   fs::write("a.txt", bytes);                       // the whole file at once
//   for (auto e = dir.next(); e.is_some(); e = dir.next()) ...
//
// Every path argument is a path::Path (string literals, str, OsStr and
// PathBuf convert to one). A zero byte in a path is the error "file name
// contained an unexpected NUL byte" before any system call. The operations of
// a File are const: they may be used through a shared reference, from several
// threads; the kernel orders the calls.
#pragma once

#include "vesk/alloc/string.hpp"
#include "vesk/std/io/mod.hpp"
#include "vesk/std/path.hpp"
#include "vesk/std/sys/unix/fs.hpp"
#include "vesk/std/sys/unix/kernel_copy.hpp"

namespace vesk::std::fs {

using path::Path;
using path::PathBuf;
using time::SystemTime;
namespace sys_fs = ::vesk::std::sys::unix::fs;

class File;
class Metadata;

class FileType {
 public:
  explicit FileType(sys_fs::FileType t) noexcept : inner_(t) {}
  bool is_dir() const noexcept { return inner_.is_dir(); }
  bool is_file() const noexcept { return inner_.is_file(); }
  bool is_symlink() const noexcept { return inner_.is_symlink(); }
  // Unix extensions.
  bool is_block_device() const noexcept { return inner_.is_block_device(); }
  bool is_char_device() const noexcept { return inner_.is_char_device(); }
  bool is_fifo() const noexcept { return inner_.is_fifo(); }
  bool is_socket() const noexcept { return inner_.is_socket(); }
  sys_fs::FileType as_inner() const noexcept { return inner_; }
  friend bool operator==(FileType a, FileType b) noexcept { return a.inner_ == b.inner_; }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  sys_fs::FileType inner_;
};

class Permissions {
 public:
  explicit Permissions(sys_fs::FilePermissions p) noexcept : inner_(p) {}
  // True when nobody may write.
  bool readonly() const noexcept { return inner_.readonly(); }
  // true clears the three write bits; false sets all three.
  void set_readonly(bool ro) noexcept { inner_.set_readonly(ro); }
  // Unix extensions over the whole st_mode value.
  u32 mode() const noexcept { return inner_.mode; }
  void set_mode(u32 m) noexcept { inner_.mode = m; }
  static Permissions from_mode(u32 m) noexcept { return Permissions(sys_fs::FilePermissions{m}); }
  sys_fs::FilePermissions as_inner() const noexcept { return inner_; }
  friend bool operator==(Permissions a, Permissions b) noexcept { return a.inner_ == b.inner_; }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  sys_fs::FilePermissions inner_;
};

class FileTimes {
 public:
  FileTimes() noexcept = default;
  static FileTimes new_() noexcept { return FileTimes(); }
  FileTimes& set_accessed(SystemTime t) noexcept {
    inner_.accessed = core::Some(t);
    return *this;
  }
  FileTimes& set_modified(SystemTime t) noexcept {
    inner_.modified = core::Some(t);
    return *this;
  }
  const sys_fs::FileTimes& as_inner() const noexcept { return inner_; }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  sys_fs::FileTimes inner_;
};

class Metadata {
 public:
  explicit Metadata(const sys_fs::FileAttr& a) noexcept : inner_(a) {}
  // The record of a directory entry, filled in place.
  explicit Metadata(const sys_fs::EntryStat& at) noexcept : inner_(at) {}
  FileType file_type() const noexcept { return FileType(inner_.file_type()); }
  bool is_dir() const noexcept { return inner_.file_type().is_dir(); }
  bool is_file() const noexcept { return inner_.file_type().is_file(); }
  bool is_symlink() const noexcept { return inner_.file_type().is_symlink(); }
  u64 len() const noexcept { return inner_.size(); }
  Permissions permissions() const noexcept { return Permissions(inner_.perm()); }
  io::Result<SystemTime> modified() const { return inner_.modified(); }
  io::Result<SystemTime> accessed() const { return inner_.accessed(); }
  // Always Unsupported: the kernel's stat record has no creation time.
  io::Result<SystemTime> created() const { return inner_.created(); }

  // Unix extensions: the stat fields.
  u64 dev() const noexcept { return u64(inner_.st.st_dev); }
  u64 ino() const noexcept { return u64(inner_.st.st_ino); }
  u32 mode() const noexcept { return u32(inner_.st.st_mode); }
  u64 nlink() const noexcept { return u64(inner_.st.st_nlink); }
  u32 uid() const noexcept { return u32(inner_.st.st_uid); }
  u32 gid() const noexcept { return u32(inner_.st.st_gid); }
  u64 rdev() const noexcept { return u64(inner_.st.st_rdev); }
  u64 size() const noexcept { return u64(inner_.st.st_size); }
  i64 atime() const noexcept { return i64(inner_.st.st_atim.tv_sec); }
  i64 atime_nsec() const noexcept { return i64(inner_.st.st_atim.tv_nsec); }
  i64 mtime() const noexcept { return i64(inner_.st.st_mtim.tv_sec); }
  i64 mtime_nsec() const noexcept { return i64(inner_.st.st_mtim.tv_nsec); }
  i64 ctime() const noexcept { return i64(inner_.st.st_ctim.tv_sec); }
  i64 ctime_nsec() const noexcept { return i64(inner_.st.st_ctim.tv_nsec); }
  u64 blksize() const noexcept { return u64(inner_.st.st_blksize); }
  u64 blocks() const noexcept { return u64(inner_.st.st_blocks); }
  // The same under the Linux extension's names (the C library defines
  // st_atime, st_mtime and st_ctime as macros: use atime(), mtime(), ctime()).
  u64 st_dev() const noexcept { return dev(); }
  u64 st_ino() const noexcept { return ino(); }
  u32 st_mode() const noexcept { return mode(); }
  u64 st_nlink() const noexcept { return nlink(); }
  u32 st_uid() const noexcept { return uid(); }
  u32 st_gid() const noexcept { return gid(); }
  u64 st_rdev() const noexcept { return rdev(); }
  u64 st_size() const noexcept { return size(); }
  i64 st_atime_nsec() const noexcept { return atime_nsec(); }
  i64 st_mtime_nsec() const noexcept { return mtime_nsec(); }
  i64 st_ctime_nsec() const noexcept { return ctime_nsec(); }
  u64 st_blksize() const noexcept { return blksize(); }
  u64 st_blocks() const noexcept { return blocks(); }
  // Linux extension: the whole record.
  const struct stat& as_raw_stat() const noexcept { return inner_.st; }
  const sys_fs::FileAttr& as_inner() const noexcept { return inner_; }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  sys_fs::FileAttr inner_;
};

class OpenOptions {
 public:
  OpenOptions() noexcept = default;
  static OpenOptions new_() noexcept { return OpenOptions(); }
  OpenOptions& read(bool v) noexcept {
    inner_.read = v;
    return *this;
  }
  OpenOptions& write(bool v) noexcept {
    inner_.write = v;
    return *this;
  }
  OpenOptions& append(bool v) noexcept {
    inner_.append = v;
    return *this;
  }
  OpenOptions& truncate(bool v) noexcept {
    inner_.truncate = v;
    return *this;
  }
  OpenOptions& create(bool v) noexcept {
    inner_.create = v;
    return *this;
  }
  OpenOptions& create_new(bool v) noexcept {
    inner_.create_new = v;
    return *this;
  }
  // Unix extensions: the creation mode and extra open flags (the access
  // mode bits and O_PATH are masked off).
  OpenOptions& mode(u32 m) noexcept {
    inner_.mode = m;
    return *this;
  }
  OpenOptions& custom_flags(i32 flags) noexcept {
    inner_.custom_flags = flags;
    return *this;
  }
  VESK_API io::Result<File> open(Path path) const;
  const sys_fs::OpenOptions& as_inner() const noexcept { return inner_; }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  sys_fs::OpenOptions inner_;
};

class File : public io::ReadExt<File>, public io::WriteExt<File>, public io::SeekExt<File> {
 public:
  explicit File(sys_fs::File f) noexcept : inner_(::std::move(f)) {}
  // Read-only.
  VESK_API static io::Result<File> open(Path path);
  // Write-only, created if missing, truncated.
  VESK_API static io::Result<File> create(Path path);
  // Read and write, created; fails if the file exists.
  VESK_API static io::Result<File> create_new(Path path);
  static OpenOptions options() noexcept { return OpenOptions(); }
  // Takes ownership of the descriptor; panics on -1.
  static File from_raw_fd(os::fd::RawFd fd, const core::Location& loc = VESK_CALLER) {
    return File(sys_fs::File(sys::unix::fd::FileDesc::from_raw_fd(fd, loc)));
  }
  static File from(os::fd::OwnedFd fd) noexcept { return File(sys_fs::File(sys::unix::fd::FileDesc(::std::move(fd)))); }

  io::Result<usize> read(::std::span<u8> buf) const { return inner_.read(buf); }
  io::Result<usize> read_vectored(::std::span<io::IoSliceMut> bufs) const { return inner_.read_vectored(bufs); }
  bool is_read_vectored() const noexcept { return true; }
  // Reads into the unfilled part without zeroing it first.
  io::Result<Unit> read_buf(io::BorrowedCursor& cursor) const { return inner_.read_buf(cursor); }
  // Appends everything left, reserving size less offset first.
  VESK_API io::Result<usize> read_to_end(::vesk::alloc::Vec<u8>& buf) const;
  // The same, keeping the string valid UTF-8 (nothing is appended when the
  // new bytes are not).
  VESK_API io::Result<usize> read_to_string(::vesk::alloc::String& buf) const;
  io::Result<usize> write(::std::span<const u8> buf) const { return inner_.write(buf); }
  io::Result<usize> write_vectored(::std::span<const io::IoSlice> bufs) const { return inner_.write_vectored(bufs); }
  bool is_write_vectored() const noexcept { return true; }
  io::Result<Unit> flush() const { return core::Ok(); }
  // Unix extensions: positioned reads and writes; the file offset stays.
  io::Result<usize> read_at(::std::span<u8> buf, u64 offset) const { return inner_.read_at(buf, offset); }
  io::Result<usize> write_at(::std::span<const u8> buf, u64 offset) const { return inner_.write_at(buf, offset); }
  // lseek with the offset passed bit for bit; the new position.
  io::Result<u64> seek(io::SeekFrom pos) const {
    sys_fs::Whence w = pos.kind == io::SeekFrom::Kind::Start ? sys_fs::Whence::Start
                       : pos.kind == io::SeekFrom::Kind::End ? sys_fs::Whence::End
                                                             : sys_fs::Whence::Current;
    return inner_.seek(w, pos.signed_offset());
  }
  // What a kernel copy needs to know: as a source, the file's stat record;
  // as a destination nothing is asked (copy_file_range will say).
  sys::unix::kernel_copy::CopyParams copy_read_properties() const noexcept {
    return {sys::unix::kernel_copy::FdMeta::of_fd(as_raw_fd()), as_raw_fd()};
  }
  sys::unix::kernel_copy::CopyParams copy_write_properties() const noexcept {
    return {sys::unix::kernel_copy::FdMeta::none(), as_raw_fd()};
  }

  io::Result<Unit> sync_all() const { return inner_.fsync(); }
  io::Result<Unit> sync_data() const { return inner_.datasync(); }
  // A size above 2^63 - 1 fails with InvalidInput before any call.
  io::Result<Unit> set_len(u64 size) const { return inner_.truncate(size); }
  VESK_API io::Result<Metadata> metadata() const;
  VESK_API io::Result<File> try_clone() const;
  io::Result<Unit> set_permissions(Permissions perm) const { return inner_.set_permissions(perm.as_inner()); }
  // Unset times are left as they are.
  io::Result<Unit> set_times(const FileTimes& times) const { return inner_.set_times(times.as_inner()); }
  io::Result<Unit> set_modified(SystemTime t) const { return set_times(FileTimes().set_modified(t)); }

  os::fd::RawFd as_raw_fd() const noexcept { return inner_.as_raw_fd(); }
  os::fd::RawFd into_raw_fd() noexcept { return inner_.into_raw_fd(); }
  os::fd::BorrowedFd as_fd(const core::Location& loc = VESK_CALLER) const { return inner_.as_inner().as_fd(loc); }
  const sys_fs::File& as_inner() const noexcept { return inner_; }
  sys_fs::File into_inner() noexcept { return ::std::move(inner_); }
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const { return inner_.fmt_debug(f); }

 private:
  sys_fs::File inner_;
};

class DirEntry {
 public:
  explicit DirEntry(sys_fs::DirEntry e) noexcept : inner_(::std::move(e)) {}
  // Built where it is to live, straight from the listing's record.
  explicit DirEntry(const sys_fs::DirRecord& r) : inner_(r) {}
  // The listing's path joined with the name.
  PathBuf path() const { return inner_.path(); }
  ffi::OsString file_name() const { return inner_.file_name(); }
  ffi::OsStr file_name_ref() const noexcept { return inner_.file_name_ref(); }
  u64 ino() const noexcept { return inner_.ino(); }
  // Never follows a symbolic link. The kernel writes the record straight
  // into the result's Metadata, and the caller's code makes the call.
  io::Result<Metadata> metadata() const {
    int r;
    io::Result<Metadata> m = core::result::OkValue<sys_fs::EntryStat>{inner_.stat_request(&r)};
    if (VESK_UNLIKELY(r != 0)) m = core::Err(io::Error::last_os_error());
    return m;
  }
  // From the listing when it says; otherwise from the entry's metadata.
  io::Result<FileType> file_type() const {
    u32 m = sys_fs::mode_of_d_type(inner_.d_type());
    if (VESK_LIKELY(m != 0)) return core::Ok(FileType(sys_fs::FileType{m}));
    return file_type_from_metadata();
  }
  const sys_fs::DirEntry& as_inner() const noexcept { return inner_; }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  VESK_API io::Result<FileType> file_type_from_metadata() const;
  sys_fs::DirEntry inner_;
};

// The entries of a directory, without "." and "..". The stream is closed
// when the listing and every entry taken from it are gone.
class ReadDir : public core::iter_range::Iterator<ReadDir> {
 public:
  explicit ReadDir(sys_fs::ReadDir r) noexcept : inner_(::std::move(r)) {}
  VESK_API core::Option<io::Result<DirEntry>> next();
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  sys_fs::ReadDir inner_;
};

class DirBuilder {
 public:
  DirBuilder() noexcept = default;
  static DirBuilder new_() noexcept { return DirBuilder(); }
  DirBuilder& recursive(bool v) noexcept {
    recursive_ = v;
    return *this;
  }
  // Unix extension: the mode given to mkdir (default 0o777).
  DirBuilder& mode(u32 m) noexcept {
    inner_.mode = m;
    return *this;
  }
  VESK_API io::Result<Unit> create(Path path) const;
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  sys_fs::DirBuilder inner_;
  bool recursive_ = false;
};

// Whole files.
VESK_API io::Result<::vesk::alloc::Vec<u8>> read(Path path);
VESK_API io::Result<::vesk::alloc::String> read_to_string(Path path);
VESK_API io::Result<Unit> write(Path path, ::std::span<const u8> contents);
inline io::Result<Unit> write(Path path, core::str contents) {
  return write(path, ::std::span<const u8>(contents.as_ptr(), contents.len()));
}

// Metadata by path: metadata follows links, symlink_metadata does not.
VESK_API io::Result<Metadata> metadata(Path path);
VESK_API io::Result<Metadata> symlink_metadata(Path path);
// true, false for NotFound, any other error as it is.
VESK_API io::Result<bool> try_exists(Path path);
VESK_API io::Result<Unit> set_permissions(Path path, Permissions perm);
VESK_API io::Result<PathBuf> read_link(Path path);
VESK_API io::Result<PathBuf> canonicalize(Path path);

// The bytes of a regular file into another file, created with the source's
// mode; the count copied. Refuses to copy a file onto itself.
VESK_API io::Result<u64> copy(Path from, Path to);

VESK_API io::Result<ReadDir> read_dir(Path path);
VESK_API io::Result<Unit> create_dir(Path path);
// Every missing level; a directory made by someone else meanwhile is success.
VESK_API io::Result<Unit> create_dir_all(Path path);
VESK_API io::Result<Unit> remove_file(Path path);
VESK_API io::Result<Unit> remove_dir(Path path);
// The directory and everything below it. Symbolic links are removed, never
// followed, at the root and inside.
VESK_API io::Result<Unit> remove_dir_all(Path path);
VESK_API io::Result<Unit> rename(Path from, Path to);
// A new name for original; a symbolic link given as original is linked
// itself.
VESK_API io::Result<Unit> hard_link(Path original, Path link);


}  // namespace vesk::std::fs
