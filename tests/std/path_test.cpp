// Paths: the edge cases of the grammar as tables, component-wise equality,
// ordering and hashing checked against component lists over random paths,
// the Debug forms, absolute, and the never-failing type queries.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.hpp"
#include "vesk/alloc/fmt.hpp"
#include "vesk/alloc/vec.hpp"
#include "vesk/std/path.hpp"

using namespace vesk;
using core::str;
namespace path = vesk::std::path;
using path::Component;
using path::Path;
using path::PathBuf;
using vesk::std::ffi::OsStr;

namespace {

// "none" for an absent value, else the bytes.
str opt(core::Option<OsStr> o) {
  // The word keeps an absent value apart from an empty one: the extension of "a." is "", that of
  // "a" is "none".
  if (o.is_none()) return "none";
  auto b = o.unwrap_unchecked().as_bytes();
  return str::from_utf8_unchecked(b.data(), b.size());
}
str opt(core::Option<Path> o) {
  if (o.is_none()) return "none";
  auto b = o.unwrap_unchecked().as_bytes();
  return str::from_utf8_unchecked(b.data(), b.size());
}
// The result is a view of the buffer's own bytes, so it must be used before p is edited or
// destroyed.
str text(const PathBuf& p) { return str::from_utf8_unchecked(p.as_bytes().data(), p.len()); }

template <class T>
alloc::String debug(const T& v) {
  // The String is returned by value; callers take as_str() within the same full expression, while
  // the temporary is still alive.
  return VESK_FORMAT("{:?}", v);
}

// The component list, front to back.
alloc::Vec<Component> list(Path p) {
  alloc::Vec<Component> v;
  auto c = p.components();
  for (auto x = c.next(); x.is_some(); x = c.next()) v.push(x.unwrap_unchecked());
  return v;
}

}  // namespace

// Repeated slashes, inner "." parts and a trailing slash leave no component, but a leading "." is
// kept as CurDir. The byte 0xFF is not valid UTF-8: Debug escapes it, while display() puts the
// replacement character U+FFFD, bytes EF BF BD, in its place. A drive letter prints as its byte
// value, so 'C' shows as 67.
VESK_TEST(components_debug_and_as_path) {
  CHECK_EQ(debug(Path("a//b/./c/").components()).as_str(), str(R"(Components([Normal("a"), Normal("b"), Normal("c")]))"));
  CHECK_EQ(debug(Path("/../x").components()).as_str(), str(R"(Components([RootDir, ParentDir, Normal("x")]))"));
  CHECK_EQ(debug(Path("./a").components()).as_str(), str(R"(Components([CurDir, Normal("a")]))"));
  CHECK_EQ(debug(Path("a/.").components()).as_str(), str(R"(Components([Normal("a")]))"));
  CHECK_EQ(debug(Path("/a/b").iter()).as_str(), str(R"(Iter(["/", "a", "b"]))"));
  CHECK_EQ(debug(Path("a/b").ancestors()).as_str(), str(R"(Ancestors { next: Some("a/b") })"));
  CHECK_EQ(debug(path::StripPrefixError{}).as_str(), str("StripPrefixError"));
  CHECK_EQ(VESK_FORMAT("{}", path::StripPrefixError{}).as_str(), str("prefix not found"));
  CHECK_EQ(debug(Path::from_bytes(::std::span<const u8>(reinterpret_cast<const u8*>("a\xff"), 2))).as_str(),
           str(R"("a\xFF")"));
  CHECK_EQ(VESK_FORMAT("{}", Path::from_bytes(::std::span<const u8>(reinterpret_cast<const u8*>("a\xff"), 2)).display())
               .as_str(),
           str("a\xEF\xBF\xBD"));
  path::Prefix pre{path::Prefix::Kind::VerbatimUNC, OsStr("srv"), OsStr("share")};
  CHECK_EQ(debug(pre).as_str(), str(R"(VerbatimUNC("srv", "share"))"));
  CHECK_EQ(debug(path::PrefixComponent{OsStr("C:"), path::Prefix{path::Prefix::Kind::Disk, {}, {}, 'C'}}).as_str(),
           str(R"(PrefixComponent { raw: "C:", parsed: Disk(67) })"));
  // as_path drops what the reading would skip at the ends being read.
  auto c = Path("./a//b/./").components();
  // The trailing "/./" yields no component and is cut, but the doubled slash inside stays, as the
  // remaining path is a slice of the original text. Taking "." from the front and then "b" from
  // the back also drops the separators next to them.
  CHECK_EQ(opt(core::Some(c.as_path())), str("./a//b"));
  (void)c.next();
  CHECK_EQ(opt(core::Some(c.as_path())), str("a//b"));
  (void)c.next_back();
  CHECK_EQ(opt(core::Some(c.as_path())), str("a"));
  // Ancestors walk the parents.
  auto an = Path("/a/b").ancestors();
  const str want[] = {"/a/b", "/a", "/"};
  for (str w : want) CHECK_EQ(opt(an.next()), w);
  CHECK(an.next().is_none());
}

