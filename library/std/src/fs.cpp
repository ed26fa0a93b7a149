// Files, metadata and directories: the public types over the system layer.
#include "vesk/std/fs.hpp"

#include "vesk/core/fmt/builders.hpp"
#include "vesk/std/io/mod.hpp"
#include "vesk/std/os/unix/fs.hpp"
#include "sys/unix/dir_stream.hpp"
#include "sys/unix/libc.hpp"

namespace vesk::std::fs {

namespace fmt = core::fmt;
using ::vesk::alloc::String;
using ::vesk::alloc::Vec;

namespace {

// Debug of a result: "Ok(..)" or "Err(..)".
template <class T>
struct ResultDebug {
  // Only a reference, so the result must stay alive until formatting is done; Metadata::fmt_debug
  // keeps its three results in locals for this.
  const io::Result<T>& r;
  fmt::Result fmt_debug(fmt::Formatter& f) const {
    if (r.is_ok()) return f.debug_tuple_field1_finish("Ok", fmt::DynDebug::of(r.unwrap_unchecked()));
    return f.debug_tuple_field1_finish("Err", fmt::DynDebug::of(r.unwrap_err_unchecked()));
  }
};

// The read-to-end loop, after reserving what the file says is left.
io::Result<usize> file_read_to_end(const sys_fs::File& f, Vec<u8>& buf) {
  // The hint only saves reallocations. The loop below decides where the file ends, so a wrong or
  // outdated hint does not cut the data short.
  usize hint = f.size_hint();
  if (buf.spare_len() < hint) buf.reserve(hint);
  return io::default_read_to_end(f, buf);
}

// The same into a string, under the UTF-8 rule of the stream algorithms.
io::Result<usize> file_read_to_string(const sys_fs::File& f, String& s) {
  // The byte reader is passed as a callback, so the string's own buffer is filled with the same
  // reservation as a plain byte read.
  return io::append_to_string(s, [&](Vec<u8>& v) { return file_read_to_end(f, v); });
}

// Turns a system-layer result into the public type wrapping it. The value is moved into T and an
// error is passed on unchanged; callers name T and U is deduced.
template <class T, class U>
io::Result<T> map_ok(io::Result<U> r) {
  if (r.is_err()) return core::Err(::std::move(r.unwrap_err_unchecked()));
  return core::Ok(T(::std::move(r.unwrap_unchecked())));
}

// Sets just the read flag and leaves every other option at its default.
sys_fs::OpenOptions read_only() noexcept {
  sys_fs::OpenOptions o;
  o.read = true;
  return o;
}

}  // namespace

// ---- views ----

fmt::Result FileType::fmt_debug(fmt::Formatter& f) const {
  return f.debug_tuple_field1_finish("FileType", fmt::DynDebug::of(inner_));
}
fmt::Result Permissions::fmt_debug(fmt::Formatter& f) const {
  return f.debug_tuple_field1_finish("Permissions", fmt::DynDebug::of(inner_));
}
fmt::Result FileTimes::fmt_debug(fmt::Formatter& f) const {
  return f.debug_tuple_field1_finish("FileTimes", fmt::DynDebug::of(inner_));
}
fmt::Result Metadata::fmt_debug(fmt::Formatter& f) const {
  // Each timestamp may fail on its own. A failure is printed as Err inside its field, so one
  // unavailable time does not stop the rest from being shown.
  io::Result<SystemTime> m = modified(), a = accessed(), c = created();
  ResultDebug<SystemTime> md{m}, ad{a}, cd{c};
  return f.debug_struct("Metadata")
      .field("file_type", file_type())
      .field("is_dir", is_dir())
      .field("is_file", is_file())
      .field("permissions", permissions())
      .field("modified", md)
      .field("accessed", ad)
      .field("created", cd)
      .finish_non_exhaustive();
}
fmt::Result OpenOptions::fmt_debug(fmt::Formatter& f) const {
  return f.debug_tuple_field1_finish("OpenOptions", fmt::DynDebug::of(inner_));
}

// ---- files ----

io::Result<File> OpenOptions::open(Path path) const { return map_ok<File>(sys_fs::File::open(path, inner_)); }

io::Result<File> File::open(Path path) { return map_ok<File>(sys_fs::File::open(path, read_only())); }
io::Result<File> File::create(Path path) {
  sys_fs::OpenOptions o;
  // Opens for writing only and empties a file that already exists; a caller that also needs to
  // read must use OpenOptions.
  o.write = o.create = o.truncate = true;
  return map_ok<File>(sys_fs::File::open(path, o));
}
io::Result<File> File::create_new(Path path) {
  sys_fs::OpenOptions o;
  // Unlike create, this asks for reading as well and does not request truncation.
  o.read = o.write = o.create_new = true;
  return map_ok<File>(sys_fs::File::open(path, o));
}

io::Result<usize> File::read_to_end(Vec<u8>& buf) const { return file_read_to_end(inner_, buf); }
io::Result<usize> File::read_to_string(String& buf) const { return file_read_to_string(inner_, buf); }
io::Result<Metadata> File::metadata() const { return map_ok<Metadata>(inner_.file_attr()); }
io::Result<File> File::try_clone() const { return map_ok<File>(inner_.duplicate()); }

io::Result<Vec<u8>> read(Path path) {
  sys_fs::File f = VESK_TRY(sys_fs::File::open(path, read_only()));
  Vec<u8> buf;
  // On a read error the function returns here and the partly filled buffer is dropped, so callers
  // get the whole contents or an error, not a fragment.
  VESK_TRY(file_read_to_end(f, buf));
  return core::Ok(::std::move(buf));
}

io::Result<String> read_to_string(Path path) {
  sys_fs::File f = VESK_TRY(sys_fs::File::open(path, read_only()));
  String s;
  VESK_TRY(file_read_to_string(f, s));
  return core::Ok(::std::move(s));
}

io::Result<Unit> write(Path path, ::std::span<const u8> contents) {
  // The file is created or truncated before the first byte is written, so a later failure can
  // leave it empty or partly written, with the old contents gone. The write uses the raw
  // descriptor, so f must stay alive until it returns.
  File f = VESK_TRY(File::create(path));
  return sys::unix::libc::write_all(f.as_raw_fd(), contents);
}

// ---- by path ----

io::Result<Metadata> metadata(Path path) { return map_ok<Metadata>(sys_fs::stat(path)); }
// Describes a symbolic link itself, where metadata follows it to its target.
io::Result<Metadata> symlink_metadata(Path path) { return map_ok<Metadata>(sys_fs::lstat(path)); }
io::Result<bool> try_exists(Path path) { return sys_fs::try_exists(path); }
io::Result<Unit> set_permissions(Path path, Permissions perm) { return sys_fs::set_perm(path, perm.as_inner()); }
io::Result<PathBuf> read_link(Path path) { return sys_fs::readlink(path); }
io::Result<PathBuf> canonicalize(Path path) { return sys_fs::canonicalize(path); }
io::Result<u64> copy(Path from, Path to) { return sys_fs::copy(from, to); }
io::Result<Unit> create_dir(Path path) { return DirBuilder().create(path); }
io::Result<Unit> create_dir_all(Path path) { return DirBuilder().recursive(true).create(path); }
io::Result<Unit> remove_file(Path path) { return sys_fs::unlink(path); }
io::Result<Unit> remove_dir(Path path) { return sys_fs::rmdir(path); }
io::Result<Unit> remove_dir_all(Path path) { return sys_fs::remove_dir_all(path); }
io::Result<Unit> rename(Path from, Path to) { return sys_fs::rename(from, to); }
io::Result<Unit> hard_link(Path original, Path link) { return sys_fs::link(original, link); }

// ---- directories ----

io::Result<ReadDir> read_dir(Path path) { return map_ok<ReadDir>(sys_fs::readdir(path)); }

// The entry is built in the caller's result from the record itself: no
// copy of it moves through the layers on the way out.
core::Option<io::Result<DirEntry>> ReadDir::next() {
  // Has no initial value and is read only when no record comes back, so next_record must set it on
  // that path.
  int err;
  const struct dirent* e = sys_fs::next_record(static_cast<DIR*>(inner_.stream()), err);
  if (VESK_UNLIKELY(e == nullptr)) {
    // A null record means two things: with err at 0 the directory is exhausted, and any other
    // value is an OS error code, handed out as an item so that the caller can tell a failure from
    // the end.
    if (err == 0) return core::None;
    return core::Some(io::Result<DirEntry>(core::Err(io::Error::from_raw_os_error(err))));
  }
  return core::Option<io::Result<DirEntry>>::some(
      core::result::OkValue<sys_fs::DirRecord>{sys_fs::record_of(inner_.shared(), e)});
}
fmt::Result ReadDir::fmt_debug(fmt::Formatter& f) const {
  return f.debug_tuple_field1_finish("ReadDir", fmt::DynDebug::of(inner_.root()));
}

io::Result<FileType> DirEntry::file_type_from_metadata() const { return map_ok<FileType>(inner_.file_type()); }
fmt::Result DirEntry::fmt_debug(fmt::Formatter& f) const {
  // Kept in a local because the formatter is handed a view of it, which must stay valid for the
  // whole call.
  PathBuf p = path();
  return f.debug_tuple_field1_finish("DirEntry", fmt::DynDebug::of(p));
}

// Both branches use inner_, so its settings reach the recursive helper as well as the single
// mkdir.
io::Result<Unit> DirBuilder::create(Path path) const {
  if (recursive_) return sys_fs::create_dir_all(path, inner_);
  return inner_.mkdir(path);
}
fmt::Result DirBuilder::fmt_debug(fmt::Formatter& f) const {
  return f.debug_struct_field2_finish("DirBuilder", "inner", fmt::DynDebug::of(inner_), "recursive",
                                      fmt::DynDebug::of(recursive_));
}

}  // namespace vesk::std::fs

