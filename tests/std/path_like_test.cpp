// Path-like arguments: every function that takes a path or an OS string
// takes each kind of text a program has (Path, PathBuf, str, String, OsStr,
// OsString, a literal, a C string, a std::string_view), through one concept,
// with the bytes taken exactly (no terminator, no check, no copy).
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string_view>

#include "harness.hpp"
#include "vesk/std/env.hpp"
#include "vesk/std/fs.hpp"
#include "vesk/std/process.hpp"

using namespace vesk;
using core::str;
namespace vstd = vesk::std;
namespace fs = vesk::std::fs;
namespace ffi = vesk::std::ffi;
using vstd::env::OsStrArg;
using vstd::path::Path;
using vstd::path::PathBuf;
using vesk_test::to_text;

namespace {

template <class T>
constexpr bool TAKES = ffi::AsOsStr<T> && ::std::is_convertible_v<const T&, Path> &&
                        ::std::is_convertible_v<const T&, OsStrArg>;
static_assert(TAKES<Path> && TAKES<PathBuf> && TAKES<str> && TAKES<alloc::String> && TAKES<ffi::OsStr> &&
              TAKES<ffi::OsString> && TAKES<const char*> && TAKES<char*> && TAKES<::std::string_view>);
static_assert(::std::is_convertible_v<const char (&)[4], Path> && ::std::is_convertible_v<const char (&)[4], OsStrArg>);
static_assert(!::std::is_convertible_v<int, Path> && !::std::is_convertible_v<const u8*, Path>);

struct TempDir {
  char dir[64];
  TempDir() {
    strcpy(dir, "/tmp/vesk-pathlike-XXXXXX");
    if (mkdtemp(dir) == nullptr) abort();
  }
  ~TempDir() {
    char cmd[160];
    snprintf(cmd, sizeof cmd, "rm -rf %s", dir);
    if (system(cmd) != 0) {
    }
  }
};

str text_of(::std::span<const u8> b) { return str::from_utf8_unchecked(b.data(), b.size()); }

}  // namespace

// The same file reached through each kind of argument; a view's bytes stop
// at its length even where the memory goes on.
VESK_TEST(each_kind_reaches_the_same_file) {
  TempDir t;
  char full[128];
  snprintf(full, sizeof full, "%s/data.txt", t.dir);
  const char* c_path = full;
  ::std::string_view view(full);
  alloc::String string = alloc::String::from(str::from_c_unchecked(full));
  ffi::OsString os_string = ffi::OsString::from(alloc::String::from(str::from_c_unchecked(full)));
  ffi::OsStr os_str = os_string.as_os_str();
  PathBuf buf = PathBuf::from(Path(c_path));
  str s = string.as_str();

  CHECK(fs::write(c_path, str("one")).is_ok());
  CHECK_EQ(fs::read_to_string(view).unwrap().as_str(), str("one"));
  CHECK_EQ(fs::read_to_string(string).unwrap().as_str(), str("one"));
  CHECK_EQ(fs::read_to_string(os_string).unwrap().as_str(), str("one"));
  CHECK_EQ(fs::read_to_string(os_str).unwrap().as_str(), str("one"));
  CHECK_EQ(fs::read_to_string(buf).unwrap().as_str(), str("one"));
  CHECK_EQ(fs::read_to_string(s).unwrap().as_str(), str("one"));
  CHECK(fs::File::open(view).is_ok() && fs::File::create(string).is_ok());
  CHECK(fs::OpenOptions().read(true).open(c_path).is_ok());
  CHECK(fs::metadata(buf).unwrap().len() == 0);  // File::create truncated it

  // A view into a longer buffer names only its own bytes.
  char longer[160];
  snprintf(longer, sizeof longer, "%s/abcdef", t.dir);
  ::std::string_view cut(longer, strlen(longer) - 3);  // ".../abc"
  CHECK(fs::write(cut, str("x")).is_ok());
  char want[128];
  snprintf(want, sizeof want, "%s/abc", t.dir);
  CHECK_EQ(access(want, F_OK), 0);
  CHECK(access(longer, F_OK) != 0);

  // Joins and directory calls take them too.
  CHECK(fs::create_dir_all(Path(c_path).parent().unwrap().join(::std::string_view("sub/deeper"))).is_ok());
  PathBuf sub = Path(t.dir).join(string.as_str().len() > 0 ? "sub" : "");
  CHECK(sub.join(alloc::String::from("deeper")).is_dir());
  CHECK(fs::remove_dir(sub.join(static_cast<const char*>("deeper"))).is_ok());
}