VESK_TEST(queries_table) {
  // The last dot splits stem from extension and the first one ends the prefix, so "a.tar.gz" gives
  // "a.tar", "gz" and "a". A leading dot belongs to the name, hence ".bashrc" has no extension. A
  // path ending in ".." has no file name, and the parent of a lone "a" is the empty path, not an
  // absent one.
  struct Case {
    str path, parent, name, stem, ext, prefix;
  } cases[] = {
      {"/", "none", "none", "none", "none", "none"},
      {"", "none", "none", "none", "none", "none"},
      {"a", "", "a", "a", "none", "a"},
      {"/a", "/", "a", "a", "none", "a"},
      {"a/..", "a", "none", "none", "none", "none"},
      {".bashrc", "", ".bashrc", ".bashrc", "none", ".bashrc"},
      {"a.tar.gz", "", "a.tar.gz", "a.tar", "gz", "a"},
      {"..", "", "none", "none", "none", "none"},
      {"x/.", "", "x", "x", "none", "x"},
      {"d/a.", "d", "a.", "a", "", "a"},
      {".", "", "none", "none", "none", "none"},
      {"./a/b/", "./a", "b", "b", "none", "b"},
      {"//a//b", "//a", "b", "b", "none", "b"},
  };
  for (const Case& c : cases) {
    Path p(c.path);
    CHECK_EQ(opt(p.parent()), c.parent);
    CHECK_EQ(opt(p.file_name()), c.name);
    CHECK_EQ(opt(p.file_stem()), c.stem);
    CHECK_EQ(opt(p.extension()), c.ext);
    CHECK_EQ(opt(p.file_prefix()), c.prefix);
  }
  CHECK(Path("/x").is_absolute() && Path("/x").has_root() && !Path("x").is_absolute() && Path("x").is_relative());
}

VESK_TEST(edits_table) {
  // Pushing an absolute path replaces the buffer, and pushing an empty one adds just a slash.
  // Without a file name there is nothing to replace: the extension edit leaves "/" alone, and the
  // name edit appends, turning "a/.." into "a/../c".
  struct Case {
    str op, path, arg, want;
  } cases[] = {
      {"push", "a/b", "/etc", "/etc"},   {"push", "a/", "c", "a/c"},   {"push", "", "c", "c"},
      {"push", "a", "", "a/"},           {"ext", "a.txt", "", "a"},    {"ext", "dir/", "md", "dir.md"},
      {"ext", "/", "md", "/"},           {"ext", "a.b/c.d", "e", "a.b/c.e"}, {"name", "a/b", "c", "a/c"},
      {"name", "a/..", "c", "a/../c"},   {"name", "", "c", "c"},       {"name", "/", "c", "/c"},
      {"pop", "a/b/", "", "a"},          {"pop", "/", "", "/"},        {"pop", "a", "", ""},
  };
  for (const Case& c : cases) {
    PathBuf b = Path(c.path).to_path_buf();
    if (c.op == "push") b.push(Path(c.arg));
    // The return value tells whether there was a file name to carry the extension, so it must
    // agree with file_stem on the unedited path.
    if (c.op == "ext") CHECK_EQ(b.set_extension(OsStr(c.arg)), Path(c.path).file_stem().is_some());
    if (c.op == "name") b.set_file_name(OsStr(c.arg));
    // Only "/" has no parent among these rows; "a" pops to the empty path and still reports true.
    if (c.op == "pop") CHECK_EQ(b.pop(), !(c.path == "/"));
    CHECK_EQ(text(b), c.want);
  }
  CHECK_EQ(text(Path("a").join("b")), str("a/b"));
  CHECK_EQ(text(Path("a/b.c").with_extension(OsStr("d"))), str("a/b.d"));
  CHECK_EQ(text(Path("a/b.c").with_file_name(OsStr("d"))), str("a/d"));
  // The buffer grows exactly for the extension.
  PathBuf e = PathBuf::with_capacity(1);
  e.push("a");
  // With no spare capacity left, the edit has to allocate: 1 byte for "a", 1 for the dot and 3 for
  // "xyz" make the 5 expected below.
  e.shrink_to_fit();
  CHECK(e.set_extension(OsStr("xyz")));
  CHECK_EQ(e.capacity(), usize(5));
}

