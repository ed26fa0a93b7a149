#!/usr/bin/env python3
"""Short backtraces of a C++ program built at -O0 and -O2.

Runs the program of programs/cxx_frames.cpp so that it panics on the main
thread and on a spawned thread, with VESK_BACKTRACE=1, and reads the short
backtrace: it starts at the panic entry (the handler, then the entry point
that the panic macro calls, with no helper between), shows the program's
functions in order at their lines by their C++ names (as c++filt -p gives
them), and ends at the program's main function (or the thread's closure)
with nothing of the start-up or the thread glue after it; no name is left
mangled. The full style names the same functions by their whole signatures.
With VESK_VALGRIND=1 the programs run under memcheck.

usage: cxx_frames.py VALGRIND_SH PROGRAM...
"""
import os
import re
import subprocess
import sys

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "programs", "cxx_frames.cpp")
failures = []


# The short and the full name of each marked frame. A lambda in a function
# that is not a template has no linkage name in g++'s debugging information,
# only "operator()".
SHORT = {
    "leaf": "app::leaf",
    "inlined": "app::inlined",
    "lambda": "app::Holder<long>::run(long)::{lambda(int)#1}::operator()",
    "run": "app::Holder<long>::run",
    "start": "app::inner::start",
    "main": "app_main",
    "closure": "operator()",
}
FULL = {
    "leaf": "app::leaf(int)",
    "inlined": "app::inlined(int)",
    "lambda": "app::Holder<long>::run(long)::{lambda(int)#1}::operator()(int) const",
    "run": "app::Holder<long>::run(long)",
    "start": "app::inner::start(long)",
    "main": "app_main()",
    "closure": "operator()",
}


def marked_lines():
    """The line of each '// frame: NAME' mark in the program's source."""
    marks = {}
    with open(SOURCE) as f:
        for n, line in enumerate(f, 1):
            m = re.search(r"// frame: (\S+)", line)
            if m:
                marks[m.group(1)] = n
    return marks


def entries(text):
    """(name, line) of every numbered entry of the first backtrace."""
    out, lines = [], text.splitlines()
    for i, line in enumerate(lines):
        m = re.match(r"^ {0,3}\d+: (.*)$", line)
        if not m:
            continue
        at = lines[i + 1] if i + 1 < len(lines) else ""
        lm = re.match(r"^\s+at (.*):(\d+):\d+$", at)
        out.append((m.group(1), (lm.group(1), int(lm.group(2))) if lm else None))
    return out


def check(label, prog, args, expected, status, valgrind):
    env = dict(os.environ, VESK_BACKTRACE="1")
    cmd = ([valgrind] if valgrind else []) + [prog] + args
    p = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=120)
    if p.returncode != status:
        failures.append("%s: exit status %d, stderr:\n%s" % (label, p.returncode, p.stderr))
        return
    got = entries(p.stderr)
    if not got or got[0][0] != "vesk_begin_unwind":
        failures.append("%s: does not start at the panic entry:\n%s" % (label, p.stderr))
        return
    # From the first frame of the program's own file on, every entry is one of
    # the program's functions, in the order and at the lines marked.
    own = [i for i, (_n, at) in enumerate(got) if at and at[0].endswith("cxx_frames.cpp")]
    if not own:
        failures.append("%s: none of the program's frames:\n%s" % (label, p.stderr))
        return
    # Before them, the panic entry and the core entry point that the panic
    # macro called, with no helper of the macro between.
    entry = got[:own[0]]
    if len(entry) != 2 or not (entry[1][1] and entry[1][1][0].endswith("core/src/panicking.cpp")):
        failures.append("%s: the frames above the program's are not the panic entry points:\n%s" % (label, p.stderr))
    shown = got[own[0]:]
    want = [(SHORT[key], line) for (key, line) in expected]
    got_shown = [(n, at[1] if at and at[0].endswith("cxx_frames.cpp") else None) for (n, at) in shown]
    if got_shown != want:
        failures.append("%s: frames %s, expected %s:\n%s" % (label, got_shown, want, p.stderr))
    if any("_Z" in n for (n, _at) in got):
        failures.append("%s: a mangled name:\n%s" % (label, p.stderr))
    # The full style: every frame, the program's by their whole signatures.
    p = subprocess.run(cmd, env=dict(env, VESK_BACKTRACE="full"), capture_output=True, text=True, timeout=120)
    names = [re.sub(r"^0x[0-9a-f]+ - ", "", n.strip()) for (n, _at) in entries(p.stderr)]
    for key, _line in expected:
        if FULL[key] not in names:
            failures.append("%s full: no frame %s:\n%s" % (label, FULL[key], p.stderr))


def check_capture(label, prog, valgrind):
    """A captured backtrace's Display (short), alternate Display (full) and
    Debug forms name the C++ function that captured it."""
    cmd = ([valgrind] if valgrind else []) + [prog, "capture", "it"]
    p = subprocess.run(cmd, capture_output=True, text=True, timeout=120)
    parts = re.split(r"^== (short|full|debug)$", p.stdout, flags=re.M)
    forms = dict(zip(parts[1::2], parts[2::2]))
    if p.returncode != 0 or set(forms) != {"short", "full", "debug"}:
        failures.append("%s capture: status %d, output:\n%s%s" % (label, p.returncode, p.stdout, p.stderr))
        return
    want = {"short": ": app::inner::show_capture\n", "full": " - app::inner::show_capture()\n",
            "debug": '{ fn: "app::inner::show_capture", file: "'}
    for form, text in want.items():
        if text not in forms[form]:
            failures.append("%s capture %s: no %r in:\n%s" % (label, form, text, forms[form]))
    if "_Z" in forms["short"] or "_Z" in forms["debug"]:
        failures.append("%s capture: a mangled name:\n%s" % (label, p.stdout))


def main():
    valgrind = sys.argv[1] if os.environ.get("VESK_VALGRIND") == "1" else None
    marks = marked_lines()
    main_frames = [(k, marks[k]) for k in ("leaf", "inlined", "lambda", "run", "start", "main")]
    thread_frames = main_frames[:-1] + [("closure", marks["closure"])]
    for prog in sys.argv[2:]:
        label = os.path.basename(prog)
        # A panic in main ends the program with 101; the thread's is joined.
        check(label + " main", prog, [], main_frames, 101, valgrind)
        check(label + " thread", prog, ["thread"], thread_frames, 0, valgrind)
        check_capture(label, prog, valgrind)
    for f in failures:
        print(f)
    print("%d programs, %d failures" % (len(sys.argv) - 2, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
