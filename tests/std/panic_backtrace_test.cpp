// What the default panic hook prints after the first line: the backtrace in
// the style VESK_BACKTRACE asks for, or the note that says how to get one.
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness.hpp"
#include "sync_threads.hpp"
#include "vesk/std/backtrace.hpp"
#include "vesk/std/env.hpp"
#include "vesk/std/panic.hpp"
#include "vesk/std/sys_common/backtrace.hpp"
#include "vesk/std/thread/mod.hpp"

using namespace vesk;
namespace vpanic = vesk::std::panic;
namespace venv = vesk::std::env;
using core::str;

namespace {

volatile bool never;

// Three frames of the program's own, kept as real frames, with C names so
// that the expected text does not depend on the demangler.
const int LEAF_LINE = __LINE__ + 3;
extern "C" [[gnu::noinline]] void bt_probe_leaf() {
  if (never) return;
  core::panicking::panic("leaf");
}
const int MIDDLE_LINE = __LINE__ + 2;
extern "C" [[gnu::noinline]] void bt_probe_middle() {
  bt_probe_leaf();
  __asm__ volatile("" ::: "memory");
}
extern "C" [[gnu::noinline]] void bt_probe_outer() {
  bt_probe_middle();
  __asm__ volatile("" ::: "memory");
}

str S(const char* p) { return str::from_utf8_unchecked(p, strlen(p)); }

// The lines of a text, without their line feeds; the text must end with one.
struct Lines {
  str items[256];
  usize n = 0;
  bool complete = true;
  explicit Lines(str t) {
    usize at = 0;
    for (usize i = 0; i < t.len(); ++i) {
      if (t.data()[i] != '\n') continue;
      if (n < 256) items[n++] = str::from_utf8_unchecked(t.data() + at, i - at);
      at = i + 1;
    }
    complete = at == t.len();
  }
  // The index of the first line that contains needle, or n.
  usize find(const char* needle, usize from = 0) const {
    for (usize i = from; i < n; ++i)
      if (items[i].contains(S(needle))) return i;
    return n;
  }
  // The same over the numbered entries only: the report line and the
  // location lines hold paths, which may contain any word (the name of the
  // directory the tree was checked out in).
  usize find_name(const char* needle) const {
    for (usize i = 0; i < n; ++i) {
      str t = items[i].trim_start();
      bool entry = !t.is_empty() && t.as_bytes()[0] >= '0' && t.as_bytes()[0] <= '9';
      if (entry && items[i].contains(S(needle))) return i;
    }
    return n;
  }
};

bool starts_with(str s, const char* p) { return s.starts_with(S(p)); }
bool starts_with(str s, str p) { return s.starts_with(p); }

// This file is tests/std/<name>: the directory two levels up from it.
str tests_dir() {
  str f(__FILE__);
  usize cut = f.len();
  for (int up = 0; up < 2; ++up)
    while (cut > 0 && f.data()[--cut] != '/') {
    }
  return str::from_utf8_unchecked(f.data(), cut);
}

// "./std/<this file>:line:"
vesk_test::Text relative_at(int line) {
  str f(__FILE__);
  str rest = str::from_utf8_unchecked(f.data() + tests_dir().len() + 1, f.len() - tests_dir().len() - 1);
  const str pieces[] = {"             at ./", ":", ":"};
  const core::fmt::ArgumentV1 args[] = {core::fmt::argument<core::fmt::Display>(rest),
                                        core::fmt::argument<core::fmt::Display>(line)};
  return vesk_test::format_arguments(core::fmt::Arguments::new_v1(pieces, args));
}

// Runs the three frames under the start-up marker and a catch boundary, in
// a child whose VESK_BACKTRACE is value (unset when null) and whose current
// directory is the tests directory, as many times as asked.
const vesk_test::Outcome& panic_with(const char* value, int times = 1) {
  struct Args {
    const char* value;
    int times;
  } a{value, times};
  return vesk_test::forked([&a] {
    if (a.value == nullptr)
      venv::remove_var("VESK_BACKTRACE");
    else
      venv::set_var("VESK_BACKTRACE", S(a.value));
    if (venv::set_current_dir(tests_dir()).is_err()) _exit(2);
    for (int i = 0; i < a.times; ++i)
      vesk::std::sys_common::backtrace::begin_short_backtrace(
          [] { (void)vpanic::catch_unwind([] { bt_probe_outer(); }); });
  });
}

const char OFF_NOTE[] = "note: run with `VESK_BACKTRACE=1` environment variable to display a backtrace";
const char SHORT_NOTE[] = "note: Some details are omitted, run with `VESK_BACKTRACE=full` for a verbose backtrace.";

}  // namespace