VESK_TEST(prefix_tests) {
  // Matching goes by whole components, so "/a/bc" does not start with "/a/b", although its bytes
  // do. A leading "." is a component too, which keeps "./a" from starting with "a". An empty rest
  // means the paths were equal.
  struct Case {
    str path, base;
    bool starts;
    str rest;  // "none" when it does not start with base
  } cases[] = {
      {"/a/b/c", "/a", true, "b/c"},   {"/a/b/c", "/a/b/c/", true, ""}, {"/a/bc", "/a/b", false, "none"},
      {"a/b", "", true, "a/b"},        {"./a", "a", false, "none"},      {"/a//b/./c", "/a/b", true, "c"},
      {"a", "a/b", false, "none"},
  };
  for (const Case& c : cases) {
    CHECK_EQ(Path(c.path).starts_with(Path(c.base)), c.starts);
    auto r = Path(c.path).strip_prefix(Path(c.base));
    CHECK_EQ(r.is_ok() ? opt(core::Some(r.unwrap_unchecked())) : str("none"), c.rest);
  }
  CHECK(Path("/a/b/c").ends_with("b/c/"));
  // The leading slash is a component of its own, and here "a" stands before "b", not the root.
  CHECK(!Path("/a/b/c").ends_with("/b/c"));
  CHECK(Path("/a/b/c").ends_with("/a/b/c"));
}

// Equality, order and hashing agree with the component lists over random
// paths from pieces chosen to hit the byte-prefix skip.
VESK_TEST(compare_matches_component_lists) {
  const char* pieces[] = {"a", "b", ".", "..", "/", "//", ".x", "x.", "ab"};
  // A fixed seed repeats the same 20000 rounds on each run, so a failure can be reproduced.
  unsigned seed = 12345;
  auto rnd = [&](unsigned n) {
    seed = seed * 1103515245u + 12345u;
    // The low bits of such a generator repeat with short periods, so the upper half is used.
    return (seed >> 16) % n;
  };
  struct Hasher {
    u64 h = 1469598103934665603ull;
    // Bytes are mixed in one by one, so the value depends on their sequence and not on how the
    // path splits them over calls.
    void write(::std::span<const u8> b) {
      for (u8 x : b) h = (h ^ x) * 1099511628211ull;
    }
  };
  for (int iter = 0; iter < 20000; ++iter) {
    alloc::String s[2];
    for (auto& one : s) {
      unsigned n = rnd(6);
      for (unsigned i = 0; i < n; ++i) one.push_str(str::from_c_unchecked(pieces[rnd(9)]));
    }
    if (rnd(3) == 0) {  // a shared prefix
      s[1].clear();
      // The cut may fall inside a component, such as "ab" cut to "a", so equal leading bytes need
      // not mean equal components. All pieces are ASCII, so any cut is valid UTF-8.
      s[1].push_str(str::from_utf8_unchecked(s[0].as_str().data(), rnd(unsigned(s[0].len()) + 1)));
      s[1].push_str(str::from_c_unchecked(pieces[rnd(9)]));
    }
    Path a(s[0].as_str()), b(s[1].as_str());
    auto la = list(a), lb = list(b);
    // The reference order: the first differing component decides, and if one list runs out, the
    // shorter is less. "a/b" against "a/b/c" compares 2 with 3.
    usize i = 0;
    while (i < la.len() && i < lb.len() && la[i] == lb[i]) ++i;
    ::std::strong_ordering want = i < la.len() && i < lb.len() ? la[i] <=> lb[i] : la.len() <=> lb.len();
    if (!((a <=> b) == want)) CHECK_EQ(a, b);  // shows both
    CHECK_EQ(a == b, want == 0);
    Hasher ha, hb;
    a.hash(ha), b.hash(hb);
    // Only equal paths must hash alike; unequal ones may collide, so nothing is checked for them.
    if (a == b) CHECK_EQ(ha.h, hb.h);
  }
  CHECK(Path("a//b/./c/") == Path("a/b/c"));
  CHECK(!(Path("a/b/c") == Path("a/b/c/..")));
  // The root sorts before any normal name, which puts "/z" ahead of "a".
  CHECK(Path("a/b") < Path("a/b/c") && Path("/z") < Path("a") && Path("a/b") < Path("a/bc"));
  CHECK(Path("a/b/c").to_path_buf() == Path("a//b/c/"));
}

