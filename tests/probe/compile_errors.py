#!/usr/bin/env python3
"""Compile-time checks of the public surface: each malformed use must fail
to compile with a message that names the problem; a well-formed use must
compile. Cases marked AT_USER also need the first error to be the expected
one and to name the snippet's own line (as its position or as the "required
from here" of its instantiation), not only a line inside the library. The
compiler command is taken from the build's compile database.

Usage: compile_errors.py BUILD_DIR
"""
import concurrent.futures
import json
import os
import shlex
import subprocess
import sys
import tempfile

PRELUDE = r'''
#include "vesk/core/macros.hpp"
namespace fmt = vesk::core::fmt;
struct Sink { fmt::Result write_str(vesk::core::str) { return fmt::ok(); } };
struct NoForms {};
struct EqOnly {
  bool operator==(const EqOnly&) const = default;
};
void f() {
  Sink s;
'''

# The system layer's types, for the cases that use them.
STD_PRELUDE = r'''
#include "vesk/alloc/sync.hpp"
#include "vesk/std/fs.hpp"
#include "vesk/std/io/print.hpp"
#include "vesk/std/sync/condvar.hpp"
#include "vesk/std/sync/mutex.hpp"
#include "vesk/std/thread/mod.hpp"
namespace vstd = vesk::std;
using vesk::alloc::Arc;
struct NoForms {};
void f() {
'''
AT_USER = "at_user"

CASES = [
    ('(void)VESK_WRITE(s, "{}", 1);', None),
    ('(void)VESK_WRITE(s, "{:>+#08.3x} {0:?} {:1$} {:.*}", 1, 2u, 3, "x");', None),
    ('(void)VESK_WRITE(s, "{", 1);', "expected `}` but string was terminated"),
    ('(void)VESK_WRITE(s, "a } b");', "unmatched `}` found"),
    ('(void)VESK_WRITE(s, "{0:q}", 1);', "unknown format trait"),
    ('(void)VESK_WRITE(s, "{name}", 1);', "named arguments are not supported"),
    ('(void)VESK_WRITE(s, "{:.}", 1);', "expected a count or `*` after `.`"),
    ('(void)VESK_WRITE(s, "{:5 }", 1);', "expected `}` to end the placeholder"),
    ('(void)VESK_WRITE(s, "{} {}", 1);', "refers to an argument that was not given"),
    ('(void)VESK_WRITE(s, "{:1$}", 1);', "refers to an argument that was not given"),
    ('(void)VESK_WRITE(s, "{}", 1, 2);', "argument never used by the format string"),
    ('(void)VESK_WRITE(s, "{}", NoForms{});', "has no Display form"),
    ('(void)VESK_WRITE(s, "{:?}", NoForms{});', "has no Debug form"),
    ('(void)VESK_WRITE(s, "{:x}", true);', "has no LowerHex form"),
    ('(void)VESK_WRITE(s, "{:e}", "text");', "has no LowerExp form"),
    ('(void)VESK_WRITE(s, "{:.*}", "3", 1);', "a width or precision argument must be an integer"),
    ('VESK_ASSERT_EQ(EqOnly{}, EqOnly{});', "assertion operands need a Debug form"),
    ('VESK_PANIC("{} {}", 1);', "refers to an argument that was not given"),
    ('auto g = []() -> vesk::core::Result<int, long> { return vesk::core::Ok(VESK_TRY(vesk::core::Result<int, int>(vesk::core::Ok(1)))); };', None),
    ('auto g = []() -> vesk::core::Result<int, int> { vesk::core::Result<int, int> r = vesk::core::Ok(1); return vesk::core::Ok(VESK_TRY(r)); };',
     "give it a temporary, or write VESK_TRY(::std::move(x))"),
    ('auto g = []() -> vesk::core::Result<int, int> { return vesk::core::Ok(VESK_TRY(3)); };',
     "VESK_TRY takes a Result<T, E> or an Option<T>"),
    # Copies of move-only values, and forms a type lacks, fail at the user's line.
    ('vstd::io::Result<vstd::fs::File> r = vstd::fs::File::open("/"); auto copy = r;',
     "use of deleted function", STD_PRELUDE, AT_USER),
    ('auto r = vstd::fs::read_dir("/"); for (auto& e : r.unwrap()) (void)e;',
     "cannot bind non-const lvalue reference", STD_PRELUDE, AT_USER),
    ('for (auto e : vstd::fs::read_dir("/").unwrap()) (void)::std::move(e).unwrap();', None, STD_PRELUDE),
    ('VESK_PRINTLN("{}", NoForms{});', "has no Display form ({}): specialise fmt::Display<T> or add fmt_display",
     STD_PRELUDE, AT_USER),
    ('vstd::path::PathBuf p; VESK_PRINTLN("{}", p);', "a path has no Display form ({}): its bytes need not be text; "
     "format p.display()", STD_PRELUDE, AT_USER),
    ('vstd::path::PathBuf p; VESK_PRINTLN("{}", p.display());', None, STD_PRELUDE),
    ('Arc<vstd::sync::Mutex<int>> shared = Arc<vstd::sync::Mutex<int>>::make(0); auto m = *shared; '
     '(void)m.lock();', "use of deleted function", STD_PRELUDE, AT_USER),
    ('Arc<vstd::sync::Mutex<int>> shared = Arc<vstd::sync::Mutex<int>>::make(0); *shared->lock().unwrap() += 1;',
     None, STD_PRELUDE),
    ('vstd::sync::Mutex<int> m; vstd::sync::Condvar c; (void)c.wait_while(m.lock().unwrap(), 5);',
     "no matching function", STD_PRELUDE, AT_USER),
    ('auto h = vstd::thread::spawn([] { return 1; }); (void)h.join();', "use of deleted function", STD_PRELUDE,
     AT_USER),
    ('auto h = vstd::thread::spawn([] { return 1; }); (void)::std::move(h).join().unwrap();', None, STD_PRELUDE),
    # A combinator on an lvalue copies; an io::Error cannot be copied, so the
    # lvalue form is absent (as for std::expected) and the rvalue form works.
    ('vstd::io::Result<int> r = vesk::core::Ok(1); (void)r.map([](int x) { return x + 1; });',
     "no matching function", STD_PRELUDE, AT_USER),
    ('vstd::io::Result<int> r = vesk::core::Ok(1); (void)::std::move(r).map([](int x) { return x + 1; }); '
     '(void)r.is_ok_and([](int x) { return x > 0; });', None, STD_PRELUDE),
]