// Which style each value gives: the second line of the report is the note,
// or the header of a backtrace that ends with the short-style note or not.
VESK_TEST(variable_chooses_the_style) {
  struct Row {
    const char* value;
    const char* second;  // the line after the first
    bool short_note;     // the last line is the short-style note
  };
  const Row rows[] = {
      {nullptr, OFF_NOTE, false},          {"0", OFF_NOTE, false},
      {"1", "stack backtrace:", true},     {"", "stack backtrace:", true},
      {"FULL", "stack backtrace:", true},  {"full ", "stack backtrace:", true},
      {"full", "stack backtrace:", false}, {"00", "stack backtrace:", true},
  };
  for (const Row& r : rows) {
    const auto& o = panic_with(r.value);
    CHECK(o.exited_with(0));
    Lines l(o.stderr_text());
    CHECK(l.complete);
    CHECK(l.n >= 2);
    if (l.n < 2) continue;
    CHECK(starts_with(l.items[0], "thread '<unnamed>' panicked at 'leaf', "));
    CHECK(l.items[1] == S(r.second));
    if (r.second == OFF_NOTE) CHECK(l.n == 2);
    CHECK((l.items[l.n - 1] == str(SHORT_NOTE)) == r.short_note);
  }
}

// The short style shows the frames between the markers, numbered from 0:
// the handler's entry, the program's frames with "./" paths, and the catch
// boundary; nothing of the hook, the printer or the start-up.
VESK_TEST(short_style_shows_the_frames_between_the_markers) {
  const auto& o = panic_with("1");
  CHECK(o.exited_with(0));
  Lines l(o.stderr_text());
  CHECK(l.n >= 4);
  CHECK(l.items[1] == str("stack backtrace:"));
  CHECK(l.items[2] == str("   0: vesk_begin_unwind"));
  usize leaf = l.find(": bt_probe_leaf");
  usize middle = l.find(": bt_probe_middle");
  usize outer = l.find(": bt_probe_outer");
  CHECK(leaf < middle && middle < outer && outer < l.n);
  if (outer >= l.n) return;
  CHECK(starts_with(l.items[leaf + 1], relative_at(LEAF_LINE).view()));
  CHECK(starts_with(l.items[middle + 1], relative_at(MIDDLE_LINE).view()));
  // Entries count up by one, each "NNNN: name" at four columns, with at
  // most one location line after it.
  usize expect = 0;
  for (usize i = 2; i + 1 < l.n; ++i) {
    str s = l.items[i];
    if (starts_with(s, "             at ")) continue;
    char num[8];
    int k = snprintf(num, sizeof num, "%4zu: ", expect++);
    CHECK(s.len() > usize(k) && memcmp(s.data(), num, k) == 0);
  }
  CHECK(l.items[l.n - 1] == str(SHORT_NOTE));
  for (const char* hidden : {"__vesk_", "default_hook", "panic_with_hook", "_Unwind_", "main", "run_forked"})
    CHECK(l.find_name(hidden) == l.n);
}

