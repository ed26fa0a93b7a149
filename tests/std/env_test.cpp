// Arguments, environment variables and the process-wide directories, checked
// against the C library's own view (getenv, environ, getcwd, getpwuid,
// readlink) and against the splitting rules written out as tables.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.hpp"
#include "std/sync_threads.hpp"
#include "sys/unix/env.hpp"
#include "vesk/alloc/fmt.hpp"
#include "vesk/std/env.hpp"

using namespace vesk;
namespace env = vesk::std::env;
using core::str;
using env::OsStr;
using env::OsString;

// Checks the env functions by setting up a known state, calling them and comparing bytes with what
// the C library or the kernel reports. Cases that replace process-wide state, such as environ, the
// argument record, the working directory or the mounts, or that should end in a panic, run in a
// forked child. The parent then judges the child by its exit status and its standard error
// together. Cases that only set and look up variables of their own run in the test process itself.
extern "C" char** environ;

namespace {

// The explicit length lets a text hold NUL bytes: bytes("a\0b", 3) is three bytes, while the
// overload without a length would stop after "a".
OsStr bytes(const char* s, usize n) { return OsStr::from_bytes({reinterpret_cast<const u8*>(s), n}); }
OsStr bytes(const char* s) { return bytes(s, strlen(s)); }
// Compares raw bytes, so it also works for values that are not UTF-8; b must not contain a NUL,
// because its length comes from strlen.
bool same(const OsString& a, const char* b) { return a.as_os_str() == bytes(b); }

template <class T>
alloc::String debug(const T& v) {
  return VESK_FORMAT("{:?}", v);
}
template <class T>
alloc::String display(const T& v) {
  return VESK_FORMAT("{}", v);
}
bool contains(str hay, const char* needle) { return hay.contains(str::from_c_unchecked(needle)); }

// A forked child's checks print "check failed" on its standard error.
bool clean(const vesk_test::Outcome& o) {
  // The panic tests expect a non-zero exit, so there the status alone could not tell a failed
  // check from the expected panic. The printed text can.
  if (contains(o.stderr_text(), "check failed")) {
    vesk_test::fail(__FILE__, __LINE__, "a check in the child failed", o.err);
    return false;
  }
  return true;
}

}  // namespace