// Paths are bytes: a string view (or a C string) that is not UTF-8 names
// exactly that file; a null C string is the empty path, which names nothing.
VESK_TEST(non_utf8_and_null) {
  TempDir t;
  char name[128];
  snprintf(name, sizeof name, "%s/\xFF\xFE.bin", t.dir);
  CHECK(fs::write(::std::string_view(name), str("raw")).is_ok());
  DIR* d = opendir(t.dir);
  CHECK(d != nullptr);
  bool found = false;
  while (dirent* e = readdir(d))
    if (strcmp(e->d_name, "\xFF\xFE.bin") == 0) found = true;
  closedir(d);
  CHECK(found);
  CHECK_EQ(fs::read(static_cast<const char*>(name)).unwrap().len(), usize(3));
  const char* null_path = nullptr;
  CHECK(Path(null_path).is_empty());
  auto r = fs::metadata(null_path);
  CHECK(r.is_err() && r.unwrap_err().kind() == vstd::io::ErrorKind::NotFound);
}

// A char buffer is a C string (its bytes up to the first zero, or all of
// them), never the whole array as a literal would be.
VESK_TEST(char_buffers) {
  char buf[32] = "/tmp";
  CHECK_EQ(Path(buf).len(), usize(4));
  CHECK(Path(buf).is_dir() && fs::metadata(buf).is_ok());
  CHECK_EQ(OsStrArg(buf).get().len(), usize(4));
  char full[4] = {'a', 'b', 'c', 'd'};  // no terminator: all four
  CHECK_EQ(Path(full).len(), usize(4));
  const char lit[] = "/tmp";  // a const array is taken as a literal: its length less one
  CHECK_EQ(Path(lit).len(), usize(4));
}

// Programs, directories and environment names take the same kinds.
VESK_TEST(commands_and_environment) {
  TempDir t;
  const char* echo = "/bin/echo";
  auto out = vstd::process::Command::new_(echo).arg(::std::string_view("a b")).arg(alloc::String::from("c")).output();
  CHECK(out.is_ok());
  CHECK_EQ(text_of(out.unwrap().stdout_.as_slice()), str("a b c\n"));
  PathBuf pwd_bin = PathBuf::from(Path("/bin/pwd"));
  alloc::String dir = alloc::String::from(str::from_c_unchecked(t.dir));
  auto pwd = vstd::process::Command::new_(pwd_bin).current_dir(dir).output();
  CHECK(pwd.is_ok());
  char want[96];
  snprintf(want, sizeof want, "%s\n", t.dir);
  CHECK_EQ(text_of(pwd.unwrap().stdout_.as_slice()), str::from_c_unchecked(want));
  CHECK(vstd::env::set_current_dir(PathBuf::from(Path(t.dir))).is_ok());
  char cwd[96];
  CHECK(getcwd(cwd, sizeof cwd) != nullptr && strcmp(cwd, t.dir) == 0);
  vstd::env::set_var(::std::string_view("VESK_PATHLIKE"), static_cast<const char*>("set"));
  CHECK_EQ(vstd::env::var("VESK_PATHLIKE").unwrap().as_str(), str("set"));
}

VESK_TEST(path_buf_display) {
  PathBuf p = PathBuf::from(Path(::std::string_view("/tmp/a\xFF" "b")));
  CHECK_EQ(to_text<core::fmt::Display>(p.display()), to_text<core::fmt::Display>(p.as_path().display()));
  CHECK_EQ(to_text<core::fmt::Display>(p.display()), str("/tmp/a\xEF\xBF\xBD" "b"));
}

// Name pieces take literals too.
VESK_TEST(name_pieces_from_literals) {
  Path p = "dir/report.txt";
  CHECK(p.with_extension("md") == Path("dir/report.md"));
  CHECK(p.with_file_name("other") == Path("dir/other"));
  PathBuf b = p.to_path_buf();
  CHECK(b.set_extension("gz"));
  b.set_file_name("x.tar");
  CHECK(b == Path("dir/x.tar"));
}