// The full style prints every frame from the walk's first: the printer and
// the hook included, each with its address in an 18-column field, and paths
// whole.
VESK_TEST(full_style_prints_addresses_and_every_frame) {
  const auto& o = panic_with("full");
  CHECK(o.exited_with(0));
  Lines l(o.stderr_text());
  CHECK(l.n >= 4);
  CHECK(l.items[1] == str("stack backtrace:"));
  CHECK(l.find("__vesk_end_short_backtrace") < l.n);
  CHECK(l.find("__vesk_begin_short_backtrace") < l.n);
  CHECK(l.find("Note: Some details") == l.n);
  usize leaf = l.find(" - bt_probe_leaf");
  CHECK(leaf < l.n);
  if (leaf < l.n) {
    char at[256];
    snprintf(at, sizeof at, "%31sat %s:%d:", "", __FILE__, LEAF_LINE);
    CHECK(starts_with(l.items[leaf + 1], at));
  }
  // A frame of the library has its file and line too, whether the library
  // is a shared object with its own debugging information or linked into
  // this program with it.
  usize entry = l.find(" - vesk_begin_unwind");
  CHECK(entry + 1 < l.n);
  if (entry + 1 < l.n) {
    str t = tests_dir();
    char at[256];
    snprintf(at, sizeof at, "%31sat %.*s/library/std/src/panicking.cpp:", "", int(t.len() - 6), t.data());
    CHECK(starts_with(l.items[entry + 1], at));
  }
  usize expect = 0;
  for (usize i = 2; i < l.n; ++i) {
    str s = l.items[i];
    if (starts_with(s, "                               at ")) continue;
    // "NNNN: " then "0x..." right-aligned in 18 columns, then " - ".
    char num[8];
    int k = snprintf(num, sizeof num, "%4zu: ", expect++);
    CHECK(s.len() > usize(k) + 21 && memcmp(s.data(), num, k) == 0);
    if (s.len() <= usize(k) + 21) continue;
    str field = str::from_utf8_unchecked(s.data() + k, 18);
    usize sp = 0;
    while (sp < 18 && field.data()[sp] == ' ') ++sp;
    CHECK(sp <= 16 && field.data()[sp] == '0' && field.data()[sp + 1] == 'x');
    for (usize j = sp + 2; j < 18; ++j) CHECK(strchr("0123456789abcdef", field.data()[j]) != nullptr);
    CHECK(memcmp(s.data() + k + 18, " - ", 3) == 0);
  }
}

// With no backtrace asked for, the note comes with the first panic only.
VESK_TEST(note_is_printed_once_per_process) {
  const auto& o = panic_with(nullptr, 3);
  CHECK(o.exited_with(0));
  Lines l(o.stderr_text());
  CHECK(l.complete);
  CHECK(l.n == 4);
  if (l.n != 4) return;
  CHECK(starts_with(l.items[0], "thread '<unnamed>' panicked at 'leaf', "));
  CHECK(l.items[1] == str(OFF_NOTE));
  CHECK(l.items[2] == l.items[0]);
  CHECK(l.items[3] == l.items[0]);
}

// A panic raised while unwinding shows a full backtrace whatever the style.
VESK_TEST(nested_panic_prints_a_full_backtrace) {
  const auto& o = vesk_test::forked([] {
    venv::set_var("VESK_BACKTRACE", "0");
    struct Bad {
      ~Bad() noexcept(false) { core::panicking::panic("second"); }
    };
    (void)vpanic::catch_unwind([] {
      Bad b;
      core::panicking::panic("first");
    });
  });
  CHECK(o.aborted());
  Lines l(o.stderr_text());
  CHECK(l.n >= 5);
  if (l.n < 5) return;
  CHECK(starts_with(l.items[0], "thread '<unnamed>' panicked at 'first', "));
  CHECK(l.items[1] == str(OFF_NOTE));
  CHECK(starts_with(l.items[2], "thread '<unnamed>' panicked at 'second', "));
  CHECK(l.items[3] == str("stack backtrace:"));
  CHECK(l.find(" - __vesk_end_short_backtrace") < l.n);
  CHECK(l.items[l.n - 1] == str("thread panicked while panicking. aborting."));
}

// The style set by the program wins over the variable and is what
// get_backtrace_style reports; each style has its Debug name.
VESK_TEST(set_backtrace_style_overrides_the_variable) {
  CHECK(vesk_test::to_text<core::fmt::Debug>(vpanic::BacktraceStyle::Short) == str("Short"));
  CHECK(vesk_test::to_text<core::fmt::Debug>(vpanic::BacktraceStyle::Full) == str("Full"));
  CHECK(vesk_test::to_text<core::fmt::Debug>(vpanic::BacktraceStyle::Off) == str("Off"));
  const auto& o = vesk_test::forked([] {
    venv::set_var("VESK_BACKTRACE", "full");
    if (vpanic::get_backtrace_style().unwrap() != vpanic::BacktraceStyle::Full) _exit(3);
    vpanic::set_backtrace_style(vpanic::BacktraceStyle::Off);
    venv::set_var("VESK_BACKTRACE", "1");  // decided already: not read again
    if (vpanic::get_backtrace_style().unwrap() != vpanic::BacktraceStyle::Off) _exit(4);
    (void)vpanic::catch_unwind([] { core::panicking::panic("quiet"); });
  });
  CHECK(o.exited_with(0));
  Lines l(o.stderr_text());
  CHECK(l.n == 2);
  if (l.n == 2) CHECK(l.items[1] == str(OFF_NOTE));
}

