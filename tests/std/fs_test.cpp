// Files, metadata and directories on real files in a temporary directory:
// open flags as a table, every File operation, the Debug forms, metadata
// against Python's os.stat/os.lstat, whole-file calls, read_link growth,
// copies (the kernel path, its fall-back under an injected EPERM, copies
// onto themselves), listings, directory creation and tree removal with
// links inside and at the root.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "harness.hpp"
#include "vesk/std/sys/unix/kernel_copy.hpp"
#include "vesk/alloc/fmt.hpp"
#include "vesk/std/fs.hpp"
#include "vesk/std/os/unix/fs.hpp"

using namespace vesk;
using core::str;
namespace fs = vesk::std::fs;
namespace io = vesk::std::io;
using fs::Path;
using fs::PathBuf;

namespace {

template <class T>
alloc::String debug(const T& v) {
  return VESK_FORMAT("{:?}", v);
}
str text(const alloc::String& s) { return s.as_str(); }
// The bytes are not checked for UTF-8. The result serves for comparing and for showing a mismatch.
str bytes_text(::std::span<const u8> b) { return str::from_utf8_unchecked(b.data(), b.size()); }

// A fresh directory under /tmp, removed with everything in it at the end
// (by rm, not by the code under test).
struct TempDir {
  char dir[64];
  TempDir() {
    // mkdtemp writes the chosen name over the X's, so the template has to sit in a writable array.
    // Without a directory no test could go on, hence the abort.
    strcpy(dir, "/tmp/vesk-fs-XXXXXX");
    if (mkdtemp(dir) == nullptr) abort();
  }
  ~TempDir() {
    char cmd[256];
    // The permissions are opened up first: a directory that its owner may not enter or write to
    // could not be emptied by rm.
    snprintf(cmd, sizeof cmd, "chmod -R u+rwx %s 2>/dev/null; rm -rf %s", dir, dir);
    if (system(cmd) != 0) {
    }
  }
  // dir + "/" + name, as a C string in a rotating buffer.
  const char* at(const char* name) {
    // The buffers are shared by all TempDir objects. A returned pointer stays good for the next
    // seven calls and is overwritten by the eighth, so a pointer kept longer than that changes
    // under its holder. Names that do not fit are cut at 4095 characters.
    static char bufs[8][4096];
    static int next = 0;
    char* b = bufs[next++ % 8];
    snprintf(b, 4096, "%s/%s", dir, name);
    return b;
  }
  Path path(const char* name) { return Path(str::from_c_unchecked(at(name))); }
};

void put(const char* path, const char* content) {
  FILE* f = fopen(path, "w");
  fputs(content, f);
  fclose(f);
}
// A file that cannot be opened gives an empty string, the same as an empty file. Tests therefore
// compare with a text that is not empty, which a lost file cannot match.
alloc::String slurp(const char* path) {
  alloc::String s;
  FILE* f = fopen(path, "r");
  if (f == nullptr) return s;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.push_str(str::from_utf8_unchecked(buf, n));
  fclose(f);
  return s;
}
// Uses lstat, so a symbolic link reports its own type and not that of its target. A failure gives
// 0, which carries no file type and so matches none of the S_IFMT comparisons below.
u32 mode_of(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0) return 0;
  return st.st_mode;
}
bool gone(const char* path) {
  struct stat st;
  // Other failures, such as a refused access, do not count as gone. A dangling link still exists
  // for lstat.
  return lstat(path, &st) != 0 && errno == ENOENT;
}
// Errors made without a system call have no code; -1 stands for them and equals no errno value.
i32 os_code(const io::Error& e) { return e.raw_os_error().is_some() ? e.raw_os_error().unwrap_unchecked() : -1; }

// The reference points into the result. Passing a temporary is fine as long as the error is used
// within the same expression, as in err(x()).kind(); kept beyond it, the reference would dangle.
template <class T>
const io::Error& err(const io::Result<T>& r) {
  CHECK(r.is_err());
  return r.unwrap_err_unchecked();
}

}  // namespace

VESK_TEST(open_flags_table) {
  namespace sfs = vesk::std::sys::unix::fs;
  // The columns are read, write, append, truncate, create and create_new. Append brings write
  // access with it. Truncate and create need write or append, and append together with truncate is
  // refused unless create_new is set. create_new wins over both: with write, truncate, create and
  // create_new the result has O_CREAT and O_EXCL but no O_TRUNC.
  struct Case {
    bool r, w, a, t, c, cn;
    i32 custom;
    int flags;  // -1: EINVAL
  } cases[] = {
      {1, 0, 0, 0, 0, 0, 0, O_RDONLY},
      {0, 1, 0, 0, 0, 0, 0, O_WRONLY},
      {1, 1, 0, 0, 0, 0, 0, O_RDWR},
      {0, 0, 1, 0, 0, 0, 0, O_WRONLY | O_APPEND},
      {0, 1, 1, 0, 0, 0, 0, O_WRONLY | O_APPEND},
      {1, 0, 1, 0, 0, 0, 0, O_RDWR | O_APPEND},
      {1, 1, 1, 0, 0, 0, 0, O_RDWR | O_APPEND},
      {0, 0, 0, 0, 0, 0, 0, -1},
      {1, 0, 0, 1, 0, 0, 0, -1},
      {1, 0, 0, 0, 1, 0, 0, -1},
      {1, 0, 0, 0, 0, 1, 0, -1},
      {0, 0, 1, 1, 0, 0, 0, -1},
      {0, 0, 1, 1, 0, 1, 0, O_WRONLY | O_APPEND | O_CREAT | O_EXCL},
      {0, 1, 0, 1, 1, 1, 0, O_WRONLY | O_CREAT | O_EXCL},
      {0, 1, 0, 1, 1, 0, 0, O_WRONLY | O_CREAT | O_TRUNC},
      {0, 1, 0, 0, 1, 0, 0, O_WRONLY | O_CREAT},
      {0, 1, 0, 1, 0, 0, 0, O_WRONLY | O_TRUNC},
      {1, 0, 0, 0, 0, 0, 0x200003 | O_NOFOLLOW, O_RDONLY | O_NOFOLLOW},
      {1, 0, 0, 0, 0, 0, O_PATH, O_RDONLY},
  };
  for (const Case& k : cases) {
    sfs::OpenOptions o;
    o.read = k.r, o.write = k.w, o.append = k.a, o.truncate = k.t, o.create = k.c, o.create_new = k.cn;
    // Custom flags cannot alter the kind of access: in the last two rows O_PATH and the bits of
    // 0x200003 are dropped, while O_NOFOLLOW passes through.
    o.custom_flags = k.custom;
    io::Result<int> f = o.open_flags();
    if (k.flags == -1) {
      // The refusal is made without opening anything, yet it looks like the system's: it carries
      // EINVAL as well as the kind InvalidInput.
      CHECK_EQ(os_code(err(f)), EINVAL);
      CHECK(err(f).kind() == io::ErrorKind::InvalidInput);
    } else {
      CHECK(f.is_ok());
      // Close-on-exec is added to each accepted combination, so the table leaves it out.
      CHECK_EQ(f.unwrap_unchecked(), k.flags | O_CLOEXEC);
    }
  }
  // Refused before any call: a missing directory would otherwise say ENOENT.
  io::Result<fs::File> none = fs::OpenOptions().open("/nonexistent-dir/x");
  CHECK_EQ(os_code(err(none)), EINVAL);
  io::Result<fs::File> at = fs::OpenOptions().append(true).truncate(true).open("/nonexistent-dir/x");
  CHECK_EQ(os_code(err(at)), EINVAL);
}

VESK_TEST(opened_files_are_close_on_exec_and_modes_apply) {
  TempDir t;
  ::umask(022);
  io::Result<fs::File> f = fs::OpenOptions().write(true).create_new(true).mode(0640).open(t.path("m"));
  CHECK(f.is_ok());
  CHECK((fcntl(f.unwrap_unchecked().as_raw_fd(), F_GETFD) & FD_CLOEXEC) != 0);
  // The mask 022 removes write access for group and others, which 0640 does not grant, so the mode
  // arrives unchanged.
  CHECK_EQ(mode_of(t.at("m")) & 07777, u32(0640));
  CHECK(err(fs::File::create_new(t.path("m"))).kind() == io::ErrorKind::AlreadyExists);
  io::Result<fs::File> r = fs::File::open(t.path("m"));
  CHECK((fcntl(r.unwrap_unchecked().as_raw_fd(), F_GETFD) & FD_CLOEXEC) != 0);
  CHECK(err(fs::File::open(t.path("missing"))).kind() == io::ErrorKind::NotFound);
}

