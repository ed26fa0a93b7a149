// Files, metadata and directories over the C library's calls.
#include "vesk/std/sys/unix/fs.hpp"

#include <dirent.h>
#include <stddef.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sys/unix/cvt.hpp"
#include "sys/unix/dir_stream.hpp"
#include "vesk/std/sys/unix/kernel_copy.hpp"
#include "sys/unix/libc.hpp"
#include "sys/unix/small_c_string.hpp"
#include "vesk/core/fmt/builders.hpp"
#include "vesk/core/macros.hpp"
#include "vesk/core/num/mod.hpp"
#include "vesk/core/slice/copy.hpp"

namespace vesk::std::sys::unix::fs {

namespace fmt = core::fmt;
using core::ffi::CStr;
using small_c_string::run_path_with_cstr;

namespace {

// Drops the number returned by a successful call and moves the error through unchanged, for calls
// whose result says no more than success.
inline io::Result<Unit> unit(io::Result<int> r) {
  if (r.is_err()) return core::Err(::std::move(r.unwrap_err_unchecked()));
  return core::Ok();
}
inline io::Error einval() { return io::Error::from_raw_os_error(EINVAL); }

// Debug of an optional value: "Some(..)" or "None".
template <class T>
struct OptDebug {
  // Held by reference, so the wrapper must not outlive the option it prints.
  const core::Option<T>& o;
  fmt::Result fmt_debug(fmt::Formatter& f) const {
    if (o.is_none()) return f.write_str("None");
    return f.debug_tuple_field1_finish("Some", fmt::DynDebug::of(o.unwrap_unchecked()));
  }
};

SystemTime time_of(i64 sec, i64 nsec, const core::Location& loc) {
  return SystemTime::from_inner(time::Timespec::new_(sec, nsec, loc));
}

}  // namespace

// ---- metadata views ----

fmt::Result FileType::fmt_debug(fmt::Formatter& f) const {
  return f.debug_struct_field1_finish("FileType", "mode", fmt::DynDebug::of(mode));
}
fmt::Result FilePermissions::fmt_debug(fmt::Formatter& f) const {
  return f.debug_struct_field1_finish("FilePermissions", "mode", fmt::DynDebug::of(mode));
}
fmt::Result FileTimes::fmt_debug(fmt::Formatter& f) const {
  OptDebug<SystemTime> a{accessed}, m{modified};
  return f.debug_struct_field2_finish("FileTimes", "accessed", fmt::DynDebug::of(a), "modified",
                                      fmt::DynDebug::of(m));
}

io::Result<SystemTime> FileAttr::modified() const {
  return core::Ok(time_of(st.st_mtim.tv_sec, st.st_mtim.tv_nsec, VESK_CALLER));
}
io::Result<SystemTime> FileAttr::accessed() const {
  return core::Ok(time_of(st.st_atim.tv_sec, st.st_atim.tv_nsec, VESK_CALLER));
}
// Linux's struct stat carries no birth time, so this returns a fixed error without a system call.
io::Result<SystemTime> FileAttr::created() const {
  return core::Err(io::Error::from_static_message(&io::error::messages::NO_CREATION_TIME));
}

// ---- opening ----

io::Result<int> OpenOptions::open_flags() const {
  int access;
  if (append) {
    access = (read ? O_RDWR : O_WRONLY) | O_APPEND;
  } else if (read && write) {
    access = O_RDWR;
  } else if (write) {
    access = O_WRONLY;
  } else if (read) {
    access = O_RDONLY;
  } else {
    return core::Err(einval());
  }
  if (!write && !append) {
    if (truncate || create || create_new) return core::Err(einval());
  } else if (append && truncate && !create_new) {
    return core::Err(einval());
  }
  int creation;
  if (create_new)
    creation = O_CREAT | O_EXCL;
  else
    creation = (create ? O_CREAT : 0) | (truncate ? O_TRUNC : 0);
  // The custom flags never change the access mode nor add O_PATH (musl's
  // O_ACCMODE holds both bits).
  return core::Ok(O_CLOEXEC | access | creation | (custom_flags & ~O_ACCMODE));
}

fmt::Result OpenOptions::fmt_debug(fmt::Formatter& f) const {
  const core::str names[] = {"read", "write", "append", "truncate", "create", "create_new", "custom_flags", "mode"};
  const fmt::DynDebug values[] = {fmt::DynDebug::of(read),         fmt::DynDebug::of(write),
                                  fmt::DynDebug::of(append),       fmt::DynDebug::of(truncate),
                                  fmt::DynDebug::of(create),       fmt::DynDebug::of(create_new),
                                  fmt::DynDebug::of(custom_flags), fmt::DynDebug::of(mode)};
  return f.debug_struct_fields_finish("OpenOptions", names, values);
}

io::Result<File> File::open(Path path, const OpenOptions& opts) {
  int fl = VESK_TRY(opts.open_flags());
  io::Result<int> fd = run_path_with_cstr(path.as_bytes(), [&](const CStr& c) {
    return cvt_r([&] { return ::open(c.as_ptr(), fl, mode_t(opts.mode)); });
  });
  if (fd.is_err()) return core::Err(::std::move(fd.unwrap_err_unchecked()));
  return core::Ok(File(FileDesc::from_raw_fd(fd.unwrap_unchecked())));
}

// ---- the file handle ----

io::Result<FileAttr> File::file_attr() const {
  FileAttr a;
  // Asks about the open descriptor, so the answer stays right even if the path has since been
  // renamed or replaced.
  if (::fstat(as_raw_fd(), &a.st) == -1) return core::Err(io::Error::last_os_error());
  return core::Ok(a);
}

io::Result<Unit> File::fsync() const {
  return unit(cvt_r([&] { return ::fsync(as_raw_fd()); }));
}
io::Result<Unit> File::datasync() const {
  return unit(cvt_r([&] { return ::fdatasync(as_raw_fd()); }));
}
io::Result<Unit> File::truncate(u64 size) const {
  if (size > u64(0x7FFF'FFFF'FFFF'FFFFull)) return core::Err(io::Error::new_(io::ErrorKind::InvalidInput, core::num::TryFromIntError{}));
  return unit(cvt_r([&] { return ::ftruncate(as_raw_fd(), off_t(size)); }));
}
io::Result<u64> File::seek(Whence whence, i64 offset) const {
  int w = whence == Whence::Start ? SEEK_SET : whence == Whence::End ? SEEK_END : SEEK_CUR;
  off_t r = ::lseek(as_raw_fd(), off_t(offset), w);
  if (r == -1) return core::Err(io::Error::last_os_error());
  return core::Ok(u64(r));
}
io::Result<File> File::duplicate() const {
  FileDesc d = VESK_TRY(fd_.duplicate());
  return core::Ok(File(::std::move(d)));
}
io::Result<Unit> File::set_permissions(FilePermissions perm) const {
  return unit(cvt_r([&] { return ::fchmod(as_raw_fd(), mode_t(perm.mode)); }));
}
io::Result<Unit> File::set_times(const FileTimes& times) const {
  struct timespec ts[2];
  const core::Option<SystemTime>* which[2] = {&times.accessed, &times.modified};
  for (int i = 0; i < 2; ++i) {
    if (which[i]->is_some()) {
      const time::Timespec& t = which[i]->unwrap_unchecked().as_inner();
      ts[i].tv_sec = time_t(t.tv_sec);
      ts[i].tv_nsec = long(t.tv_nsec);
    } else {
      ts[i].tv_sec = 0;
      ts[i].tv_nsec = UTIME_OMIT;
    }
  }
  if (::futimens(as_raw_fd(), ts) == -1) return core::Err(io::Error::last_os_error());
  return core::Ok();
}

// Estimates the bytes left from the position to the end. A failed fstat or lseek counts as 0
// rather than as an error, so callers must treat the result as a hint.
usize File::size_hint() const noexcept {
  struct stat st;
  u64 size = ::fstat(as_raw_fd(), &st) == -1 ? 0 : u64(st.st_size);
  off_t pos = ::lseek(as_raw_fd(), 0, SEEK_CUR);
  u64 off = pos == -1 ? 0 : u64(pos);
  // A position past the end would wrap the unsigned subtraction. Size 100 at position 30 gives 70;
  // at position 120 it gives 0.
  return usize(size > off ? size - off : 0);
}

fmt::Result File::fmt_debug(fmt::Formatter& f) const {
  int fd = as_raw_fd();
  fmt::DebugStruct b = f.debug_struct("File");
  b.field("fd", fd);
  char link[32] = "/proc/self/fd/";
  {
    char digits[12];
    int n = 0;
    unsigned v = unsigned(fd);
    do digits[n++] = char('0' + v % 10);
    while ((v /= 10) != 0);
    usize at = 14;
    while (n > 0) link[at++] = digits[--n];
    link[at] = 0;
  }
  io::Result<PathBuf> target = readlink(Path(core::str::from_c_unchecked(link)));
  if (target.is_ok()) b.field("path", target.unwrap_unchecked());
  int mode = ::fcntl(fd, F_GETFL);
  if (mode != -1) {
    switch (mode & O_ACCMODE) {
      case O_RDONLY:
        b.field("read", true).field("write", false);
        break;
      case O_WRONLY:
        b.field("read", false).field("write", true);
        break;
      case O_RDWR:
        b.field("read", true).field("write", true);
        break;
      default:
        break;
    }
  }
  return b.finish();
}

// ---- directories ----

io::Result<Unit> DirBuilder::mkdir(Path p) const {
  // Makes a single level; a missing parent is an error here, which create_dir_all relies on. The
  // umask applies to mode.
  return run_path_with_cstr(p.as_bytes(), [&](const CStr& c) { return unit(cvt(::mkdir(c.as_ptr(), mode_t(mode)))); });
}
fmt::Result DirBuilder::fmt_debug(fmt::Formatter& f) const {
  return f.debug_struct_field1_finish("DirBuilder", "mode", fmt::DynDebug::of(mode));
}

InnerReadDir::~InnerReadDir() {
  if (dirp == nullptr) return;
  if (::closedir(static_cast<DIR*>(dirp)) == -1) {
    int e = libc::errno_value();
    // An interrupted close is tolerated, since Linux has released the descriptor by then. Any
    // other error panics, as a destructor cannot return it.
    if (e != EINTR) {
      io::Error err = io::Error::from_raw_os_error(e);
      VESK_PANIC("unexpected error during closedir: {:?}", err);
    }
  }
}

static_assert(FileAttr::AT_NOFOLLOW == AT_SYMLINK_NOFOLLOW);

core::Option<io::Result<DirEntry>> ReadDir::next() {
  int err;
  const struct dirent* e = next_record(static_cast<DIR*>(inner_->dirp), err);
  if (e == nullptr) {
    if (err == 0) return core::None;
    return core::Some(io::Result<DirEntry>(core::Err(io::Error::from_raw_os_error(err))));
  }
  return core::Option<io::Result<DirEntry>>::some(core::result::OkValue<DirRecord>{record_of(inner_, e)});
}

char* EntryName::heap_copy(const char* name, usize len) {
  return ::vesk::alloc::CString::from(CStr::from_bytes_with_nul_unchecked({reinterpret_cast<const u8*>(name), len + 1}))
      .into_raw();
}
void EntryName::release() noexcept { ::vesk::alloc::CString::from_raw(heap_); }

// The root joined with the name, written straight into a buffer of the
// joined length: the bytes of pushing the name onto the root, which (the
// name never holds a "/") are the root, a "/" unless the root is empty or
// ends with one, and the name.
PathBuf DirEntry::path() const {
  ::std::span<const u8> root = dir_->root.as_path().as_bytes();
  usize n = root.size();
  usize sep = n != 0 && root[n - 1] != '/';
  ::vesk::alloc::Vec<u8> v = ::vesk::alloc::Vec<u8>::with_capacity(n + sep + name_.len());
  u8* out = v.as_mut_ptr();
  core::slice::copy::copy_bytes(out, root.data(), n);
  if (sep) out[n] = '/';
  core::slice::copy::copy_bytes(out + n + sep, name_.as_ptr(), name_.len());
  v.set_len(n + sep + name_.len());
  return PathBuf::from_vec(::std::move(v));
}

io::Result<FileAttr> DirEntry::metadata() const {
  int err;
  io::Result<FileAttr> r = core::result::OkValue<EntryStat>{stat_request(&err)};
  if (VESK_UNLIKELY(err != 0)) r = core::Err(io::Error::last_os_error());
  return r;
}

io::Result<FileType> DirEntry::file_type_from_metadata() const {
  FileAttr m = VESK_TRY(metadata());
  return core::Ok(m.file_type());
}

io::Result<ReadDir> readdir(Path p) {
  io::Result<void*> d = run_path_with_cstr(p.as_bytes(), [&](const CStr& c) -> io::Result<void*> {
    DIR* dir = ::opendir(c.as_ptr());
    if (dir == nullptr) return core::Err(io::Error::last_os_error());
    return core::Ok(static_cast<void*>(dir));
  });
  if (d.is_err()) return core::Err(::std::move(d.unwrap_err_unchecked()));
  DIR* dir = static_cast<DIR*>(d.unwrap_unchecked());
  return core::Ok(ReadDir(::vesk::alloc::Arc<InnerReadDir>::make(dir, ::dirfd(dir), p)));
}

// ---- path-level calls ----

io::Result<Unit> unlink(Path p) {
  return run_path_with_cstr(p.as_bytes(), [&](const CStr& c) { return unit(cvt(::unlink(c.as_ptr()))); });
}
io::Result<Unit> rmdir(Path p) {
  return run_path_with_cstr(p.as_bytes(), [&](const CStr& c) { return unit(cvt(::rmdir(c.as_ptr()))); });
}
io::Result<Unit> rename(Path from, Path to) {
  // The calls are nested because both C strings must be alive at once, and each exists while its
  // lambda runs. An error in converting either path comes back before the rename is tried.
  return run_path_with_cstr(from.as_bytes(), [&](const CStr& a) {
    return run_path_with_cstr(to.as_bytes(), [&](const CStr& b) { return unit(cvt(::rename(a.as_ptr(), b.as_ptr()))); });
  });
}
io::Result<Unit> set_perm(Path p, FilePermissions perm) {
  return run_path_with_cstr(p.as_bytes(), [&](const CStr& c) {
    // chmod follows links, so the permissions change on the file a link points to.
    return unit(cvt_r([&] { return ::chmod(c.as_ptr(), mode_t(perm.mode)); }));
  });
}
io::Result<Unit> symlink(Path original, Path link) {
  // The first path is stored in the link as it stands and need not exist; a relative one is later
  // resolved from the link's own directory.
  return run_path_with_cstr(original.as_bytes(), [&](const CStr& a) {
    return run_path_with_cstr(link.as_bytes(), [&](const CStr& b) { return unit(cvt(::symlink(a.as_ptr(), b.as_ptr()))); });
  });
}
io::Result<Unit> link(Path original, Path link) {
  return run_path_with_cstr(original.as_bytes(), [&](const CStr& a) {
    return run_path_with_cstr(link.as_bytes(), [&](const CStr& b) {
      // With flags 0 linkat does not follow a link in the last component of the first path: the
      // new name refers to the link itself.
      return unit(cvt(::linkat(AT_FDCWD, a.as_ptr(), AT_FDCWD, b.as_ptr(), 0)));
    });
  });
}

io::Result<PathBuf> readlink(Path p) {
  return run_path_with_cstr(p.as_bytes(), [&](const CStr& c) -> io::Result<PathBuf> {
    ::vesk::alloc::Vec<u8> buf = ::vesk::alloc::Vec<u8>::with_capacity(256);
    for (;;) {
      usize cap = buf.capacity();
      // The kernel writes no terminating zero and cuts a long target without an error, so the
      // count is the one clue to its length.
      ssize_t n = ::readlink(c.as_ptr(), reinterpret_cast<char*>(buf.as_mut_ptr()), cap);
      if (n == -1) return core::Err(io::Error::last_os_error());
      // A count equal to the capacity may mean a cut target. With 256 bytes of room a count of 255
      // is accepted, while 256 leads to a larger buffer and another try.
      if (usize(n) < cap) {
        // The bytes were written through the raw pointer, so the vector still has length 0 until
        // it is told otherwise.
        buf.set_len(usize(n));
        buf.shrink_to_fit();
        return core::Ok(PathBuf::from_vec(::std::move(buf)));
      }
      // Possibly cut: grow and ask again.
      buf.reserve(cap + 1);
    }
  });
}

io::Result<FileAttr> stat(Path p) {
  return run_path_with_cstr(p.as_bytes(), [&](const CStr& c) -> io::Result<FileAttr> {
    FileAttr a;
    // Follows links, so a dangling link fails with NotFound; lstat describes the link itself.
    if (::stat(c.as_ptr(), &a.st) == -1) return core::Err(io::Error::last_os_error());
    return core::Ok(a);
  });
}
io::Result<FileAttr> lstat(Path p) {
  return run_path_with_cstr(p.as_bytes(), [&](const CStr& c) -> io::Result<FileAttr> {
    FileAttr a;
    if (::lstat(c.as_ptr(), &a.st) == -1) return core::Err(io::Error::last_os_error());
    return core::Ok(a);
  });
}

io::Result<PathBuf> canonicalize(Path p) {
  return run_path_with_cstr(p.as_bytes(), [&](const CStr& c) -> io::Result<PathBuf> {
    // With a null buffer realpath allocates the result with malloc. It is copied into a Vec and
    // released with free, because the two allocations must not be mixed.
    char* r = ::realpath(c.as_ptr(), nullptr);
    if (r == nullptr) return core::Err(io::Error::last_os_error());
    usize n = __builtin_strlen(r);
    PathBuf out = PathBuf::from_vec(::vesk::alloc::Vec<u8>::from_slice({reinterpret_cast<const u8*>(r), n}));
    ::free(r);
    return core::Ok(::std::move(out));
  });
}

// The answer follows links, so a dangling link counts as absent. Other failures, such as a parent
// that may not be searched, are returned as errors because they do not settle the question.
io::Result<bool> try_exists(Path p) {
  io::Result<FileAttr> r = stat(p);
  if (r.is_ok()) return core::Ok(true);
  if (r.unwrap_err_unchecked().kind() == io::ErrorKind::NotFound) return core::Ok(false);
  return core::Err(::std::move(r.unwrap_err_unchecked()));
}

io::Result<Unit> chown(Path p, u32 uid, u32 gid) {
  // An id of 0xFFFFFFFF becomes -1 in the cast, which tells the system to leave that owner or
  // group unchanged. Links are followed here, unlike in lchown.
  return run_path_with_cstr(p.as_bytes(), [&](const CStr& c) { return unit(cvt(::chown(c.as_ptr(), uid_t(uid), gid_t(gid)))); });
}
io::Result<Unit> fchown(fd::RawFd fd, u32 uid, u32 gid) { return unit(cvt(::fchown(fd, uid_t(uid), gid_t(gid)))); }
io::Result<Unit> lchown(Path p, u32 uid, u32 gid) {
  return run_path_with_cstr(p.as_bytes(), [&](const CStr& c) { return unit(cvt(::lchown(c.as_ptr(), uid_t(uid), gid_t(gid)))); });
}
io::Result<Unit> chroot(Path p) {
  // chroot does not change the current directory, so a caller that wants to be inside the new root
  // has to change to it as well.
  return run_path_with_cstr(p.as_bytes(), [&](const CStr& c) { return unit(cvt(::chroot(c.as_ptr()))); });
}

namespace {

// The path without its last component as written: trailing slashes, the
// last name (also a "." or ".."), and the slashes before it go, keeping a
// leading "/". The result is a shorter prefix of the same bytes, so that
// walking up always ends; none for a single relative name or for "/".
// Path::parent is no use here: it ignores "." components, so the parent of
// "a/b/." would be "a" and "a/b" would never be made.
core::Option<Path> written_parent(Path p) {
  const ::std::span<const u8> b = p.as_bytes();
  usize n = b.size();
  while (n > 0 && b[n - 1] == '/') --n;
  if (n == 0) return core::None;
  while (n > 0 && b[n - 1] != '/') --n;
  if (n == 0) return core::None;
  while (n > 1 && b[n - 1] == '/') --n;
  return core::Some(Path::from_bytes(b.first(n)));
}

}  // namespace

// Every level: mkdir; a missing parent (the path up to the previous slash,
// as mkdir -p takes it) is made first and then mkdir is tried once more.
// "a/b/." and "a/b/.." thus make a and a/b, and the retry on the "." or
// ".." finds an existing directory. A failure that leaves a directory
// behind (another process made it) is success. The second failure is
// returned rather than retried: only a race that keeps removing what was
// made could cause it, and retrying would never end then.
io::Result<Unit> create_dir_all(Path p, const DirBuilder& b) {
  if (p == Path()) return core::Ok();
  io::Result<Unit> r = b.mkdir(p);
  if (r.is_ok()) return r;
  if (r.unwrap_err_unchecked().kind() != io::ErrorKind::NotFound) {
    if (p.is_dir()) return core::Ok();
    return r;
  }
  core::Option<Path> parent = written_parent(p);
  if (parent.is_none()) return core::Err(io::Error::from_static_message(&io::error::messages::FAILED_TO_CREATE_TREE));
  io::Result<Unit> up = create_dir_all(parent.unwrap_unchecked(), b);
  if (up.is_err()) return up;
  io::Result<Unit> again = b.mkdir(p);
  if (again.is_ok() || p.is_dir()) return core::Ok();
  return again;
}

// ---- removing a tree ----

namespace {

constexpr int OPEN_DIR_NOFOLLOW = O_CLOEXEC | O_RDONLY | O_NOFOLLOW | O_DIRECTORY;

// One directory being emptied: its stream (which owns its descriptor) and
// its name in the directory above.
struct RemoveFrame {
  // Closed exactly once: by remove_tree after it pops the frame, or by RemoveStack if the frame is
  // still there when the removal ends.
  DIR* dir;
  ::vesk::alloc::CString name;
};

// The open streams of a removal, closed however it ends.
struct RemoveStack {
  ::vesk::alloc::Vec<RemoveFrame> frames;
  ~RemoveStack() {
    for (RemoveFrame& f : frames) (void)::closedir(f.dir);
  }
};

// openat(parent, name) as a directory, never through a link, as a stream.
io::Result<DIR*> open_dir_at(int parent, const char* name) {
  int fd = VESK_TRY(cvt_r([&] { return ::openat(parent, name, OPEN_DIR_NOFOLLOW); }));
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    io::Error e = io::Error::last_os_error();
    libc::close(fd);
    return core::Err(::std::move(e));
  }
  return core::Ok(d);
}

// Recognises the errors that O_DIRECTORY and O_NOFOLLOW give for a name that is not a real
// directory; remove_tree then unlinks that name instead of stopping.
bool not_a_dir(const io::Error& e) noexcept {
  core::Option<i32> c = e.raw_os_error();
  return c.is_some() && (c.unwrap_unchecked() == ENOTDIR || c.unwrap_unchecked() == ELOOP);
}

// Flags of 0 remove a name that is not a directory; AT_REMOVEDIR removes a directory, which must
// be empty.
io::Result<Unit> unlink_at(int dir, const char* name, int flags) { return unit(cvt(::unlinkat(dir, name, flags))); }

::vesk::alloc::CString name_copy(const char* n) {
  return ::vesk::alloc::CString::from_vec_unchecked(
      ::vesk::alloc::Vec<u8>::from_slice({reinterpret_cast<const u8*>(n), __builtin_strlen(n)}));
}

// Empties and removes the directory named by root, depth first, every step
// relative to the descriptor of the directory above. The directories being
// worked on are kept on a heap stack rather than the call stack, so a deep
// tree ends in EMFILE from openat when the descriptors run out, never in a
// stack overflow.
io::Result<Unit> remove_tree(const CStr& root) {
  RemoveStack stack;
  {
    io::Result<DIR*> d = open_dir_at(AT_FDCWD, root.as_ptr());
    if (d.is_err()) return core::Err(::std::move(d.unwrap_err_unchecked()));
    stack.frames.push(RemoveFrame{d.unwrap_unchecked(), ::vesk::alloc::CString::from(root)});
  }
  while (!stack.frames.is_empty()) {
    RemoveFrame& top = *stack.frames.last();
    libc::set_errno(0);
    struct dirent* e = ::readdir(top.dir);
    if (e == nullptr) {
      if (libc::errno_value() != 0) return core::Err(io::Error::last_os_error());
      // Empty now: close it, then remove it from the directory above.
      core::Option<RemoveFrame> popped = stack.frames.pop();
      RemoveFrame done = ::std::move(popped.unwrap_unchecked());
      (void)::closedir(done.dir);
      int parent = stack.frames.is_empty() ? AT_FDCWD : ::dirfd(stack.frames.last()->dir);
      io::Result<Unit> r = unlink_at(parent, done.name.as_c_str().as_ptr(), AT_REMOVEDIR);
      if (r.is_err()) return r;
      continue;
    }
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    int here = ::dirfd(top.dir);
    if (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN) {
      io::Result<DIR*> d = open_dir_at(here, n);
      if (d.is_err()) {
        if (!not_a_dir(d.unwrap_err_unchecked())) return core::Err(::std::move(d.unwrap_err_unchecked()));
        // A link or another non-directory in the listing: remove the name.
        io::Result<Unit> r = unlink_at(here, n, 0);
        if (r.is_err()) return r;
        continue;
      }
      stack.frames.push(RemoveFrame{d.unwrap_unchecked(), name_copy(n)});
    } else {
      io::Result<Unit> r = unlink_at(here, n, 0);
      if (r.is_err()) return r;
    }
  }
  return core::Ok();
}

}  // namespace

io::Result<Unit> remove_dir_all(Path p) {
  return run_path_with_cstr(p.as_bytes(), [&](const CStr& c) -> io::Result<Unit> {
    FileAttr a;
    // Must be lstat: stat would describe the target of a link and miss the link case below. A
    // plain file passes this point and then fails with ENOTDIR when opened as a directory.
    if (::lstat(c.as_ptr(), &a.st) == -1) return core::Err(io::Error::last_os_error());
    // A link at the root is removed itself; what it points to is not touched.
    if (a.file_type().is_symlink()) return unit(cvt(::unlink(c.as_ptr())));
    return remove_tree(c);
  });
}

// ---- copying a file ----

namespace {

// The rest of a copy through an 8 KiB buffer: read, then write all of it.
io::Result<u64> buffered_copy(const File& from, const File& to) {
  u8 buf[8192];
  u64 total = 0;
  for (;;) {
    io::Result<usize> n = from.read(::std::span<u8>(buf, sizeof buf));
    if (n.is_err()) {
      if (n.unwrap_err_unchecked().kind() == io::ErrorKind::Interrupted) continue;
      return core::Err(::std::move(n.unwrap_err_unchecked()));
    }
    usize k = n.unwrap_unchecked();
    if (k == 0) return core::Ok(total);
    VESK_TRY(libc::write_all(to.as_raw_fd(), ::std::span<const u8>(buf, k)));
    total += k;
  }
}

}  // namespace

// The destination is opened without O_TRUNC and truncated only after its
// device and inode are known to differ from the source's: truncating at
// open would empty a source that is the destination under another name
// before a byte of it was read.
io::Result<u64> copy(Path from, Path to) {
  OpenOptions ro;
  ro.read = true;
  File src = VESK_TRY(File::open(from, ro));
  const File& reader = src;
  FileAttr sattr = VESK_TRY(reader.file_attr());
  const FileAttr& sa = sattr;
  if (!sa.file_type().is_file()) return core::Err(io::Error::from_static_message(&io::error::messages::NOT_A_REGULAR_FILE));

  OpenOptions wo;
  wo.write = true;
  wo.create = true;
  wo.mode = u32(sa.st.st_mode);
  File dst = VESK_TRY(File::open(to, wo));
  const File& writer = dst;
  FileAttr dattr = VESK_TRY(writer.file_attr());
  const FileAttr& da = dattr;
  if (da.st.st_dev == sa.st.st_dev && da.st.st_ino == sa.st.st_ino)
    return core::Err(VESK_CONST_IO_ERROR(io::ErrorKind::InvalidInput, "the source and destination are the same file"));
  if (da.file_type().is_file()) {
    // Only a file with bytes is truncated: on ext4, truncating even an empty
    // file marks it for a flush on close, which costs as much as the copy.
    if (da.size() != 0) {
      VESK_TRY(writer.truncate(0));
    }
    VESK_TRY(writer.set_permissions(sa.perm()));
  }

  kernel_copy::CopyResult r = kernel_copy::copy_regular_files(reader.as_raw_fd(), writer.as_raw_fd(), ~u64(0));
  switch (r.kind) {
    case kernel_copy::CopyResult::Kind::Ended:
      return core::Ok(r.written);
    case kernel_copy::CopyResult::Kind::Failed:
      return core::Err(::std::move(r.error.unwrap_unchecked()));
    case kernel_copy::CopyResult::Kind::Fallback:
    default: {
      io::Result<u64> rest = buffered_copy(reader, writer);
      if (rest.is_err()) return rest;
      return core::Ok(r.written + rest.unwrap_unchecked());
    }
  }
}

}  // namespace vesk::std::sys::unix::fs