VESK_TEST(absolute_table) {
  char cwd[4096];
  CHECK(getcwd(cwd, sizeof cwd) != nullptr);
  alloc::String here = VESK_FORMAT("{}", str::from_c_unchecked(cwd));
  // Exactly two leading slashes are kept, while three collapse to one. Inner "." parts go, but
  // ".." stays, since removing it could change the target where a symbolic link is involved. A
  // trailing slash survives.
  struct Case {
    str in;
    bool relative;
    str want;  // after the working directory when relative
  } cases[] = {
      {"//x", false, "//x"}, {"///x", false, "/x"},     {"/a/./b/../c/", false, "/a/b/../c/"},
      {"a/", true, "/a/"},   {"./a//b", true, "/a/b"}, {"/", false, "/"},
  };
  for (const Case& c : cases) {
    auto r = path::absolute(Path(c.in));
    CHECK(r.is_ok());
    alloc::String want = c.relative ? VESK_FORMAT("{}{}", here.as_str(), c.want) : VESK_FORMAT("{}", c.want);
    CHECK_EQ(text(r.unwrap_unchecked()), want.as_str());
  }
}

VESK_TEST(type_queries_never_fail) {
  char dir[] = "/tmp/vesk-path-XXXXXX";
  CHECK(mkdtemp(dir) != nullptr);
  char f[64], l[64];
  snprintf(f, sizeof f, "%s/f", dir);
  snprintf(l, sizeof l, "%s/l", dir);
  FILE* fp = fopen(f, "w");
  CHECK(fp != nullptr);
  fclose(fp);
  // The target is relative and resolves from the link's own directory, whatever the working
  // directory is.
  CHECK(symlink("f", l) == 0);
  Path pd(str::from_c_unchecked(dir)), pf(str::from_c_unchecked(f)), pl(str::from_c_unchecked(l));
  CHECK(pd.is_dir() && !pd.is_file() && !pd.is_symlink());
  CHECK(pf.is_file() && !pf.is_dir() && pf.exists());
  // is_symlink looks at the link itself while is_file follows it, so both hold.
  CHECK(pl.is_symlink() && pl.is_file());
  CHECK(!Path("/nonexistent/x").exists() && !Path("/nonexistent/x").is_dir());
  // The span includes the zero byte. Cut off there, the path would name /tmp, which is a
  // directory, so false shows that the whole path was judged.
  const u8 nul[] = {'/', 't', 'm', 'p', 0};
  CHECK(!Path::from_bytes(nul).is_dir());
  // rmdir removes only an empty directory, so the link and the file go first.
  unlink(l);
  unlink(f);
  rmdir(dir);
}