// A spawned thread starts user code through the start-up marker too: its
// short backtrace ends with the program's closure, and the report names it.
VESK_TEST(short_style_on_a_spawned_thread) {
  const auto& o = vesk_test::forked([] {
    venv::set_var("VESK_BACKTRACE", "1");
    if (venv::set_current_dir(tests_dir()).is_err()) _exit(2);
    auto h = vesk::std::thread::Builder::new_().name(str("worker")).spawn([] { bt_probe_outer(); });
    if (h.is_err()) _exit(3);
    if (!::std::move(h.unwrap_unchecked()).join().is_err()) _exit(4);
  });
  CHECK(o.exited_with(0));
  Lines l(o.stderr_text());
  CHECK(l.n >= 4);
  if (l.n < 4) return;
  CHECK(starts_with(l.items[0], "thread 'worker' panicked at 'leaf', "));
  CHECK(l.items[1] == str("stack backtrace:"));
  CHECK(l.items[2] == str("   0: vesk_begin_unwind"));
  usize outer = l.find(": bt_probe_outer");
  CHECK(l.find(": bt_probe_leaf") < outer && outer < l.n);
  CHECK(l.items[l.n - 1] == str(SHORT_NOTE));
  // Above the program's frames only the closure's own call chain; nothing
  // of the thread's start-up (its entry in the library, the C library's).
  for (const char* hidden : {"__vesk_", "thread_start", "start_thread", "pthread", "clone"})
    CHECK(l.find_name(hidden) == l.n);
}