VESK_TEST(file_operations) {
  TempDir t;
  io::Result<fs::File> opened = fs::OpenOptions().read(true).write(true).create(true).open(t.path("f"));
  CHECK(opened.is_ok());
  const fs::File& f = opened.unwrap_unchecked();  // every operation on a shared reference
  const char* hello = "hello, world";
  CHECK_EQ(f.write(::std::span<const u8>(reinterpret_cast<const u8*>(hello), 12)).unwrap(), usize(12));
  CHECK(f.flush().is_ok());
  // Moving by 0 from the current place reports the offset without changing it. The write of 12
  // bytes has left it at 12.
  CHECK_EQ(f.seek(io::SeekFrom::Current(0)).unwrap(), u64(12));
  CHECK_EQ(f.seek(io::SeekFrom::Start(7)).unwrap(), u64(7));
  u8 buf[16];
  // From offset 7 there are 5 of the 12 bytes left, so the read is short although the buffer holds
  // 16.
  CHECK_EQ(f.read(::std::span<u8>(buf, 16)).unwrap(), usize(5));
  CHECK_EQ(bytes_text({buf, 5}), str("world"));
  CHECK_EQ(f.seek(io::SeekFrom::End(-5)).unwrap(), u64(7));
  CHECK_EQ(f.seek(io::SeekFrom::Current(-7)).unwrap(), u64(0));
  // The target would lie before the start of the file. The refused seek leaves the offset at 0, as
  // the check after the positioned calls confirms.
  CHECK(err(f.seek(io::SeekFrom::Current(-1))).kind() == io::ErrorKind::InvalidInput);

  // Positioned reads and writes leave the offset alone.
  CHECK_EQ(f.write_at(::std::span<const u8>(reinterpret_cast<const u8*>("J"), 1), 0).unwrap(), usize(1));
  CHECK_EQ(f.read_at(::std::span<u8>(buf, 5), 0).unwrap(), usize(5));
  CHECK_EQ(bytes_text({buf, 5}), str("Jello"));
  CHECK_EQ(f.seek(io::SeekFrom::Current(0)).unwrap(), u64(0));

  // Vectored.
  u8 a[3], b[4];
  io::IoSliceMut parts[2] = {io::IoSliceMut(a, 3), io::IoSliceMut(b, 4)};
  // Filled in order, 3 bytes and then 4, starting at offset 0. Both buffers are full, so the
  // offset ends up at 7, and the test has to seek to the end before it appends.
  CHECK_EQ(f.read_vectored(parts).unwrap(), usize(7));
  CHECK_EQ(bytes_text({a, 3}), str("Jel"));
  CHECK_EQ(bytes_text({b, 4}), str("lo, "));
  io::IoSlice out[2] = {io::IoSlice(reinterpret_cast<const u8*>("ab"), 2), io::IoSlice(reinterpret_cast<const u8*>("cd"), 2)};
  CHECK_EQ(f.seek(io::SeekFrom::End(0)).unwrap(), u64(12));
  CHECK_EQ(f.write_vectored(out).unwrap(), usize(4));
  CHECK_EQ(text(slurp(t.at("f"))), str("Jello, worldabcd"));

  // set_len: shrink, grow with zeros, and the bound checked before any call.
  CHECK(f.set_len(5).is_ok());
  CHECK_EQ(f.metadata().unwrap().len(), u64(5));
  CHECK(f.set_len(8).is_ok());
  CHECK_EQ(f.read_at(::std::span<u8>(buf, 16), 0).unwrap(), usize(8));
  // Bytes 5 to 7 held text before the file was cut to 5. After growing to 8 they read as zeros, so
  // the old contents do not come back.
  CHECK_EQ(buf[5] + buf[6] + buf[7], 0);
  // 2^63 is one more than the largest signed 64-bit length. The error has no OS code, which shows
  // that it comes from the conversion, and the file still has 8 bytes.
  io::Result<Unit> big = f.set_len(u64(1) << 63);
  CHECK(err(big).kind() == io::ErrorKind::InvalidInput);
  CHECK(err(big).raw_os_error().is_none());
  CHECK_EQ(text(VESK_FORMAT("{}", err(big))), str("out of range integral type conversion attempted"));
  CHECK_EQ(f.metadata().unwrap().len(), u64(8));
  CHECK(f.sync_all().is_ok());
  CHECK(f.sync_data().is_ok());

  // A clone shares the offset and is close-on-exec.
  io::Result<fs::File> c = f.try_clone();
  CHECK(c.unwrap_unchecked().as_raw_fd() >= 3);
  CHECK((fcntl(c.unwrap_unchecked().as_raw_fd(), F_GETFD) & FD_CLOEXEC) != 0);
  // Both descriptors share one offset: moving the original to 3 moves the clone as well.
  CHECK_EQ(f.seek(io::SeekFrom::Start(3)).unwrap(), u64(3));
  CHECK_EQ(c.unwrap_unchecked().seek(io::SeekFrom::Current(0)).unwrap(), u64(3));

  CHECK(f.set_permissions(fs::Permissions::from_mode(0604)).is_ok());
  CHECK_EQ(mode_of(t.at("f")) & 07777, u32(0604));

  // The stream algorithms take the shared reference too.
  CHECK(f.set_len(0).is_ok());
  // Cutting the file does not move the offset, which still stands at 3. Without this seek the text
  // would be written behind three zero bytes.
  CHECK(f.seek(io::SeekFrom::Start(0)).is_ok());
  CHECK(io::write_all(f, str("shared")).is_ok());
  CHECK(f.seek(io::SeekFrom::Start(0)).is_ok());
  u8 six[6];
  CHECK(io::read_exact(f, ::std::span<u8>(six, 6)).is_ok());
  CHECK_EQ(bytes_text({six, 6}), str("shared"));
  // The six bytes have been read, so asking for one more hits the end. read_exact turns that into
  // an error, where a plain read would return 0.
  CHECK(err(io::read_exact(f, ::std::span<u8>(six, 1))).kind() == io::ErrorKind::UnexpectedEof);
}