// A '=' in first position belongs to the key, and the split is at the next one: "=FOO=bar" gives
// "=FOO" and "bar", "==" gives "=" and an empty value. "=x" has no second '=' and is skipped.
VESK_TEST(entry_split_rule) {
  struct Case {
    const char* entry;
    const char* key;  // nullptr: skipped
    const char* value;
  } cases[] = {
      {"A=1", "A", "1"},         {"=FOO=bar", "=FOO", "bar"}, {"A=", "A", ""},     {"A=B=C", "A", "B=C"},
      {"==", "=", ""},           {"=x", nullptr, nullptr},    {"A", nullptr, nullptr}, {"", nullptr, nullptr},
      {"=", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    ::std::span<const u8> k, v;
    bool kept = vesk::std::sys::unix::env::split_env_entry(bytes(c.entry).as_bytes(), k, v);
    CHECK_EQ(kept, c.key != nullptr);
    // Both conditions matter: k and v mean something only for a kept entry, and bytes() calls
    // strlen, which must not get the null key of a row marked as skipped.
    if (kept && c.key) {
      CHECK(OsStr::from_bytes(k) == bytes(c.key));
      CHECK(OsStr::from_bytes(v) == bytes(c.value));
    }
  }
}

// The snapshot walks the C library's environ array itself.
VESK_TEST(snapshot_of_a_crafted_environ) {
  // Runs in a child because environ is pointed at local arrays and the last loop has to end in a
  // panic.
  const auto& o = vesk_test::forked([] {
    char e0[] = "PATH=/bin", e1[] = "=FOO=bar", e2[] = "", e3[] = "NOEQ", e4[] = "K=v=w", e5[] = "X=\xff\xfe";
    char* arr[] = {e0, e1, e2, e3, e4, e5, nullptr};
    environ = arr;
    env::VarsOs v = env::vars_os();
    // Of the six entries, the empty one and "NOEQ" have no '=' to split at, so four remain, in
    // array order.
    CHECK_EQ(v.len(), usize(4));
    const char* want[][2] = {{"PATH", "/bin"}, {"=FOO", "bar"}, {"K", "v=w"}, {"X", "\xff\xfe"}};
    for (auto& w : want) {
      auto p = v.next();
      CHECK(p.is_some());
      CHECK(same(p.unwrap_unchecked().first, w[0]));
      CHECK(same(p.unwrap_unchecked().second, w[1]));
    }
    CHECK(v.next().is_none());
    CHECK_EQ(debug(env::vars_os()).as_str(), str("VarsOs { .. }"));
    CHECK_EQ(debug(env::vars()).as_str(), str("Vars { .. }"));
    // A null environ counts as an empty environment rather than being walked.
    environ = nullptr;
    CHECK_EQ(env::vars_os().len(), usize(0));
    // Vars panics on the value that is not UTF-8.
    environ = arr;
    // Taking the snapshot does not panic; next() does, on reaching X after the three valid
    // entries. If no panic came, the loop would end at none, the child would finish normally and
    // the parent's exit check would fail.
    env::Vars vars = env::vars();
    for (;;) {
      auto p = vars.next();
      if (p.is_none()) break;
    }
  });
  CHECK(clean(o) && !o.exited_with(0));
  CHECK(contains(o.stderr_text(), "called `Result::unwrap()` on an `Err` value: \"\\xFF\\xFE\""));
}

VESK_TEST(lookup_set_and_remove_agree_with_getenv) {
  env::set_var("VESK_ENV_T1", "one");
  CHECK_EQ(str::from_c_unchecked(::getenv("VESK_ENV_T1")), str("one"));
  CHECK(same(env::var_os("VESK_ENV_T1").unwrap(), "one"));
  CHECK_EQ(env::var("VESK_ENV_T1").unwrap().as_str(), str("one"));
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is a plain '(' and cannot continue it. That is
  // why the messages below escape the first byte and print the second as it is.
  env::set_var("VESK_ENV_T1", bytes("\xc3\x28"));
  auto bad = env::var("VESK_ENV_T1");
  CHECK(bad.is_err() && bad.unwrap_err_unchecked().is_not_unicode());
  CHECK_EQ(display(bad.unwrap_err_unchecked()).as_str(), str("environment variable was not valid unicode: \"\\xC3(\""));
  CHECK_EQ(debug(bad.unwrap_err_unchecked()).as_str(), str("NotUnicode(\"\\xC3(\")"));
  CHECK_EQ(bad.unwrap_err_unchecked().description(), str("environment variable was not valid unicode"));
  env::remove_var("VESK_ENV_T1");
  CHECK(::getenv("VESK_ENV_T1") == nullptr);
  CHECK(env::var_os("VESK_ENV_T1").is_none());
  auto gone = env::var("VESK_ENV_T1");
  CHECK(gone.is_err() && gone.unwrap_err_unchecked().is_not_present());
  CHECK_EQ(display(gone.unwrap_err_unchecked()).as_str(), str("environment variable not found"));
  CHECK_EQ(debug(gone.unwrap_err_unchecked()).as_str(), str("NotPresent"));
  // A key with a NUL byte names no variable, whatever the C library holds.
  ::setenv("VESK_ENV_T2", "x", 1);
  // The 12 bytes are the 11 letters of the name plus the NUL. Handed to getenv unchecked, the key
  // would end at the NUL and find the variable just set.
  CHECK(env::var_os(bytes("VESK_ENV_T2\0", 12)).is_none());
  CHECK(env::var_os("VESK_ENV_T2").is_some());
  // Long keys go through the heap copy.
  alloc::String longkey = VESK_FORMAT("VESK_{:A>500}", "");
  // The format pads an empty string with 'A' to a width of 500, so the key is 505 bytes with its
  // prefix.
  env::set_var(longkey.as_str(), "long");
  CHECK(same(env::var_os(longkey.as_str()).unwrap(), "long"));
  env::remove_var(longkey.as_str());
  // getenv needs a terminated string, which the CString copy supplies.
  CHECK(::getenv(reinterpret_cast<const char*>(alloc::CString::new_(longkey.as_str()).unwrap().as_ptr())) == nullptr);
}

// An empty name or one with '=' reports EINVAL with its number, 22. A NUL byte in the key or value
// has a message of its own, without a system error number.
VESK_TEST(set_and_remove_panic_with_their_messages) {
  struct Case {
    int which;  // 0 set, 1 remove
    // For a removal the value is unused and left empty.
    OsStr key, value;
    const char* message;
  } cases[] = {
      {0, bytes(""), bytes("x"),
       "failed to set environment variable `\"\"` to `\"x\"`: Invalid argument (os error 22)"},
      {0, bytes("A=B"), bytes("x"),
       "failed to set environment variable `\"A=B\"` to `\"x\"`: Invalid argument (os error 22)"},
      {0, bytes("K"), bytes("a\0b", 3),
       "failed to set environment variable `\"K\"` to `\"a\\0b\"`: file name contained an unexpected NUL byte"},
      {0, bytes("K\0", 2), bytes("v"),
       "failed to set environment variable `\"K\\0\"` to `\"v\"`: file name contained an unexpected NUL byte"},
      {1, bytes(""), bytes(""), "failed to remove environment variable `\"\"`: Invalid argument (os error 22)"},
      {1, bytes("A=B"), bytes(""), "failed to remove environment variable `\"A=B\"`: Invalid argument (os error 22)"},
  };
  for (const Case& c : cases) {
    // Each row needs its own child, since the panic ends the process that makes the call.
    const auto& o = vesk_test::forked([&] {
      if (c.which == 0)
        env::set_var(c.key, c.value);
      else
        env::remove_var(c.key);
    });
    CHECK(clean(o) && !o.exited_with(0));
    // Reports the expected message as the failure text, so the failing row can be told from the
    // others.
    if (!contains(o.stderr_text(), c.message)) vesk_test::fail(__FILE__, __LINE__, c.message, o.err);
  }
}

// Each ':' separates two pieces and empty pieces count, so a text with n separators gives n + 1 of
// them: "::x:" has three and yields "", "", "x", "". Even the empty text yields one empty piece.
VESK_TEST(split_paths_table_both_ends) {
  struct Case {
    const char* text;
    const char* pieces[5];
    // The count is needed because the unused slots of pieces are null, while an empty string there
    // is a real piece.
    usize n;
  } cases[] = {
      {"", {""}, 1},          {":", {"", ""}, 2},         {"a::b", {"a", "", "b"}, 3},
      {"a:", {"a", ""}, 2},   {"/usr/bin:/bin", {"/usr/bin", "/bin"}, 2}, {"::x:", {"", "", "x", ""}, 4},
  };
  for (const Case& c : cases) {
    env::SplitPaths it = env::split_paths(bytes(c.text));
    for (usize i = 0; i < c.n; ++i) CHECK(same(it.next().unwrap(), c.pieces[i]));
    CHECK(it.next().is_none());
    env::SplitPaths back = env::split_paths(bytes(c.text));
    // The index is tested before it is decremented, so for n = 3 the body sees 2, 1, 0 and the
    // unsigned counter never reaches the body wrapped round.
    for (usize i = c.n; i-- > 0;) CHECK(same(back.next_back().unwrap(), c.pieces[i]));
    CHECK(back.next_back().is_none());
  }
  CHECK_EQ(debug(env::split_paths("a")).as_str(), str("SplitPaths { .. }"));
}

VESK_TEST(join_paths_and_its_error) {
  CHECK(same(env::join_paths({OsStr("/a"), OsStr(""), OsStr("b")}).unwrap(), "/a::b"));
  // No segments and one empty segment both join to "", so splitting that result gives one piece
  // and not zero.
  CHECK(same(env::join_paths(::std::initializer_list<OsStr>{}).unwrap(), ""));
  // A segment holding ':' would come apart into two when split again, so joining refuses it.
  auto bad = env::join_paths({OsStr("/a"), OsStr("b:c")});
  CHECK(bad.is_err());
  CHECK_EQ(display(bad.unwrap_err_unchecked()).as_str(), str("path segment contains separator `:`"));
  CHECK_EQ(debug(bad.unwrap_err_unchecked()).as_str(), str("JoinPathsError { inner: JoinPathsError }"));
  CHECK_EQ(bad.unwrap_err_unchecked().description(), str("failed to join paths"));
  // Round trip with split.
  alloc::Vec<OsString> parts;
  // Yields "x", "", "/y" and "". Both empty pieces must be kept for the join to restore the double
  // and the trailing ':'.
  for (auto p : env::split_paths("x::/y:")) parts.push(::std::move(p));
  CHECK(same(env::join_paths(parts).unwrap(), "x::/y:"));
}

// init replaces the argument record of the whole process, hence the child.
VESK_TEST(arguments_are_copied_from_the_recorded_array) {
  const auto& o = vesk_test::forked([] {
    vesk::std::sys::unix::args::init(0, nullptr);
    CHECK_EQ(env::args_os().len(), usize(0));
    static const char* neg[] = {"x", nullptr};
    // A negative count means no arguments, even though the array has a valid first entry.
    vesk::std::sys::unix::args::init(-3, neg);
    CHECK_EQ(env::args().len(), usize(0));
    // Static storage keeps the strings alive for the record, which is read again by each later
    // args call; a3 is writable because it is changed below.
    static char a0[] = "prog", a1[] = "\xff\x80 not utf-8", a2[] = "", a3[] = "last";
    static const char* argv[] = {a0, a1, a2, a3, nullptr};
    vesk::std::sys::unix::args::init(4, argv);
    env::ArgsOs a = env::args_os();
    CHECK_EQ(a.len(), usize(4));
    CHECK_EQ(a.size_hint().lower, usize(4));
    CHECK_EQ(debug(a).as_str(), str("ArgsOs { inner: [\"prog\", \"\\xFF\\x80 not utf-8\", \"\", \"last\"] }"));
    CHECK(same(a.next().unwrap(), "prog"));
    CHECK(same(a.next_back().unwrap(), "last"));
    CHECK(same(a.next().unwrap(), "\xff\x80 not utf-8"));
    // next and next_back take from the same sequence: two from the front and one from the back
    // leave only the empty third argument.
    CHECK_EQ(a.len(), usize(1));
    // The C side's later changes are seen by later copies.
    a3[0] = 'L';
    CHECK(same(env::args_os().next_back().unwrap(), "Last"));
    // A null entry inside the count ends the copy.
    static const char* holed[] = {"a", nullptr, "c"};
    vesk::std::sys::unix::args::init(3, holed);
    CHECK_EQ(env::args_os().len(), usize(1));
    // Puts the full array back after the one with a hole, so the next copy has four entries again.
    vesk::std::sys::unix::args::init(4, argv);
    env::Args s = env::args();
    // Creating and printing Args accepts bytes that are not UTF-8. Only handing out that element
    // as a String panics, which is why the reads from the back get past "Last" and "" first.
    CHECK_EQ(debug(s).as_str(), str("Args { inner: [\"prog\", \"\\xFF\\x80 not utf-8\", \"\", \"Last\"] }"));
    CHECK_EQ(s.next_back().unwrap().as_str(), str("Last"));
    CHECK_EQ(s.next_back().unwrap().as_str(), str(""));
    (void)s.next_back();  // panics: not UTF-8
  });
  CHECK(clean(o) && !o.exited_with(0));
  CHECK(contains(o.stderr_text(), "called `Result::unwrap()` on an `Err` value: \"\\xFF\\x80 not utf-8\""));
}

// A working directory deeper than the first 512-byte buffer, compared with
// what the kernel says through /proc/self/cwd.
VESK_TEST(current_dir_longer_than_512_bytes) {
  const auto& o = vesk_test::forked([] {
    char tmpl[] = "/tmp/vesk-env-XXXXXX";
    CHECK(mkdtemp(tmpl) != nullptr);
    CHECK(chdir(tmpl) == 0);
    const char* seg = "a-directory-name-of-fifty-bytes-to-make-it-longer";
    // Each level adds 50 bytes, a '/' and the 49 of seg, so 30 levels add 1500 to the path of the
    // temporary directory.
    for (int i = 0; i < 30; ++i) {
      CHECK(mkdir(seg, 0700) == 0);
      CHECK(chdir(seg) == 0);
    }
    char want[4096];
    // readlink does not terminate its result, so the length n has to go along with the buffer.
    ssize_t n = readlink("/proc/self/cwd", want, sizeof want);
    CHECK(n > 1500);
    OsString got = env::current_dir().unwrap();
    CHECK(got.as_os_str() == bytes(want, usize(n)));
    // However much the buffer grew while the path was read, the returned string keeps no spare
    // capacity.
    CHECK_EQ(got.capacity(), got.len());
    // Back out, removing the tree.
    for (int i = 0; i < 30; ++i) {
      // seg is a relative name, so each directory can be removed only after stepping up to its
      // parent, deepest first.
      CHECK(env::set_current_dir("..").is_ok());
      CHECK(rmdir(seg) == 0);
    }
    CHECK(env::set_current_dir("/").is_ok());
    CHECK(rmdir(tmpl) == 0);
    auto e = env::set_current_dir(bytes("/no/such/dir/for/vesk"));
    CHECK(e.is_err() && e.unwrap_err_unchecked().raw_os_error().unwrap() == ENOENT);
    // Cut at the NUL, this path would be "/tmp" and the change would succeed; the error shows that
    // the whole string is checked.
    auto nul = env::set_current_dir(bytes("/tmp\0x", 6));
    CHECK(nul.is_err());
    CHECK_EQ(display(nul.unwrap_err_unchecked()).as_str(), str("file name contained an unexpected NUL byte"));
    // A removed working directory is the C library's error.
    char t2[] = "/tmp/vesk-env-XXXXXX";
    CHECK(mkdtemp(t2) != nullptr && chdir(t2) == 0 && rmdir(t2) == 0);
    auto gone = env::current_dir();
    CHECK(gone.is_err() && gone.unwrap_err_unchecked().raw_os_error().unwrap() == ENOENT);
  });
  CHECK(clean(o) && o.exited_with(0));
}

VESK_TEST(home_and_temp_directories) {
  const auto& o = vesk_test::forked([] {
    ::setenv("HOME", "", 1);
    // An empty HOME is still set and is returned as it stands; only a missing one leads to the
    // password database.
    CHECK(same(env::home_dir().unwrap(), ""));
    ::setenv("HOME", "/some/home", 1);
    CHECK(same(env::home_dir().unwrap(), "/some/home"));
    ::unsetenv("HOME");
    // A user id may have no password entry, for instance in a container, and then no home
    // directory is expected.
    struct passwd* pw = getpwuid(getuid());
    core::Option<OsString> h = env::home_dir();
    if (pw == nullptr)
      CHECK(h.is_none());
    else
      CHECK(same(h.unwrap(), pw->pw_dir));
    ::unsetenv("TMPDIR");
    CHECK(same(env::temp_dir(), "/tmp"));
    ::setenv("TMPDIR", "", 1);
    // As with HOME, an empty TMPDIR is not replaced by the default "/tmp".
    CHECK(same(env::temp_dir(), ""));
    ::setenv("TMPDIR", "/var/tmp/x", 1);
    CHECK(same(env::temp_dir(), "/var/tmp/x"));
  });
  CHECK(clean(o) && o.exited_with(0));
}

VESK_TEST(current_exe_is_proc_self_exe) {
  char want[4096];
  ssize_t n = readlink("/proc/self/exe", want, sizeof want);
  CHECK(n > 0);
  OsString got = env::current_exe().unwrap();
  CHECK(got.as_os_str() == bytes(want, usize(n)));
  // Ties the path to this test's own binary, which two equal readings of the link would not do
  // alone.
  CHECK(contains(str::from_utf8_unchecked(want, usize(n)), "test-std_env"));
}

// With /proc replaced by an empty file system (in a private mount
// namespace of a child): a missing link is the fixed "Is /proc mounted?"
// error, any other failure is the system's own, and a link longer than the
// first buffer is read in full.
VESK_TEST(current_exe_without_proc) {
  // Valgrind answers the /proc/self/exe link itself, with the real program.
  if (sync_test::under_valgrind()) return;
  const auto& o = vesk_test::forked([] {
    // Root can make a mount namespace directly; another user also needs a new user namespace to
    // gain the right to mount. The private remount keeps the tmpfs on /proc from spreading to the
    // parent's namespace. If any step is refused, the child leaves with 77, which the parent takes
    // as a skip.
    if (unshare(getuid() == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
      _exit(77);
    auto missing = env::current_exe();
    CHECK(missing.is_err());
    if (missing.is_err()) {
      const vesk::std::io::Error& e = missing.unwrap_err_unchecked();
      CHECK(e.kind() == vesk::std::io::ErrorKind::Uncategorized);
      CHECK_EQ(display(e).as_str(), str("no /proc/self/exe available. Is /proc mounted?"));
      // The fixed message stands in for the system's error, so there is no number to read, unlike
      // the ENOTDIR case below.
      CHECK(e.raw_os_error().is_none());
    }
    // /proc/self a plain file: ENOTDIR, unchanged.
    CHECK(close(open("/proc/self", O_CREAT | O_WRONLY, 0600)) == 0);
    auto notdir = env::current_exe();
    CHECK(notdir.is_err() && notdir.unwrap_err_unchecked().raw_os_error() == core::Some(ENOTDIR));
    CHECK(unlink("/proc/self") == 0 && mkdir("/proc/self", 0700) == 0);
    alloc::String target = alloc::String::from(str("/"));
    // 40 times 12 bytes, plus the leading '/' and "exe", makes a target of 484 bytes.
    for (int i = 0; i < 40; ++i) target.push_str("a-long-link/");
    target.push_str("exe");
    // symlink needs a terminated string, so z gets the NUL while target keeps the exact length for
    // the comparison.
    alloc::String z = target.clone();
    z.push('\0');
    // The target does not exist and need not: only the text of the link is read.
    CHECK(symlink(z.as_str().data(), "/proc/self/exe") == 0);
    CHECK(env::current_exe().unwrap().as_os_str() == bytes(target.as_str().data(), target.len()));
    _exit(0);
  });
  // Has to come before the final check, which would count status 77 as a failure.
  if (o.exited_with(77)) {
    fprintf(stderr, "no private mount namespace here: skipped\n");
    return;
  }
  CHECK(clean(o) && o.exited_with(0));
}

// Writers set and remove variables while readers look them up and take
// snapshots: every value seen is one that a writer stored whole.
VESK_TEST(concurrent_edits_and_lookups) {
  struct Shared {
    int stop = 0;
  } sh;
  auto writer = [](void* p) -> void* {
    auto* s = static_cast<Shared*>(p);
    // Each round of three stores the long value, stores the short one and removes the variable.
    // The two values differ in length and letters, so a mixture of them matches neither.
    for (int i = 0; __atomic_load_n(&s->stop, __ATOMIC_RELAXED) == 0 && i < 4000; ++i) {
      if (i % 3 == 2)
        env::remove_var("VESK_ENV_RACE");
      else
        env::set_var("VESK_ENV_RACE", i % 3 == 0 ? str("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa") : str("bbbbbbbbbb"));
    }
    return nullptr;
  };
  auto reader = [](void* p) -> void* {
    (void)p;
    for (int i = 0; i < 2000; ++i) {
      core::Option<OsString> v = env::var_os("VESK_ENV_RACE");
      // Finding no variable is a valid outcome, since the writers also remove it.
      if (v.is_some()) {
        const OsString& s = v.unwrap_unchecked();
        // A non-null return value is how a reader reports a bad value to the thread that joins it.
        if (!(same(s, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa") || same(s, "bbbbbbbbbb"))) return reinterpret_cast<void*>(1);
      }
      // Walking the whole environment costs more than one lookup, so each reader does it in 40 of
      // its 2000 rounds.
      if (i % 50 == 0) {
        for (auto&& kv : env::vars_os())
          if (kv.first.as_os_str() == OsStr("VESK_ENV_RACE") &&
              !(same(kv.second, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa") || same(kv.second, "bbbbbbbbbb")))
            return reinterpret_cast<void*>(1);
      }
    }
    return nullptr;
  };
  VESK_BENIGN_RACE(&sh.stop);  // an atomic flag, which helgrind cannot see as one
  pthread_t w[8], r[8];
  for (auto& t : w) CHECK(pthread_create(&t, nullptr, writer, &sh) == 0);
  for (auto& t : r) CHECK(pthread_create(&t, nullptr, reader, nullptr) == 0);
  // The readers are joined before stop is set, so the writers are not told to quit while lookups
  // are still running; they end earlier only by using up their 4000 rounds.
  for (auto& t : r) {
    void* res = nullptr;
    pthread_join(t, &res);
    CHECK(res == nullptr);
  }
  // Relaxed order is enough because the flag guards no other data; it only cuts the writers' loops
  // short.
  __atomic_store_n(&sh.stop, 1, __ATOMIC_RELAXED);
  // sh lives on this stack frame, so the writers must have ended before the test returns.
  for (auto& t : w) pthread_join(t, nullptr);
}