def compiler_command(build):
    with open(os.path.join(build, "compile_commands.json")) as f:
        db = json.load(f)
    for entry in db:
        if entry["file"].endswith("tests/core/fmt_test.cpp"):
            args = shlex.split(entry["command"])
            out = [args[0]]
            skip = False
            for a in args[1:]:
                if skip:
                    skip = False
                    continue
                if a in ("-o", "-c", "-MT", "-MF"):
                    skip = True
                    continue
                if a == "-MD" or a.endswith("fmt_test.cpp"):
                    continue
                out.append(a)
            return out, entry["directory"]
    raise SystemExit("no compile command for tests/core/fmt_test.cpp in " + build)


def main():
    cmd, cwd = compiler_command(sys.argv[1])
    with tempfile.TemporaryDirectory() as tmp:
        def run(item):
            i, (body, expect, *rest) = item
            prelude = rest[0] if rest else PRELUDE
            at_user = AT_USER in rest
            src = os.path.join(tmp, "case%d.cpp" % i)
            with open(src, "w") as f:
                f.write(prelude + body + "\n}\n")
            r = subprocess.run(cmd + ["-fsyntax-only", src], cwd=cwd, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT)
            text = r.stdout.decode(errors="replace")
            ok = r.returncode == 0 if expect is None else (r.returncode != 0 and expect in text)
            if ok and at_user:
                # The first diagnostic: everything up to the second error.
                lines = text.splitlines()
                errors = [k for k, l in enumerate(lines) if ": error: " in l]
                first = lines[:errors[1]] if len(errors) > 1 else lines
                where = "%s:%d:" % (src, prelude.count("\n") + 1)
                ok = bool(errors) and expect in lines[errors[0]] and any(l.startswith(where) for l in first)
            if ok:
                return None
            return "FAIL %s\n  expected %s\n%s" % (body, "success" if expect is None else repr(expect),
                                                    "\n".join(text.splitlines()[:15]))
        with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
            results = list(pool.map(run, enumerate(CASES)))
    failures = [r for r in results if r]
    for r in failures:
        print(r)
    print("%d cases, %d failures" % (len(CASES), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