VESK_TEST(set_times_leaves_unset_times_alone) {
  TempDir t;
  put(t.at("f"), "x");
  fs::File f = fs::OpenOptions().write(true).open(t.path("f")).unwrap();
  struct stat before;
  stat(t.at("f"), &before);
  using vesk::std::time::Duration;
  using vesk::std::time::SystemTime;
  SystemTime m = SystemTime::UNIX_EPOCH + Duration::new_(1'000'000'000, 123'456'789);
  // This gives a modification time and no access time. The access time is compared with the
  // earlier stat down to the nanosecond, so even a rewrite with the current time would be noticed.
  CHECK(f.set_modified(m).is_ok());
  struct stat after;
  stat(t.at("f"), &after);
  CHECK_EQ(i64(after.st_mtim.tv_sec), i64(1'000'000'000));
  CHECK_EQ(i64(after.st_mtim.tv_nsec), i64(123'456'789));
  CHECK_EQ(i64(after.st_atim.tv_sec), i64(before.st_atim.tv_sec));
  CHECK_EQ(i64(after.st_atim.tv_nsec), i64(before.st_atim.tv_nsec));
  SystemTime a = SystemTime::UNIX_EPOCH + Duration::new_(42, 7);
  // The reverse case: an access time alone is given, and the modification time set above must
  // survive.
  CHECK(f.set_times(fs::FileTimes().set_accessed(a)).is_ok());
  fs::Metadata md = f.metadata().unwrap();
  CHECK(md.accessed().unwrap() == a);
  CHECK(md.modified().unwrap() == m);
  CHECK_EQ(md.atime(), i64(42));
  CHECK_EQ(md.atime_nsec(), i64(7));
}

VESK_TEST(permissions_rules) {
  // A mode is read-only when none of its three write bits is set; one of them is enough to make it
  // writable. Clearing read-only sets all three, and setting it clears all three: 0644 becomes
  // 0666 or 0444. The file type in the high bits is left alone.
  struct Case {
    u32 mode;
    bool readonly;
    u32 set_false, set_true;
  } cases[] = {
      {0100400, true, 0100622, 0100400},
      {0100644, false, 0100666, 0100444},
      {0100200, false, 0100222, 0100000},
      {0100020, false, 0100222, 0100000},
      {0100002, false, 0100222, 0100000},
      {0100555, true, 0100777, 0100555},
  };
  for (const Case& k : cases) {
    fs::Permissions p = fs::Permissions::from_mode(k.mode);
    CHECK_EQ(p.readonly(), k.readonly);
    p.set_readonly(false);
    CHECK_EQ(p.mode(), k.set_false);
    // The first change has altered the mode, so the original is put back before the other
    // direction is tried.
    p.set_mode(k.mode);
    p.set_readonly(true);
    CHECK_EQ(p.mode(), k.set_true);
  }
}

VESK_TEST(debug_forms) {
  // Modes are printed in decimal: 384 is 0600, 33188 is 0100644 (a regular file with 0644), and
  // 511 is 0777, the mode a DirBuilder starts with.
  CHECK_EQ(text(debug(fs::OpenOptions().read(true).mode(0600))),
           str("OpenOptions(OpenOptions { read: true, write: false, append: false, truncate: false, create: false, "
               "create_new: false, custom_flags: 0, mode: 384 })"));
  CHECK_EQ(text(debug(fs::Permissions::from_mode(0100644))), str("Permissions(FilePermissions { mode: 33188 })"));
  CHECK_EQ(text(debug(fs::FileTimes())), str("FileTimes(FileTimes { accessed: None, modified: None })"));
  CHECK_EQ(text(debug(fs::DirBuilder().recursive(true))),
           str("DirBuilder { inner: DirBuilder { mode: 511 }, recursive: true }"));

  TempDir t;
  // The 33188 expected below holds under a mask of 022, which turns the 0666 that fopen asks for
  // into 0644.
  put(t.at("f"), "abc");
  fs::Metadata m = fs::metadata(t.path("f")).unwrap();
  CHECK_EQ(text(debug(m.file_type())), str("FileType(FileType { mode: 33188 })"));
  alloc::String md = debug(m);
  // The time values in the middle differ from run to run, so the text is compared at its beginning
  // and at its end.
  CHECK(md.as_str().starts_with(
      "Metadata { file_type: FileType(FileType { mode: 33188 }), is_dir: false, is_file: true, permissions: "
      "Permissions(FilePermissions { mode: 33188 }), modified: Ok(SystemTime {"));
  CHECK(md.as_str().ends_with(
      "created: Err(Error { kind: Unsupported, message: \"creation time is not available on this platform "
      "currently\" }), .. }"));

  fs::File f = fs::OpenOptions().read(true).write(true).open(t.path("f")).unwrap();
  alloc::String want = VESK_FORMAT("File {{ fd: {}, path: \"{}\", read: true, write: true }}", f.as_raw_fd(),
                                   str::from_c_unchecked(t.at("f")));
  CHECK_EQ(text(debug(f)), text(want));
  fs::File w = fs::File::create(t.path("g")).unwrap();
  CHECK(debug(w).as_str().ends_with("read: false, write: true }"));
  fs::File r = fs::File::open(t.path("g")).unwrap();
  CHECK(debug(r).as_str().ends_with("read: true, write: false }"));

  fs::ReadDir rd = fs::read_dir(Path(str::from_c_unchecked(t.dir))).unwrap();
  CHECK_EQ(text(debug(rd)), text(VESK_FORMAT("ReadDir(\"{}\")", str::from_c_unchecked(t.dir))));
  // The directory holds f and g, and either may be listed first, so the expected text is built
  // from the entry's own path.
  fs::DirEntry e = rd.next().unwrap().unwrap();
  CHECK_EQ(text(debug(e)), text(VESK_FORMAT("DirEntry({:?})", e.path())));
}

VESK_TEST(created_is_unsupported) {
  // A directory, a device and a file in /proc: the answer is the same whatever kind of file or
  // file system is asked.
  for (const char* p : {"/", "/dev/null", "/proc/self/status"}) {
    fs::Metadata m = fs::metadata(Path(str::from_c_unchecked(p))).unwrap();
    io::Result<vesk::std::time::SystemTime> c = m.created();
    CHECK(err(c).kind() == io::ErrorKind::Unsupported);
    CHECK_EQ(text(VESK_FORMAT("{}", err(c))), str("creation time is not available on this platform currently"));
  }
}

// The stat fields of a file, a symbolic link (followed and not), a fifo and
// /dev/null against Python's os.stat and os.lstat.
VESK_TEST(metadata_matches_python_stat) {
  TempDir t;
  put(t.at("file"), "twelve bytes");
  CHECK(symlink(t.at("file"), t.at("link")) == 0);
  CHECK(mkfifo(t.at("fifo"), 0640) == 0);
  char cmd[1024];
  // The script prints one line of 13 numbers for each path and call, with stat before lstat. The
  // loops below go through the paths and through follow = 1, 0 in that same order, so line and
  // query belong together.
  snprintf(cmd, sizeof cmd,
           "python3 -c 'import os,sys\n"
           "for p in sys.argv[1:]:\n"
           "  for f in (os.stat, os.lstat):\n"
           "    s=f(p)\n"
           "    print(s.st_mode,s.st_ino,s.st_dev,s.st_nlink,s.st_uid,s.st_gid,s.st_size,s.st_rdev,s.st_blksize,"
           "s.st_blocks,s.st_atime_ns,s.st_mtime_ns,s.st_ctime_ns)' %s %s %s /dev/null",
           t.at("file"), t.at("link"), t.at("fifo"));
  FILE* py = popen(cmd, "r");
  CHECK(py != nullptr);
  // The first three pointers lie in the rotating buffers of at(). The loop does not call at(), so
  // they keep their text until the end of it.
  const char* paths[] = {t.at("file"), t.at("link"), t.at("fifo"), "/dev/null"};
  int lines = 0;
  for (const char* p : paths) {
    for (int follow = 1; follow >= 0; --follow) {
      unsigned long long v[13];
      CHECK_EQ(fscanf(py, "%llu %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2],
                      &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &v[11], &v[12]),
               13);
      ++lines;
      Path path(str::from_c_unchecked(p));
      fs::Metadata m = (follow ? fs::metadata(path) : fs::symlink_metadata(path)).unwrap();
      CHECK_EQ(u64(m.mode()), u64(v[0]));
      CHECK_EQ(m.ino(), u64(v[1]));
      CHECK_EQ(m.dev(), u64(v[2]));
      CHECK_EQ(m.nlink(), u64(v[3]));
      CHECK_EQ(u64(m.uid()), u64(v[4]));
      CHECK_EQ(u64(m.gid()), u64(v[5]));
      CHECK_EQ(m.len(), u64(v[6]));
      CHECK_EQ(m.size(), u64(v[6]));
      CHECK_EQ(m.rdev(), u64(v[7]));
      CHECK_EQ(m.blksize(), u64(v[8]));
      CHECK_EQ(m.blocks(), u64(v[9]));
      // Python gives one count of nanoseconds where the metadata has seconds and a remainder, so
      // the two parts are joined before comparing.
      CHECK_EQ(u64(m.atime()) * 1'000'000'000 + u64(m.atime_nsec()), u64(v[10]));
      CHECK_EQ(u64(m.mtime()) * 1'000'000'000 + u64(m.mtime_nsec()), u64(v[11]));
      CHECK_EQ(u64(m.ctime()) * 1'000'000'000 + u64(m.ctime_nsec()), u64(v[12]));
      CHECK_EQ(u64(m.as_raw_stat().st_ino), u64(v[1]));
      fs::FileType ft = m.file_type();
      // The type bits of Python's mode decide what each query must answer. None of the four paths
      // leads to a directory, a block device or a socket, so those three must be false throughout.
      u32 type = u32(v[0]) & S_IFMT;
      CHECK_EQ(ft.is_file(), type == S_IFREG);
      CHECK_EQ(ft.is_symlink(), type == S_IFLNK);
      CHECK_EQ(ft.is_fifo(), type == S_IFIFO);
      CHECK_EQ(ft.is_char_device(), type == S_IFCHR);
      CHECK_EQ(ft.is_dir(), false);
      CHECK_EQ(ft.is_block_device(), false);
      CHECK_EQ(ft.is_socket(), false);
      CHECK_EQ(m.is_symlink(), type == S_IFLNK);
    }
  }
  // pclose waits for the script and returns its status, so a Python error shows up here. Four
  // paths with two calls each make 8 lines.
  CHECK_EQ(pclose(py), 0);
  CHECK_EQ(lines, 8);
  CHECK(fs::symlink_metadata(t.path("link")).unwrap().is_symlink());
  CHECK(fs::metadata(t.path("link")).unwrap().is_file());
  CHECK(fs::metadata(t.path("fifo")).unwrap().file_type().is_fifo());
  CHECK(fs::metadata("/dev/null").unwrap().file_type().is_char_device());
}

VESK_TEST(whole_file_calls) {
  TempDir t;
  CHECK(fs::write(t.path("w"), "first").is_ok());
  CHECK(fs::write(t.path("w"), "2nd").is_ok());  // truncates
  CHECK_EQ(text(slurp(t.at("w"))), str("2nd"));
  // New files ask for 0666, and the mask 022 leaves 0644.
  CHECK_EQ(mode_of(t.at("w")) & 0777, u32(0666 & ~0022));
  io::Result<alloc::Vec<u8>> r = fs::read(t.path("w"));
  CHECK_EQ(bytes_text(r.unwrap_unchecked().as_slice()), str("2nd"));
  CHECK_EQ(fs::read_to_string(t.path("w")).unwrap().as_str(), str("2nd"));

  // One allocation of the right size for a regular file.
  alloc::Vec<u8> big(alloc::Vec<u8>::from_elem(u8('z'), 100'000));
  CHECK(fs::write(t.path("big"), big.as_slice()).is_ok());
  io::Result<alloc::Vec<u8>> got = fs::read(t.path("big"));
  CHECK_EQ(got.unwrap_unchecked().len(), usize(100'000));
  CHECK_EQ(got.unwrap_unchecked().capacity(), usize(100'000));

  // Files that report size 0 are read whole anyway.
  io::Result<alloc::String> status = fs::read_to_string("/proc/self/status");
  CHECK(status.unwrap_unchecked().as_str().starts_with("Name:"));

  // Invalid UTF-8: the static InvalidData error; the string is left as it was.
  put(t.at("bad"), "ok\xff");
  io::Result<alloc::String> bad = fs::read_to_string(t.path("bad"));
  CHECK(err(bad).kind() == io::ErrorKind::InvalidData);
  CHECK_EQ(text(VESK_FORMAT("{}", err(bad))), str("stream did not contain valid UTF-8"));
  fs::File f = fs::File::open(t.path("bad")).unwrap();
  // The bytes "ok" before the bad one are valid, and the string must not keep them either: a
  // failed call adds nothing to what was there.
  alloc::String s = alloc::String::from("keep");
  CHECK(f.read_to_string(s).is_err());
  CHECK_EQ(s.as_str(), str("keep"));

  // read_to_end from the middle appends only the rest.
  fs::File g = fs::File::open(t.path("w")).unwrap();
  CHECK(g.seek(io::SeekFrom::Start(1)).is_ok());
  alloc::Vec<u8> v;
  CHECK_EQ(g.read_to_end(v).unwrap(), usize(2));
  CHECK_EQ(bytes_text(v.as_slice()), str("nd"));
  // Linux lets a directory be opened for reading; the refusal comes from the read itself and is
  // passed on.
  CHECK(err(fs::read(Path(str::from_c_unchecked(t.dir)))).kind() == io::ErrorKind::IsADirectory);
}

VESK_TEST(read_link_grows_past_the_first_buffer) {
  TempDir t;
  // readlink cuts a long target without saying so. A buffer that comes back full may hide more, so
  // the call must be repeated with a larger one. The lengths lie on both sides of 256, where an
  // exact fit looks the same as a cut, and reach 4000 to force repeated growth.
  for (usize len : {usize(1), usize(255), usize(256), usize(257), usize(300), usize(4000)}) {
    char target[4096];
    for (usize i = 0; i < len; ++i) target[i] = char('a' + i % 26);
    target[len] = 0;
    // On the first round there is no link yet, and the failure of unlink does not matter. Later
    // rounds need the name free, since symlink does not replace anything.
    unlink(t.at("l"));
    CHECK(symlink(target, t.at("l")) == 0);
    io::Result<PathBuf> r = fs::read_link(t.path("l"));
    CHECK_EQ(r.unwrap_unchecked().len(), len);
    CHECK_EQ(bytes_text(r.unwrap_unchecked().as_bytes()), str::from_c_unchecked(target));
  }
  CHECK_EQ(os_code(err(fs::read_link(t.path("missing")))), ENOENT);
  put(t.at("plain"), "");
  // A file that exists but is not a link gives EINVAL, which keeps it apart from a name that is
  // missing.
  CHECK_EQ(os_code(err(fs::read_link(t.path("plain")))), EINVAL);
}

VESK_TEST(try_exists_and_path_queries) {
  TempDir t;
  put(t.at("f"), "");
  CHECK_EQ(fs::try_exists(t.path("f")).unwrap(), true);
  CHECK_EQ(fs::try_exists(t.path("nope")).unwrap(), false);
  // A missing name is an answer, false. A path that leads through a plain file is an error, as the
  // lookup could not be carried out.
  io::Result<bool> under = fs::try_exists(t.path("f/x"));
  CHECK(err(under).kind() == io::ErrorKind::NotADirectory);
  CHECK(symlink("nowhere", t.at("dangling")) == 0);
  // The link is followed, so a link to nowhere does not exist for this call. is_symlink looks at
  // the link itself and says yes.
  CHECK_EQ(fs::try_exists(t.path("dangling")).unwrap(), false);
  CHECK(t.path("dangling").is_symlink());
  CHECK(!t.path("dangling").is_file());
  CHECK(t.path("f").is_file());
  // The short query has no way to return an error and turns it into false.
  CHECK(!t.path("f/x").is_dir());
}

// Every call that takes a path refuses a zero byte before any system call.
VESK_TEST(nul_in_any_path_is_refused) {
  u8 raw[] = {'/', 't', 'm', 'p', 0, 'x'};
  Path bad = Path::from_bytes({raw, sizeof raw});
  // The three conditions together identify one error. The absence of an OS code matters most: cut
  // at the zero byte the path would be "/tmp", and a system call on that would succeed or fail
  // with a code of its own.
  auto is_nul = [](const io::Error& e) {
    return e.kind() == io::ErrorKind::InvalidInput && e.raw_os_error().is_none() &&
           VESK_FORMAT("{}", e).as_str() == str("file name contained an unexpected NUL byte");
  };
  CHECK(is_nul(err(fs::File::open(bad))));
  CHECK(is_nul(err(fs::File::create(bad))));
  CHECK(is_nul(err(fs::read(bad))));
  CHECK(is_nul(err(fs::write(bad, "x"))));
  CHECK(is_nul(err(fs::metadata(bad))));
  CHECK(is_nul(err(fs::symlink_metadata(bad))));
  CHECK(is_nul(err(fs::try_exists(bad))));
  CHECK(is_nul(err(fs::set_permissions(bad, fs::Permissions::from_mode(0644)))));
  CHECK(is_nul(err(fs::read_link(bad))));
  CHECK(is_nul(err(fs::canonicalize(bad))));
  CHECK(is_nul(err(fs::copy(bad, "/tmp/x"))));
  // The source here is fine, so it is the destination that must be refused. The calls with two
  // paths are tried with the bad one in different places for the same reason.
  CHECK(is_nul(err(fs::copy("/proc/self/status", bad))));
  CHECK(is_nul(err(fs::read_dir(bad))));
  CHECK(is_nul(err(fs::create_dir(bad))));
  CHECK(is_nul(err(fs::create_dir_all(bad))));
  CHECK(is_nul(err(fs::remove_file(bad))));
  CHECK(is_nul(err(fs::remove_dir(bad))));
  CHECK(is_nul(err(fs::remove_dir_all(bad))));
  CHECK(is_nul(err(fs::rename(bad, "/tmp/x"))));
  CHECK(is_nul(err(fs::rename("/tmp/x", bad))));
  CHECK(is_nul(err(fs::hard_link(bad, "/tmp/x"))));
  CHECK(is_nul(err(vesk::std::os::unix::fs::symlink("/tmp/x", bad))));
  CHECK(is_nul(err(vesk::std::os::unix::fs::chown(bad, core::None, core::None))));
  CHECK(is_nul(err(vesk::std::os::unix::fs::lchown(bad, core::None, core::None))));
  CHECK(is_nul(err(vesk::std::os::unix::fs::chroot(bad))));
  // Long paths go through the heap copy and are checked the same way.
  alloc::Vec<u8> longer = alloc::Vec<u8>::from_elem(u8('a'), 500);
  longer.as_mut_slice()[400] = 0;
  CHECK(is_nul(err(fs::metadata(Path::from_bytes(longer.as_slice())))));
}

VESK_TEST(copy_regular_files_and_modes) {
  TempDir t;
  // 10 MiB of a pattern that a misplaced chunk would break.
  alloc::Vec<u8> data = alloc::Vec<u8>::with_capacity(10 << 20);
  for (usize i = 0; i < (10u << 20); ++i) data.push(u8((i * 2654435761u) >> 13));
  CHECK(fs::write(t.path("src"), data.as_slice()).is_ok());
  CHECK_EQ(fs::copy(t.path("src"), t.path("dst")).unwrap(), u64(10 << 20));
  io::Result<alloc::Vec<u8>> back = fs::read(t.path("dst"));
  CHECK(back.unwrap_unchecked().as_slice().size() == data.len());
  CHECK(memcmp(back.unwrap_unchecked().as_ptr(), data.as_ptr(), data.len()) == 0);
  // The state records what copy_file_range turned out to do: 2 after it has worked, as here, and 1
  // in the run below where it is blocked.
  CHECK_EQ(vesk::std::sys::unix::kernel_copy::copy_file_range_state(), u8(2));

  // An existing destination gets the source's mode and loses its old bytes.
  put(t.at("small"), "new");
  CHECK(chmod(t.at("small"), 0644) == 0);
  put(t.at("old"), "old contents, longer");
  CHECK(chmod(t.at("old"), 0600) == 0);
  // The new contents are 3 bytes and the old ones much longer, so a destination that was not
  // truncated would show leftovers. The mode goes from 0600 to the source's 0644.
  CHECK_EQ(fs::copy(t.path("small"), t.path("old")).unwrap(), u64(3));
  CHECK_EQ(text(slurp(t.at("old"))), str("new"));
  CHECK_EQ(mode_of(t.at("old")) & 07777, u32(0644));

  // /proc files report size 0: the buffered fall-back copies them.
  u64 n = fs::copy("/proc/self/status", t.path("status")).unwrap();
  CHECK(n > 0);
  CHECK(slurp(t.at("status")).as_str().starts_with("Name:"));

  put(t.at("empty"), "");
  CHECK_EQ(fs::copy(t.path("empty"), t.path("empty2")).unwrap(), u64(0));
  // The destination is a device and not a regular file. The count is still the number of bytes
  // taken from the source.
  CHECK_EQ(fs::copy(t.path("small"), "/dev/null").unwrap(), u64(3));

  io::Result<u64> dir = fs::copy(Path(str::from_c_unchecked(t.dir)), t.path("d"));
  CHECK(err(dir).kind() == io::ErrorKind::InvalidInput);
  CHECK_EQ(text(VESK_FORMAT("{}", err(dir))),
           str("the source path is neither a regular file nor a symlink to a regular file"));
  // The source is examined before the destination is created, so a refused copy leaves no empty
  // file behind.
  CHECK(gone(t.at("d")));
  CHECK(err(fs::copy(t.path("missing"), t.path("d"))).kind() == io::ErrorKind::NotFound);
}

// Copying a file onto itself, by the same name, through a hard link or a
// symbolic link, is refused and the file keeps its bytes.
VESK_TEST(copy_onto_itself_is_refused) {
  TempDir t;
  put(t.at("f"), "precious");
  CHECK(link(t.at("f"), t.at("hard")) == 0);
  CHECK(symlink(t.at("f"), t.at("soft")) == 0);
  // What counts is the identity of the file and not the spelling of its path: "hard" is another
  // name of the same inode and "soft" leads to it. Opening the destination with truncation before
  // noticing this would destroy the source, hence the look at its contents after each attempt.
  for (const char* to : {"f", "hard", "soft"}) {
    io::Result<u64> r = fs::copy(t.path("f"), t.path(to));
    CHECK(err(r).kind() == io::ErrorKind::InvalidInput);
    CHECK_EQ(text(VESK_FORMAT("{}", err(r))), str("the source and destination are the same file"));
    CHECK_EQ(text(slurp(t.at("f"))), str("precious"));
  }
}

// Run with copy_file_range failing with EPERM: the probe finds it blocked,
// every copy uses read and write, and the call is never tried again.
VESK_TEST(copy_falls_back_when_copy_file_range_is_blocked) {
  // This test starts itself again under strace with the variable set, and that inner run takes
  // this branch. Its failures reach the outer run through the exit status.
  if (getenv("VESK_FS_CFR_BLOCKED") != nullptr) {
    TempDir t;
    put(t.at("a"), "first file");
    // Three copies in one process: had the first failure not been remembered, the trace would show
    // three calls instead of one.
    for (int i = 0; i < 3; ++i) {
      CHECK_EQ(fs::copy(t.path("a"), t.path("b")).unwrap(), u64(10));
      CHECK_EQ(text(slurp(t.at("b"))), str("first file"));
    }
    CHECK_EQ(vesk::std::sys::unix::kernel_copy::copy_file_range_state(), u8(1));
    return;
  }
  // The machine must have strace; without it the test fails instead of passing unseen.
  if (system("strace -V >/dev/null 2>&1") != 0) {
    fprintf(stderr, "strace is not installed\n");
    CHECK(false);
    return;
  }
  TempDir t;
  char exe[4096];
  // readlink does not terminate what it writes, so one byte is kept back for the zero added below.
  ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
  CHECK(len > 0);
  exe[len] = 0;
  char cmd[8192];
  snprintf(cmd, sizeof cmd,
           "VESK_FS_CFR_BLOCKED=1 strace -f -qq -e signal=none -e trace=copy_file_range "
           "-e inject=copy_file_range:error=EPERM -o %s %s --run copy_falls_back_when_copy_file_range_is_blocked",
           t.at("trace"), exe);
  int st = system(cmd);
  // Both parts are needed, since the exit status has a meaning only if the command ended by
  // exiting.
  CHECK(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  alloc::String trace = slurp(t.at("trace"));
  usize calls = 0;
  for (str rest = trace.as_str();;) {
    core::Option<usize> at = rest.find("copy_file_range(");
    if (at.is_none()) break;
    ++calls;
    // The search goes on one byte after the start of the match, so the same call is not found
    // twice.
    rest = rest.slice_unchecked(at.unwrap_unchecked() + 1, rest.len());
  }
  CHECK_EQ(calls, usize(1));  // the probe alone
}

VESK_TEST(read_dir_lists_entries_and_types) {
  TempDir t;
  put(t.at("file"), "x");
  CHECK(mkdir(t.at("dir"), 0755) == 0);
  CHECK(symlink("dir", t.at("link")) == 0);
  CHECK(mkfifo(t.at("fifo"), 0600) == 0);
  // Names around the length kept inside an entry, and the longest allowed.
  char n47[48], n48[49], n255[256];
  // Names of 47, 48 and 255 characters. Each array has one byte more for the terminator, and 255
  // is the longest name Linux allows in a directory.
  memset(n47, 'm', 47), n47[47] = 0;
  memset(n48, 'n', 48), n48[48] = 0;
  memset(n255, 'x', 255), n255[255] = 0;
  put(t.at(n47), "");
  put(t.at(n48), "");
  CHECK(mkdir(t.at(n255), 0700) == 0);
  struct Want {
    const char* name;
    u32 type;
  } want[] = {{"file", S_IFREG}, {"dir", S_IFDIR}, {"link", S_IFLNK}, {"fifo", S_IFIFO},
              {n47, S_IFREG},    {n48, S_IFREG},   {n255, S_IFDIR}};
  constexpr int W = sizeof want / sizeof want[0];
  bool seen[W] = {};
  alloc::Vec<fs::DirEntry> kept;
  {
    fs::ReadDir rd = fs::read_dir(Path(str::from_c_unchecked(t.dir))).unwrap();
    for (auto e = rd.next(); e.is_some(); e = rd.next()) {
      CHECK(e.unwrap_unchecked().is_ok());
      fs::DirEntry entry = ::std::move(e.unwrap_unchecked().unwrap_unchecked());
      str name = bytes_text(entry.file_name_ref().as_bytes());
      // The stream of the C library reports these two names in every directory, so the listing has
      // to leave them out.
      CHECK(name != str(".") && name != str(".."));
      bool known = false;
      for (int i = 0; i < W; ++i) {
        if (name != str::from_c_unchecked(want[i].name)) continue;
        known = true;
        // The listing has no fixed order, so each entry is looked up in the table and ticked off.
        // This check catches a name listed twice, the one on known catches a stray name, and the
        // loop after the block catches a name that was left out.
        CHECK(!seen[i]);
        seen[i] = true;
        CHECK_EQ(entry.file_type().unwrap().as_inner().mode & S_IFMT, want[i].type);
        fs::Metadata m = entry.metadata().unwrap();  // never follows the link
        CHECK_EQ(m.mode() & S_IFMT, want[i].type);
        // The inode number that came with the listing must be that of the file found by a separate
        // stat.
        CHECK_EQ(entry.ino(), m.ino());
        CHECK_EQ(bytes_text(entry.path().as_bytes()), str::from_c_unchecked(t.at(want[i].name)));
      }
      CHECK(known);
      // The entries are moved out of the loop to be used after the ReadDir has gone out of scope.
      kept.push(::std::move(entry));
    }
  }
  for (bool s : seen) CHECK(s);
  // Entries outlive the listing: the stream stays open for them.
  for (const fs::DirEntry& e : kept) CHECK(e.metadata().is_ok());
  CHECK(err(fs::read_dir(t.path("file"))).kind() == io::ErrorKind::NotADirectory);
  CHECK(err(fs::read_dir(t.path("missing"))).kind() == io::ErrorKind::NotFound);
  // An empty directory lists nothing at all.
  fs::ReadDir empty = fs::read_dir(t.path("dir")).unwrap();
  CHECK(empty.next().is_none());
}

// Every name length from 1 to 255 (each length's record ends at a different
// place within its 8-byte padding), listed back with its exact bytes, and
// each entry's path is the directory joined with it. Names of distinct
// letters tell the lengths apart.
VESK_TEST(read_dir_names_of_every_length) {
  TempDir t;
  for (int len = 1; len <= 255; ++len) {
    char name[256];
    for (int i = 0; i < len; ++i) name[i] = char('a' + (len + i) % 26);
    name[len] = 0;
    if (len == 1) name[0] = 'q';  // "." and ".." are not ours to make
    put(t.at(name), "");
  }
  bool seen[256] = {};
  int count = 0;
  fs::ReadDir rd = fs::read_dir(Path(str::from_c_unchecked(t.dir))).unwrap();
  for (auto e = rd.next(); e.is_some(); e = rd.next()) {
    fs::DirEntry entry = ::std::move(e.unwrap_unchecked()).unwrap();
    ::std::span<const u8> b = entry.file_name_ref().as_bytes();
    usize len = b.size();
    CHECK(len >= 1 && len <= 255);
    if (len < 1 || len > 255) continue;
    CHECK(!seen[len]);
    seen[len] = true;
    ++count;
    for (usize i = len == 1 ? 1 : 0; i < len; ++i) CHECK_EQ(char(b[i]), char('a' + (len + i) % 26));
    char want[256];
    memcpy(want, b.data(), len);
    want[len] = 0;
    CHECK_EQ(bytes_text(entry.path().as_bytes()), str::from_c_unchecked(t.at(want)));
    CHECK(entry.metadata().unwrap().is_file());
  }
  CHECK_EQ(count, 255);
}

// A listing against Python's os.scandir of the same directory: one name of
// every length 1-255 (both sides of the length kept inside an entry, and the
// longest a name may be) made of bytes 0x01-0xFF other than "/", most of
// them not UTF-8, plus a directory, a symbolic link and a fifo. Each entry's
// name, inode, type, metadata (never following the link) and path must be
// what Python reports; the two lists are compared sorted, as text.
VESK_TEST(read_dir_matches_python_scandir) {
  TempDir t;
  u32 seed = 12345;
  for (int len = 1; len <= 255; ++len) {
    char name[256];
    for (int i = 0; i < len; ++i) {
      seed = seed * 1103515245u + 12345u;
      u8 b = u8(1 + (seed >> 16) % 255);
      name[i] = char(b == '/' || b == '.' ? 0xAF : b);  // no separator, never "." or ".."
    }
    name[len] = 0;
    put(t.at(name), len % 3 == 0 ? "some bytes" : "");
  }
  CHECK(mkdir(t.at("dir"), 0750) == 0);
  CHECK(symlink("dir", t.at("link")) == 0);
  CHECK(mkfifo(t.at("fifo"), 0600) == 0);

  char cmd[512];
  snprintf(cmd, sizeof cmd,
           "python3 -c 'import os,sys\n"
           "d=os.fsencode(sys.argv[1])\n"
           "for e in sorted(os.scandir(d), key=lambda e: e.name.hex()):\n"
           "  s=e.stat(follow_symlinks=False)\n"
           "  k=\"d\" if e.is_dir(follow_symlinks=False) else \"l\" if e.is_symlink() else "
           "\"f\" if e.is_file(follow_symlinks=False) else \"o\"\n"
           "  print(e.name.hex(),e.inode(),k,s.st_mode,s.st_size,(e.path==d+b\"/\"+e.name))' %s",
           t.dir);
  FILE* py = popen(cmd, "r");
  CHECK(py != nullptr);
  alloc::String want;
  char line[1024];
  while (fgets(line, sizeof line, py) != nullptr) want.push_str(str::from_c_unchecked(line));
  CHECK_EQ(pclose(py), 0);

  // The same lines from the listing, sorted the same way (by the hex name).
  alloc::Vec<alloc::String> lines;
  fs::ReadDir rd = fs::read_dir(Path(str::from_c_unchecked(t.dir))).unwrap();
  for (auto e = rd.next(); e.is_some(); e = rd.next()) {
    fs::DirEntry entry = ::std::move(e.unwrap_unchecked()).unwrap();
    ::std::span<const u8> name = entry.file_name_ref().as_bytes();
    alloc::String hex;
    for (u8 b : name) hex.push_str(text(VESK_FORMAT("{:02x}", b)));
    CHECK(entry.file_name().as_os_str().as_bytes().size() == name.size());
    fs::FileType ft = entry.file_type().unwrap();
    str kind = str::from_c_unchecked(ft.is_dir() ? "d" : ft.is_symlink() ? "l" : ft.is_file() ? "f" : "o");
    fs::Metadata m = entry.metadata().unwrap();
    CHECK(m.file_type() == ft);
    // The path: the directory, "/", the name's exact bytes.
    PathBuf path = entry.path();
    ::std::span<const u8> pb = path.as_bytes();
    usize dl = strlen(t.dir);
    bool path_ok = pb.size() == dl + 1 + name.size() && memcmp(pb.data(), t.dir, dl) == 0 && pb[dl] == '/' &&
                   memcmp(pb.data() + dl + 1, name.data(), name.size()) == 0;
    lines.push(VESK_FORMAT("{} {} {} {} {} {}\n", text(hex), entry.ino(), kind, m.mode(), m.len(),
                           path_ok ? str("True") : str("False")));
  }
  ::std::sort(lines.begin(), lines.end(),
              [](const alloc::String& a, const alloc::String& b) { return a.as_str() < b.as_str(); });
  alloc::String got;
  for (const alloc::String& l : lines) got.push_str(l.as_str());
  CHECK_EQ(lines.len(), usize(258));
  CHECK_EQ(text(got), text(want));
}

// Entries whose type the listing leaves unknown fall back to fstatat.
VESK_TEST(entry_type_falls_back_to_fstatat) {
  namespace sfs = vesk::std::sys::unix::fs;
  TempDir t;
  CHECK(mkdir(t.at("sub"), 0755) == 0);
  fs::ReadDir rd = fs::read_dir(Path(str::from_c_unchecked(t.dir))).unwrap();
  fs::DirEntry e = rd.next().unwrap().unwrap();
  const sfs::DirEntry& inner = e.as_inner();
  // The same entry as the kernel gave it, but with d_type DT_UNKNOWN.
  sfs::DirEntry unknown(inner.dir_handle(), inner.ino(), DT_UNKNOWN,
                        sfs::EntryName(inner.name_cstr().as_ptr(), inner.file_name_ref().len()));
  CHECK(unknown.file_type().unwrap().is_dir());
  // Every d_type byte: the seven the C library names give their st_mode
  // type; any other value is asked of fstatat, which says directory.
  struct Named {
    u8 d_type;
    u32 mode;
  } named[] = {{DT_FIFO, S_IFIFO}, {DT_CHR, S_IFCHR}, {DT_DIR, S_IFDIR},   {DT_BLK, S_IFBLK},
               {DT_REG, S_IFREG},  {DT_LNK, S_IFLNK}, {DT_SOCK, S_IFSOCK}};
  for (int v = 0; v < 256; ++v) {
    u32 want = S_IFDIR;
    for (const Named& n : named)
      if (n.d_type == v) want = n.mode;
    sfs::DirEntry as(inner.dir_handle(), inner.ino(), u8(v),
                     sfs::EntryName(inner.name_cstr().as_ptr(), inner.file_name_ref().len()));
    CHECK_EQ(as.file_type().unwrap().mode & S_IFMT, want);
    CHECK_EQ(fs::DirEntry(::std::move(as)).file_type().unwrap().as_inner().mode & S_IFMT, want);
  }
}

VESK_TEST(create_dir_all_cases) {
  TempDir t;
  CHECK(mkdir(t.at("a"), 0755) == 0);
  CHECK(fs::create_dir_all(t.path("a/b/c")).is_ok());
  CHECK((mode_of(t.at("a/b")) & S_IFMT) == S_IFDIR);
  CHECK((mode_of(t.at("a/b/c")) & S_IFMT) == S_IFDIR);
  CHECK(fs::create_dir_all(t.path("a/b/c")).is_ok());  // already there
  CHECK(fs::create_dir_all(t.path("x//y/./z/")).is_ok());
  CHECK((mode_of(t.at("x/y/z")) & S_IFMT) == S_IFDIR);
  CHECK(fs::create_dir_all("").is_ok());
  put(t.at("file"), "");
  CHECK(err(fs::create_dir_all(t.path("file"))).kind() == io::ErrorKind::AlreadyExists);
  CHECK(err(fs::create_dir_all(t.path("file/sub"))).kind() == io::ErrorKind::NotADirectory);
  CHECK(fs::create_dir(t.path("one")).is_ok());
  CHECK(err(fs::create_dir(t.path("one"))).kind() == io::ErrorKind::AlreadyExists);
  CHECK(err(fs::create_dir(t.path("two/three"))).kind() == io::ErrorKind::NotFound);
  ::umask(0);
  CHECK(fs::DirBuilder().mode(0710).recursive(true).create(t.path("p/q")).is_ok());
  ::umask(022);
  CHECK_EQ(mode_of(t.at("p")) & 0777, u32(0710));
  CHECK_EQ(mode_of(t.at("p/q")) & 0777, u32(0710));
}

namespace {

// What is under dir, one "type path" line per entry, sorted, as find sees it.
alloc::String tree_of(const char* dir) {
  char cmd[4200];
  snprintf(cmd, sizeof cmd, "cd '%s' && find . -printf '%%y %%p\\n' | LC_ALL=C sort", dir);
  alloc::String s;
  FILE* f = popen(cmd, "r");
  if (f == nullptr) return s;
  char buf[1024];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.push_str(str::from_utf8_unchecked(buf, n));
  pclose(f);
  return s;
}

}  // namespace

// Paths with ".", ".." and repeated or trailing slashes, each made in a
// fresh directory by create_dir_all and by coreutils' mkdir -p: the same
// outcome and the same tree, and a second call on the made tree succeeds
// as a second mkdir -p does. (Nothing in any case may loop: an alarm ends
// a stuck child.)
VESK_TEST(create_dir_all_matches_mkdir_p) {
  struct Case {
    const char* setup;  // shell commands run in both directories first
    const char* path;
  };
  static const Case cases[] = {
      {"", "a/b/."},
      {"", "a/./b/."},
      {"", "a//b/"},
      {"", "a/b/.."},
      {"", "a/b/c/../../d"},
      {"", "a/../b"},
      {"", "./a/b"},
      {"", "a/b/./"},
      {"", "a/./././b//./"},
      {"", "m/."},
      {"", "m/.."},
      {"", "x"},
      {"mkdir a", "a/b/."},
      {"mkdir -p a/b", "a/b/."},
      {"mkdir -p a/b", "a/b/../c/."},
      {"touch a", "a/b/."},
      {"touch a", "a/."},
      {"ln -s nowhere a", "a/b"},
      {"mkdir real && ln -s real a", "a/b/./c"},
  };
  TempDir t;
  int i = 0;
  for (const Case& c : cases) {
    char mine[128], theirs[128], cmd[1024];
    snprintf(mine, sizeof mine, "mine%d", i);
    snprintf(theirs, sizeof theirs, "theirs%d", i);
    ++i;
    CHECK(mkdir(t.at(mine), 0755) == 0);
    CHECK(mkdir(t.at(theirs), 0755) == 0);
    for (const char* d : {mine, theirs}) {
      snprintf(cmd, sizeof cmd, "cd '%s' && %s", t.at(d), c.setup);
      if (c.setup[0]) CHECK(system(cmd) == 0);
    }
    char target[256];
    snprintf(target, sizeof target, "%s/%s", t.at(mine), c.path);
    snprintf(cmd, sizeof cmd, "mkdir -p '%s/%s' 2>/dev/null", t.at(theirs), c.path);
    const bool want = system(cmd) == 0;
    const bool again_want = system(cmd) == 0;
    const Path p(str::from_c_unchecked(target));
    const auto& run = vesk_test::forked([&] {
      alarm(20);
      const bool first = fs::create_dir_all(p).is_ok();
      const bool second = fs::create_dir_all(p).is_ok();
      _exit((first ? 1 : 0) | (second ? 2 : 0));
    });
    const bool got = run.exited && (run.code & 1) != 0, again_got = run.exited && (run.code & 2) != 0;
    if (!run.exited || got != want || again_got != again_want) {
      char msg[256];
      snprintf(msg, sizeof msg, "[%s] %s: create_dir_all %s/%s (%s), mkdir -p %d/%d", c.setup, c.path,
               got ? "ok" : "failed", again_got ? "ok" : "failed", run.exited ? "exited" : "killed", want, again_want);
      vesk_test::fail(__FILE__, __LINE__, "outcome differs from mkdir -p", msg);
    }
    if (text(tree_of(t.at(mine))) != text(tree_of(t.at(theirs)))) {
      char msg[256];
      snprintf(msg, sizeof msg, "[%s] %s", c.setup, c.path);
      vesk_test::fail(__FILE__, __LINE__, "tree differs from mkdir -p's", msg);
      CHECK_EQ(text(tree_of(t.at(mine))), text(tree_of(t.at(theirs))));
    }
  }
}

// A directory that another process makes between the failed mkdir and the
// retry still counts as made.
VESK_TEST(create_dir_all_lost_race_is_success) {
  TempDir t;
  // Which side wins depends on timing, so the race is repeated under a new name each round. The
  // child is started first and works on the same path as the call below.
  for (int round = 0; round < 50; ++round) {
    char a[64], b[64];
    snprintf(a, sizeof a, "r%d/s/t/u", round);
    snprintf(b, sizeof b, "%s/r%d/s/t/u", t.dir, round);
    pid_t child = fork();
    if (child == 0) {
      char cmd[256];
      snprintf(cmd, sizeof cmd, "mkdir -p %s 2>/dev/null", b);
      // The child leaves through _exit, so the destructor of its copy of t does not run and delete
      // the directory the parent is still using.
      _exit(system(cmd) == 0 ? 0 : 1);
    }
    io::Result<Unit> r = fs::create_dir_all(t.path(a));
    int st;
    // The child is waited for before anything is checked, so none is left running when the
    // directory is removed. Its own status is not compared: the result of the call in this process
    // is what matters.
    waitpid(child, &st, 0);
    CHECK(r.is_ok());
    CHECK((mode_of(b) & S_IFMT) == S_IFDIR);
  }
}

// The tree holds a link to a directory outside it, a link to a file outside
// it, a fifo and nested directories; the root given may be a link too. What
// the links point to is never touched.
VESK_TEST(remove_dir_all_never_follows_links) {
  TempDir t;
  // The protected files lie beside the tree and not in it, so a change to them can come about only
  // through one of the links.
  CHECK(mkdir(t.at("outside"), 0755) == 0);
  put(t.at("outside/keep"), "keep");
  put(t.at("outfile"), "keep too");
  CHECK(mkdir(t.at("tree"), 0755) == 0);
  CHECK(mkdir(t.at("tree/d1"), 0755) == 0);
  CHECK(mkdir(t.at("tree/d1/d2"), 0700) == 0);
  put(t.at("tree/d1/d2/f"), "x");
  put(t.at("tree/f"), "y");
  CHECK(mkfifo(t.at("tree/d1/fifo"), 0600) == 0);
  // Links to the outside directory sit at the top of the tree and also three levels down, so both
  // the first listing and the nested ones have to tell a link from a directory.
  CHECK(symlink(t.at("outside"), t.at("tree/dirlink")) == 0);
  CHECK(symlink(t.at("outside"), t.at("tree/d1/d2/deeplink")) == 0);
  CHECK(symlink(t.at("outfile"), t.at("tree/filelink")) == 0);
  CHECK(symlink("nowhere", t.at("tree/dangling")) == 0);
  CHECK(fs::remove_dir_all(t.path("tree")).is_ok());
  CHECK(gone(t.at("tree")));
  // Had a link been followed, the file would be gone and slurp would return an empty string.
  CHECK_EQ(text(slurp(t.at("outside/keep"))), str("keep"));
  CHECK_EQ(text(slurp(t.at("outfile"))), str("keep too"));

  // The root is a link to a directory: only the link goes.
  CHECK(symlink(t.at("outside"), t.at("rootlink")) == 0);
  CHECK(fs::remove_dir_all(t.path("rootlink")).is_ok());
  CHECK(gone(t.at("rootlink")));
  CHECK_EQ(text(slurp(t.at("outside/keep"))), str("keep"));

  // A root that is not a directory is an error; nothing is removed.
  CHECK_EQ(os_code(err(fs::remove_dir_all(t.path("outfile")))), ENOTDIR);
  CHECK_EQ(text(slurp(t.at("outfile"))), str("keep too"));
  CHECK(err(fs::remove_dir_all(t.path("missing"))).kind() == io::ErrorKind::NotFound);
}

// Deeper than PATH_MAX allows to name: removal works relative to the open
// directories, so the length of the full path never matters.
VESK_TEST(remove_dir_all_deep_tree) {
  TempDir t;
  CHECK(mkdir(t.at("deep"), 0755) == 0);
  int fd = open(t.at("deep"), O_RDONLY | O_DIRECTORY);
  const int depth = 1500;  // 1500 * 4 bytes > PATH_MAX
  for (int i = 0; i < depth; ++i) {
    // The tree is built through descriptors for the same reason: no full path could name the lower
    // levels. The old descriptor is closed at each step, so building needs just a few at a time.
    CHECK(mkdirat(fd, "ddd", 0755) == 0);
    int next = openat(fd, "ddd", O_RDONLY | O_DIRECTORY);
    // A plain file beside each subdirectory, so that every level but the last holds both kinds of
    // entry.
    int leaf = openat(fd, "file", O_WRONLY | O_CREAT, 0600);
    close(leaf);
    close(fd);
    fd = next;
  }
  close(fd);
  CHECK(fs::remove_dir_all(t.path("deep")).is_ok());
  CHECK(gone(t.at("deep")));
}

// With fewer descriptors than levels, the removal stops with EMFILE; it
// neither overflows the stack nor reports success.
VESK_TEST(remove_dir_all_deeper_than_the_descriptor_limit) {
  TempDir t;
  CHECK(mkdir(t.at("deep"), 0755) == 0);
  int fd = open(t.at("deep"), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < 200; ++i) {
    CHECK(mkdirat(fd, "d", 0755) == 0);
    int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
  }
  close(fd);
  const char* root = t.at("deep");
  // Filling the descriptor table is left to a child, so the test runner keeps its own.
  const vesk_test::Outcome& o = vesk_test::forked([&] {
    // Use up every descriptor, then give back 40.
    int last = -1;
    for (;;) {
      int d = open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (d == -1) break;
      last = d;
    }
    // The loop must have ended because the table was full, and there must be enough descriptors to
    // give some back; otherwise the setting is wrong and the status says so.
    if (errno != EMFILE || last < 100) _exit(3);
    // Linux hands out the lowest free number, so the loop ends with the highest ones. Closing 40
    // from the top leaves far fewer than the 200 levels need.
    for (int i = 0; i < 40; ++i) close(last - i);
    io::Result<Unit> r = fs::remove_dir_all(Path(str::from_c_unchecked(root)));
    _exit(r.is_err() && os_code(r.unwrap_err_unchecked()) == EMFILE ? 0 : 1);
  });
  CHECK(o.exited_with(0));
  CHECK(!gone(root));  // stopped at the first error, the top still there
}

VESK_TEST(links_renames_and_canonical_paths) {
  TempDir t;
  char real[4096];
  // The temporary directory may itself be reached through a link, so the expected canonical path
  // starts from the resolved name.
  CHECK(realpath(t.dir, real) != nullptr);
  put(t.at("f"), "data");
  CHECK(fs::rename(t.path("f"), t.path("g")).is_ok());
  CHECK(gone(t.at("f")));
  CHECK_EQ(text(slurp(t.at("g"))), str("data"));
  CHECK(vesk::std::os::unix::fs::symlink("g", t.path("s")).is_ok());
  CHECK_EQ(bytes_text(fs::read_link(t.path("s")).unwrap().as_bytes()), str("g"));
  // A hard link to a symbolic link is a second name for the link itself.
  CHECK(fs::hard_link(t.path("s"), t.path("h")).is_ok());
  // Had the link been followed, h would be a regular file, a second name for g.
  CHECK((mode_of(t.at("h")) & S_IFMT) == S_IFLNK);
  CHECK(err(fs::hard_link(t.path("g"), t.path("h"))).kind() == io::ErrorKind::AlreadyExists);

  CHECK(mkdir(t.at("d"), 0755) == 0);
  char want[4200];
  snprintf(want, sizeof want, "%s/g", real);
  // The path goes into d, back up, and then through the link s to g. The result names g and
  // contains neither the detour nor the link.
  io::Result<PathBuf> c = fs::canonicalize(t.path("d/../s"));
  CHECK_EQ(bytes_text(c.unwrap_unchecked().as_bytes()), str::from_c_unchecked(want));
  CHECK(err(fs::canonicalize(t.path("missing"))).kind() == io::ErrorKind::NotFound);

  CHECK(fs::remove_file(t.path("h")).is_ok());
  // Each of the two removal calls refuses the other kind: remove_file a directory, remove_dir a
  // file.
  CHECK(err(fs::remove_file(t.path("d"))).kind() == io::ErrorKind::IsADirectory);
  CHECK(fs::remove_dir(t.path("d")).is_ok());
  CHECK(err(fs::remove_dir(t.path("g"))).kind() == io::ErrorKind::NotADirectory);

  CHECK(fs::set_permissions(t.path("g"), fs::Permissions::from_mode(0600)).is_ok());
  CHECK_EQ(mode_of(t.at("g")) & 07777, u32(0600));
  namespace ux = vesk::std::os::unix::fs;
  // Setting the owner to the present user is allowed without privilege, and None leaves the other
  // id alone. lchown acts on the link s and not on g.
  CHECK(ux::chown(t.path("g"), core::Some(u32(getuid())), core::None).is_ok());
  CHECK(ux::lchown(t.path("s"), core::None, core::Some(u32(getgid()))).is_ok());
  fs::File f = fs::File::open(t.path("g")).unwrap();
  CHECK(ux::fchown(f.as_fd(), core::None, core::None).is_ok());
}

VESK_TEST(chroot_changes_the_root) {
  TempDir t;
  put(t.at("marker"), "inside");
  const char* dir = t.dir;
  // The root directory is changed for the whole process, so a child does it. Status 2 is set apart
  // for EPERM, so that the parent can accept it from an ordinary user.
  const vesk_test::Outcome& o = vesk_test::forked([&] {
    io::Result<Unit> r = vesk::std::os::unix::fs::chroot(Path(str::from_c_unchecked(dir)));
    if (r.is_err()) _exit(os_code(r.unwrap_err_unchecked()) == EPERM ? 2 : 1);
    // Under the old root this name would not lead to the file; it is found because "/" is now the
    // temporary directory.
    _exit(fs::read_to_string("/marker").is_ok() ? 0 : 1);
  });
  // Without the privilege, EPERM is the answer; with it, the new root.
  CHECK(o.exited_with(0) || (getuid() != 0 && o.exited_with(2)));
}

// A listing whose descriptor was closed behind its back: closedir fails with
// EBADF, which is a broken invariant, not an error to return.
VESK_TEST(closedir_failure_panics) {
  TempDir t;
  const char* dir = t.dir;
  const vesk_test::Outcome& o = vesk_test::forked([&] {
    {
      fs::ReadDir rd = fs::read_dir(Path(str::from_c_unchecked(dir))).unwrap();
      // The descriptor inside the listing is found from outside: each link in /proc/self/fd names
      // an open file, and the one that leads to dir belongs to rd.
      DIR* fds = opendir("/proc/self/fd");
      int victim = -1;
      while (struct dirent* e = readdir(fds)) {
        char link[64], target[4096];
        snprintf(link, sizeof link, "/proc/self/fd/%s", e->d_name);
        ssize_t n = readlink(link, target, sizeof target - 1);
        // "." and ".." are not links, so readlink fails on them and they are passed over.
        if (n <= 0) continue;
        target[n] = 0;
        if (strcmp(target, dir) == 0) victim = atoi(e->d_name);
      }
      closedir(fds);
      if (victim < 0) _exit(3);
      // The end of the block then destroys rd, whose closedir meets a closed descriptor and fails
      // with EBADF, code 9.
      close(victim);
    }
    _exit(0);  // not reached
  });
  // Status 3 means that the descriptor was not found, which must not be mistaken for the panic.
  CHECK(!o.exited_with(0) && !o.exited_with(3));
  CHECK(o.stderr_text().find("unexpected error during closedir: Os { code: 9,").is_some());
}

// Stat data with a nanosecond field of a second or more cannot come from a
// sound kernel: the time conversion panics.
VESK_TEST(out_of_range_nanoseconds_panic) {
  namespace sfs = vesk::std::sys::unix::fs;
  const vesk_test::Outcome& o = vesk_test::forked([&] {
    sfs::FileAttr a{};
    // One thousand million is the first value out of range. The largest valid one, 999,999,999, is
    // tried at the end of the test and must be accepted.
    a.st.st_mtim.tv_nsec = 1'000'000'000;
    (void)fs::Metadata(a).modified();
    _exit(0);
  });
  CHECK(!o.exited_with(0));
  CHECK(o.stderr_text().find("assertion failed: tv_nsec >= 0 && tv_nsec < NSEC_PER_SEC as i64").is_some());
  sfs::FileAttr ok{};
  ok.st.st_atim.tv_nsec = 999'999'999;
  CHECK(fs::Metadata(ok).accessed().is_ok());
}

// One File shared by reference between threads: positioned writes from each
// land where they were aimed, appends from each all arrive.
VESK_TEST(shared_file_between_threads) {
  TempDir t;
  const fs::File f = fs::OpenOptions().read(true).write(true).create(true).open(t.path("shared")).unwrap();
  // What one thread needs: the shared file and the letter that selects both the contents of its
  // blocks and their places.
  struct Job {
    const fs::File* f;
    u8 byte;
  };
  auto body = [](void* p) -> void* {
    Job* j = static_cast<Job*>(p);
    u8 block[256];
    memset(block, j->byte, sizeof block);
    // Thread 'a' writes the even blocks and thread 'b' the odd ones: for k = 3 and 'b' the offset
    // is (6 + 1) * 256 = 1792. The two never overlap and together fill 128 blocks without a gap.
    for (u64 k = 0; k < 64; ++k)
      if (j->f->write_at(::std::span<const u8>(block, sizeof block), (k * 2 + (j->byte - 'a')) * 256).is_err())
        return p;
    return nullptr;
  };
  Job a{&f, 'a'}, b{&f, 'b'};
  pthread_t ta, tb;
  CHECK(pthread_create(&ta, nullptr, body, &a) == 0);
  CHECK(pthread_create(&tb, nullptr, body, &b) == 0);
  void* ra;
  void* rb;
  pthread_join(ta, &ra);
  pthread_join(tb, &rb);
  CHECK(ra == nullptr && rb == nullptr);
  alloc::Vec<u8> all = fs::read(t.path("shared")).unwrap();
  CHECK_EQ(all.len(), usize(128 * 256));
  for (usize i = 0; i < all.len(); ++i) {
    // The number of the block decides the letter. A write that used the shared offset instead of
    // its own would put a block in the wrong place. The loop stops at the first mismatch, so one
    // fault is reported once.
    u8 want = ((i / 256) % 2 == 0) ? 'a' : 'b';
    if (all.as_slice()[i] != want) {
      CHECK(false);
      break;
    }
  }
  // In append mode the system places each write at the current end in one step, so two threads
  // cannot overwrite each other.
  const fs::File app = fs::OpenOptions().append(true).open(t.path("shared")).unwrap();
  auto add = [](void* p) -> void* {
    const fs::File* g = static_cast<const fs::File*>(p);
    for (int k = 0; k < 100; ++k)
      if (io::write_all(*g, str("0123456789")).is_err()) return p;
    return nullptr;
  };
  // pthread_create takes a plain void pointer, so const is cast away for the passage and put back
  // in the thread, which just uses the shared reference.
  CHECK(pthread_create(&ta, nullptr, add, const_cast<fs::File*>(&app)) == 0);
  CHECK(pthread_create(&tb, nullptr, add, const_cast<fs::File*>(&app)) == 0);
  pthread_join(ta, &ra);
  pthread_join(tb, &rb);
  CHECK(ra == nullptr && rb == nullptr);
  // Two threads with 100 writes of 10 bytes add 2000. A lost append would make the file shorter;
  // the order in which they arrive is left open.
  CHECK_EQ(f.metadata().unwrap().len(), u64(128 * 256 + 2000));
}