// A program started by a relative path that then changes its working
// directory still names its own frames: the spawned-thread case above, run
// again through "./tests/<this program>" from the build directory.
VESK_TEST(frames_resolve_after_a_relative_start_and_chdir) {
  char exe[4096];
  ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
  CHECK(len > 0);
  if (len <= 0) return;
  exe[len] = 0;
  char* name = strrchr(exe, '/');
  CHECK(name != nullptr && name > exe);
  if (name == nullptr || name == exe) return;
  *name = 0;
  char* dir = strrchr(exe, '/');  // the directory above tests/
  CHECK(dir != nullptr);
  if (dir == nullptr) return;
  *dir = 0;
  char cmd[8192];
  snprintf(cmd, sizeof cmd, "cd '%s' && ./%s/%s --run short_style_on_a_spawned_thread >/dev/null 2>&1", exe, dir + 1,
           name + 1);
  int st = system(cmd);
  CHECK(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

// The short style looks at 101 frames at most: a deep recursion is cut
// inside it (no start-up marker reached, the note still written), a shallow
// one is shown whole.
extern "C" [[gnu::noinline]] void bt_probe_recurse(int depth) {
  if (depth == 0) {
    bt_probe_outer();
    __asm__ volatile("" ::: "memory");
    return;
  }
  bt_probe_recurse(depth - 1);
  __asm__ volatile("" ::: "memory");
}

VESK_TEST(short_style_stops_after_101_frames) {
  struct Row {
    int depth;
    bool whole;
  };
  for (Row r : {Row{40, true}, Row{300, false}}) {
    const auto& o = vesk_test::forked([&r] {
      venv::set_var("VESK_BACKTRACE", "1");
      vesk::std::sys_common::backtrace::begin_short_backtrace(
          [&r] { (void)vpanic::catch_unwind([&r] { bt_probe_recurse(r.depth); }); });
    });
    CHECK(o.exited_with(0));
    Lines l(o.stderr_text());
    CHECK(l.complete && l.n >= 4);
    if (l.n < 4) continue;
    usize recursions = 0;
    for (usize i = 0; i < l.n; ++i) recursions += l.items[i].ends_with(str(": bt_probe_recurse"));
    CHECK(l.items[l.n - 1] == str(SHORT_NOTE));
    if (r.whole) {
      CHECK_EQ(recursions, usize(r.depth) + 1);
      CHECK(l.find("catch_call") < l.n);
    } else {
      // Frames 0 to 100 of the walk: the machinery below the end marker
      // and the three probes take some of them, the recursion the rest.
      CHECK(recursions > 60 && recursions < 101);
      CHECK(l.find("catch_call") == l.n);
    }
  }
}

// The full style ends after 10,000 frames however deep the stack is. The
// report goes to a file here: it is larger than the captured output.
VESK_TEST(full_style_stops_after_10000_frames) {
  const auto& o = vesk_test::forked([] {
    venv::set_var("VESK_BACKTRACE", "full");
    char path[] = "/tmp/vesk-bt-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) _exit(2);
    unlink(path);
    int saved = dup(2);
    dup2(fd, 2);
    (void)vpanic::catch_unwind([] { bt_probe_recurse(10100); });
    dup2(saved, 2);
    // Count the entries and the recursion's, and take the last entry.
    static char buf[4 << 20];
    ssize_t n = pread(fd, buf, sizeof buf, 0);
    if (n <= 0 || n == ssize_t(sizeof buf)) _exit(3);
    usize entries = 0, recursions = 0;
    str last;
    for (usize at = 0, i = 0; i < usize(n); ++i) {
      if (buf[i] != '\n') continue;
      str line = str::from_utf8_unchecked(buf + at, i - at);
      if (line.contains(str(" - "))) {
        ++entries;
        last = line;
      }
      if (line.ends_with(str(" - bt_probe_recurse"))) ++recursions;
      at = i + 1;
    }
    // The walk is cut inside the recursion: its last entry is one of it.
    if (!last.ends_with(str(" - bt_probe_recurse"))) _exit(4);
    if (recursions < 9900 || recursions >= 10000) _exit(5);
    if (entries < 10000) _exit(6);
  });
  CHECK(o.exited_with(0));
}

// A call site inside an inlined function: two consecutive entries with the
// same address, the inlined function first, each with its own line.
const int INLINED_LINE = __LINE__ + 3;
extern "C" [[gnu::always_inline]] inline void bt_probe_inlined() {
  if (never) return;
  core::panicking::panic("inlined");
}
const int CALLER_LINE = __LINE__ + 2;
extern "C" [[gnu::noinline]] void bt_probe_caller() {
  bt_probe_inlined();
  __asm__ volatile("" ::: "memory");
}

VESK_TEST(inlined_function_shares_the_address_of_its_caller) {
  const auto& o = vesk_test::forked([] {
    venv::set_var("VESK_BACKTRACE", "full");
    (void)vpanic::catch_unwind([] { bt_probe_caller(); });
  });
  CHECK(o.exited_with(0));
  Lines l(o.stderr_text());
  usize inl = l.find(" - bt_probe_inlined");
  CHECK(inl + 3 < l.n);
  if (inl + 3 >= l.n) return;
  usize caller = inl + 2;
  CHECK(l.items[caller].ends_with(str(" - bt_probe_caller")));
  // "NNNN: " and the 18-column address are the same on both entries.
  CHECK(l.items[inl].len() > 24 && l.items[caller].len() > 24 &&
        memcmp(l.items[inl].data() + 6, l.items[caller].data() + 6, 18) == 0);
  char at[256];
  snprintf(at, sizeof at, "%31sat %s:%d:", "", __FILE__, INLINED_LINE);
  CHECK(starts_with(l.items[inl + 1], at));
  snprintf(at, sizeof at, "%31sat %s:%d:", "", __FILE__, CALLER_LINE);
  CHECK(starts_with(l.items[caller + 1], at));
}

// ---- captured backtraces ----------------------------------------------------------------------

namespace vbt = vesk::std::backtrace;

namespace {

// Sets a variable to a value (unset when null; "\xff" is not UTF-8).
void set_or_remove(const char* key, const char* value) {
  str k = S(key);
  if (value == nullptr)
    venv::remove_var(k);
  else
    venv::set_var(k, vesk::std::ffi::OsStr::from_bytes({reinterpret_cast<const u8*>(value), strlen(value)}));
}

const int CAPTURE_LINE = __LINE__ + 2;
extern "C" [[gnu::noinline]] vbt::Backtrace bt_capture_leaf(bool force) {
  vbt::Backtrace b = force ? vbt::Backtrace::force_capture() : vbt::Backtrace::capture();
  __asm__ volatile("" ::: "memory");
  return b;
}
const int CAPTURE_CALLER_LINE = __LINE__ + 2;
extern "C" [[gnu::noinline]] vbt::Backtrace bt_capture_outer(bool force) {
  vbt::Backtrace b = bt_capture_leaf(force);
  __asm__ volatile("" ::: "memory");
  return b;
}

template <class T>
vesk_test::Text display(const T& v, bool alternate = false) {
  return vesk_test::to_text<core::fmt::Display>(v, {.flags = alternate ? u32(1) << core::fmt::Alternate : 0u});
}

}  // namespace

// Whether capture walks: VESK_LIB_BACKTRACE first, then VESK_BACKTRACE, each
// counting when set to valid UTF-8 other than "0"; decided once per process.
// force_capture always walks, disabled never does.
VESK_TEST(capture_follows_the_variables) {
  struct Row {
    const char* lib;
    const char* all;
    bool captured;
  };
  const Row rows[] = {
      {nullptr, nullptr, false}, {nullptr, "0", false},   {nullptr, "1", true},   {nullptr, "full", true},
      {nullptr, "", true},       {nullptr, "\xff", false}, {"0", "1", false},     {"1", "0", true},
      {"\xff", "1", true},       {"\xff", "0", false},     {"", nullptr, true},   {"00", nullptr, true},
  };
  for (const Row& r : rows) {
    const auto& o = vesk_test::forked([&r] {
      set_or_remove("VESK_LIB_BACKTRACE", r.lib);
      set_or_remove("VESK_BACKTRACE", r.all);
      vbt::BacktraceStatus want = r.captured ? vbt::BacktraceStatus::Captured : vbt::BacktraceStatus::Disabled;
      if (vbt::Backtrace::capture().status() != want) _exit(3);
      // Decided: a changed variable is not read again.
      set_or_remove("VESK_LIB_BACKTRACE", r.captured ? "0" : "1");
      if (vbt::Backtrace::capture().status() != want) _exit(4);
      if (vbt::Backtrace::force_capture().status() != vbt::BacktraceStatus::Captured) _exit(5);
    });
    CHECK(o.exited_with(0));
  }
  vbt::Backtrace d = vbt::Backtrace::disabled();
  CHECK(d.status() == vbt::BacktraceStatus::Disabled);
  CHECK(d.frames().empty());
  CHECK_EQ(display(d), str("disabled backtrace"));
  CHECK_EQ(vesk_test::to_text<core::fmt::Debug>(d), str("<disabled>"));
  CHECK_EQ(vesk_test::to_text<core::fmt::Debug>(vbt::BacktraceStatus::Unsupported), str("Unsupported"));
  CHECK_EQ(vesk_test::to_text<core::fmt::Debug>(vbt::BacktraceStatus::Disabled), str("Disabled"));
  CHECK_EQ(vesk_test::to_text<core::fmt::Debug>(vbt::BacktraceStatus::Captured), str("Captured"));
}

// The normal form starts at the frame that called capture, numbered from 0,
// with "./" paths; the alternate form shows every frame, the capture's own
// included, with addresses and whole paths. Debug lists the same symbols.
VESK_TEST(captured_backtrace_text_forms) {
  const auto& o = vesk_test::forked([] {
    if (venv::set_current_dir(tests_dir()).is_err()) _exit(2);
    vbt::Backtrace b = bt_capture_outer(true);
    vesk_test::Text shown = display(b);
    vesk_test::Text full = display(b, true);
    vesk_test::Text debug = vesk_test::to_text<core::fmt::Debug>(b);
    (void)::write(2, shown.view().data(), shown.view().len());
    (void)::write(2, "--\n", 3);
    (void)::write(2, full.view().data(), full.view().len());
    (void)::write(2, "--\n", 3);
    (void)::write(2, debug.view().data(), debug.view().len());
    (void)::write(2, "\n", 1);
  });
  CHECK(o.exited_with(0));
  Lines l(o.stderr_text());
  usize sep = l.find("--");
  usize sep2 = l.find("--", sep + 1);
  CHECK(sep + 1 < sep2 && sep2 + 1 < l.n);
  if (sep2 + 1 >= l.n) return;
  CHECK(l.items[0] == str("   0: bt_capture_leaf"));
  CHECK(starts_with(l.items[1], relative_at(CAPTURE_LINE).view()));
  CHECK(l.items[2] == str("   1: bt_capture_outer"));
  CHECK(starts_with(l.items[3], relative_at(CAPTURE_CALLER_LINE).view()));
  // The alternate form: more entries, the capture's machinery first.
  usize full_leaf = l.find(" - bt_capture_leaf", sep);
  CHECK(full_leaf > sep + 1 && full_leaf < sep2);
  CHECK(l.find("force_capture", sep) < full_leaf);
  if (full_leaf < sep2) {
    char at[256];
    snprintf(at, sizeof at, "%31sat %s:%d:", "", __FILE__, CAPTURE_LINE);
    CHECK(starts_with(l.items[full_leaf + 1], at));
  }
  str dbg = l.items[sep2 + 1];
  char want[512];
  snprintf(want, sizeof want, "Backtrace [{ fn: \"bt_capture_leaf\", file: \"./std/%s\", line: %d }, ",
           strrchr(__FILE__, '/') + 1, CAPTURE_LINE);
  CHECK(starts_with(dbg, S(want)));
  CHECK(dbg.ends_with(str("]")));
}

// frames() gives every frame from the walk's first, resolved once: the
// same symbols whichever thread asks first, and whichever asks again.
VESK_TEST(frames_are_resolved_once) {
  vbt::Backtrace b = bt_capture_outer(true);
  CHECK(b.status() == vbt::BacktraceStatus::Captured);
  vesk_test::Text texts[4];
  sync_test::run_threads(4, [&](int i) { texts[i] = display(b); });
  for (int i = 1; i < 4; ++i) CHECK(texts[i].view() == texts[0].view());
  ::std::span<const vbt::BacktraceFrame> all = b.frames();
  CHECK(all.data() == b.frames().data());
  CHECK(all.size() >= 4);
  // Frame 0 is the unwinder's or the capture's own, the program's further up.
  usize leaf = all.size();
  for (usize i = 0; i < all.size(); ++i)
    for (const vbt::BacktraceSymbol& s : all[i].symbols)
      if (leaf == all.size() && s.name.is_some() &&
          str::from_utf8(s.name.unwrap_unchecked().as_slice()).unwrap_or("") == str("bt_capture_leaf"))
        leaf = i;
  CHECK(leaf > 0 && leaf < all.size());
  if (leaf >= all.size()) return;
  const vbt::BacktraceSymbol& s = all[leaf].symbols[0];
  CHECK(s.lineno.is_some() && s.lineno.unwrap_unchecked() == u32(CAPTURE_LINE));
  CHECK(s.filename.is_some() && s.colno.is_some());
  // The frame's own Debug form: its two pointers.
  vesk_test::Text fd = vesk_test::to_text<core::fmt::Debug>(all[leaf].frame);
  CHECK(fd.view().starts_with(str("Frame { ip: 0x")));
  CHECK(fd.view().contains(str(", symbol_address: 0x")));
  CHECK(vesk_test::to_text<core::fmt::Debug>(all[leaf]).view().starts_with(str("[{ fn: \"bt_capture_leaf\", file: \"")));
}

extern "C" [[gnu::noinline]] usize bt_capture_recurse(int depth) {
  if (depth == 0) return vbt::Backtrace::force_capture().frames().size();
  usize n = bt_capture_recurse(depth - 1);
  __asm__ volatile("" ::: "memory");
  return n;
}

// However deep the stack, a capture keeps 10,000 frames at most.
VESK_TEST(capture_stops_after_10000_frames) {
  CHECK_EQ(bt_capture_recurse(10100), usize(10000));
  CHECK(bt_capture_recurse(10) < 100);
}