namespace vesk::std::os::unix::fs {

namespace {
// Maps a missing id to the value that chown treats as "leave unchanged". With uid 1000 and no gid,
// the call receives 1000 and 4294967295, so only the owner changes. An explicit 4294967295
// therefore means the same as none.
u32 id_or_keep(core::Option<u32> id) noexcept { return id.is_some() ? id.unwrap_unchecked() : u32(-1); }
}  // namespace

io::Result<Unit> symlink(Path original, Path link) { return sys::unix::fs::symlink(original, link); }
io::Result<Unit> chown(Path path, core::Option<u32> uid, core::Option<u32> gid) {
  return sys::unix::fs::chown(path, id_or_keep(uid), id_or_keep(gid));
}
// Works on an already open file, so no path is looked up again; the descriptor is borrowed and
// stays the caller's to close.
io::Result<Unit> fchown(fd::BorrowedFd fd, core::Option<u32> uid, core::Option<u32> gid) {
  return sys::unix::fs::fchown(fd.as_raw_fd(), id_or_keep(uid), id_or_keep(gid));
}
// Changes the owner of a symbolic link itself, where chown acts on the file it points to.
io::Result<Unit> lchown(Path path, core::Option<u32> uid, core::Option<u32> gid) {
  return sys::unix::fs::lchown(path, id_or_keep(uid), id_or_keep(gid));
}
io::Result<Unit> chroot(Path path) { return sys::unix::fs::chroot(path); }

}  // namespace vesk::std::os::unix::fs
