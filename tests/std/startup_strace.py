#!/usr/bin/env python3
"""Every system call of a hello-world that starts through the library, linked
both ways, as strace sees it: the start-up and shutdown make the calls they
need and no other, so that a change cannot add one unnoticed. A call that
the list does not name fails the test, and so does a missing one.

    startup_strace.py STATIC-HELLO SHARED-HELLO

Exits 77 (skipped) when strace cannot trace here. The lists hold for musl
1.2.3 (Debian 12) on x86-64; the C library's own calls are named as such."""
import os
import re
import subprocess
import sys
import tempfile

static_exe, shared_exe = sys.argv[1], sys.argv[2]
failures = []

OPTIONAL = "optional"

# The library's part, the same in both programs: (call, a pattern its
# arguments and result must match, what it is for). An entry marked
# OPTIONAL may be absent.
LIBRARY = [
    ("poll", r"^\[\{fd=0, events=0\}, \{fd=1, events=0\}, \{fd=2, events=0\}\], 3, 0\)\s+= 0",
     "descriptors 0, 1 and 2 checked (none closed here, so nothing opened)"),
    ("rt_sigaction", r"^SIGPIPE, \{sa_handler=SIG_IGN,", "SIGPIPE ignored (the default choice)"),
    ("rt_sigprocmask", r"^SIG_UNBLOCK, ",
     "the C library's: sigaction unblocks its internal signals when the process's first handler goes in"),
    ("rt_sigaction", r"^SIGSEGV, \{sa_handler=0x[0-9a-f]+, .*SA_ONSTACK\|SA_SIGINFO.*\{sa_handler=SIG_DFL,",
     "the stack-overflow handler for SIGSEGV, reading the previous action in the same call"),
    ("rt_sigaction", r"^SIGBUS, \{sa_handler=0x[0-9a-f]+, .*SA_ONSTACK\|SA_SIGINFO.*\{sa_handler=SIG_DFL,",
     "the same for SIGBUS"),
    ("mmap", r"^NULL, 12288, PROT_READ\|PROT_WRITE, MAP_PRIVATE\|MAP_ANONYMOUS\|MAP_STACK, -1, 0\)",
     "the main thread's alternate signal stack: a page of guard and 8192 bytes"),
    ("mprotect", r"^0x[0-9a-f]+, 4096, PROT_NONE\)\s+= 0", "its guard page"),
    ("sigaltstack", r"^\{ss_sp=0x[0-9a-f]+, ss_flags=0, ss_size=8192\}, \{ss_sp=NULL, ss_flags=SS_DISABLE",
     "the stack registered, reading the one in place in the same call"),
    ("write", r'^1, "hello, world\\n", 13\)\s+= 13', "the program's line: one write, no allocation before it"),
    ("sigaltstack", r"^\{ss_sp=NULL, ss_flags=SS_DISABLE, ss_size=8192\}, NULL\)\s+= 0",
     "shutdown: the alternate stack disabled (the process is ending: the mapping goes with it)"),
    ("exit_group", r"^0\)", "the C library's exit"),
]
# Nothing between the kernel starting the program and the library's first
# call but the C library's own set-up: the thread pointer into its built-in
# thread area (the library's thread-locals fit there, so it maps no other)
# and the thread-id address. No heap: the main thread's record is static.
STATIC = [
    ("execve", r"", "the kernel starting the program"),
    ("arch_prctl", r"^ARCH_SET_FS, ", "the C library: the thread pointer, into its built-in thread area"),
    ("set_tid_address", r"", "the C library: the thread-id address"),
] + LIBRARY
# The shared program: the C library's loader maps libvesk.so and relocates
# it, then starts the program the same way. No second thread area (that is
# an arch_prctl and a set_tid_address more when the thread-locals do not fit).
SHARED = [
    ("execve", r"", "the kernel starting the program"),
    ("arch_prctl", r"^ARCH_SET_FS, ", "the loader: the thread pointer, into its built-in thread area"),
    ("set_tid_address", r"", "the loader: the thread-id address"),
    # The loader's allocator takes heap for its record of libvesk.so unless
    # the unused ends of the mapped objects (which it takes first) are big
    # enough, which depends on how the program was laid out: optional.
    ("brk", r"^NULL\)", "the loader's allocator: where the heap ends", OPTIONAL),
    ("brk", r"", "... grown for the loader's record of libvesk.so", OPTIONAL),
    ("mmap", r"PROT_NONE, MAP_PRIVATE\|MAP_FIXED\|MAP_ANONYMOUS", "... with a guard page", OPTIONAL),
    ("open", r'libvesk\.so", O_RDONLY\|O_LARGEFILE\|O_CLOEXEC\)\s+= 3', "the loader opens libvesk.so"),
    ("fcntl", r"^3, F_SETFD, FD_CLOEXEC", "... close-on-exec"),
    ("fstat", r"^3, ", "... its size"),
    ("read", r"^3, ", "... its ELF header"),
    ("mmap", r"PROT_READ\|PROT_EXEC, MAP_PRIVATE, 3, 0\)", "... code and read-only data"),
    ("mmap", r"PROT_READ\|PROT_WRITE, MAP_PRIVATE\|MAP_FIXED, 3, ", "... its data"),
    ("mmap", r"PROT_READ\|PROT_WRITE, MAP_PRIVATE\|MAP_FIXED\|MAP_ANONYMOUS, -1, 0\)", "... its .bss"),
    ("close", r"^3\)", "... closed"),
    ("mprotect", r"PROT_READ\)\s+= 0", "the loader: libvesk.so's relocated data read-only"),
    ("mprotect", r"PROT_READ\)\s+= 0", "the loader: the C library's"),
    ("mprotect", r"PROT_READ\)\s+= 0", "the loader: the program's"),
] + LIBRARY


def trace(exe):
    with tempfile.TemporaryDirectory() as d:
        log = os.path.join(d, "log")
        # The loader's search follows the program's run path alone.
        env = {k: v for k, v in os.environ.items() if not k.startswith("LD_")}
        p = subprocess.run(["strace", "-qq", "-f", "-s", "64", "-o", log, exe], capture_output=True, env=env,
                           timeout=60)
        with open(log) as f:
            lines = [re.sub(r"^\d+\s+", "", line.rstrip("\n")) for line in f]
    calls = []
    for line in lines:
        m = re.match(r"^(\w+)\((.*)$", line)
        if m:
            calls.append((m.group(1), m.group(2)))
        elif not line.startswith("+++"):
            failures.append("unexpected strace line: %r" % line)
    return p, calls


def check(name, exe, expected):
    p, calls = trace(exe)
    if p.returncode != 0 or p.stdout != b"hello, world\n":
        failures.append("%s: exit %d, output %r, errors %r" % (name, p.returncode, p.stdout, p.stderr))
    i = j = 0
    while i < len(calls) or j < len(expected):
        got = calls[i] if i < len(calls) else None
        want = expected[j] if j < len(expected) else None
        if want is None:
            failures.append("%s: call %d is not in the list: %s(%s" % (name, i, got[0], got[1]))
            i += 1
            continue
        if got is not None and got[0] == want[0] and re.search(want[1], got[1]):
            i += 1
            j += 1
            continue
        j += 1
        if len(want) > 3 and want[3] == OPTIONAL:
            continue
        if got is None:
            failures.append("%s: call %d missing: %s (%s)" % (name, i, want[0], want[2]))
        else:
            failures.append("%s: call %d: %s(%s, expected %s matching %r (%s)" %
                            (name, i, got[0], got[1], want[0], want[1], want[2]))
            i += 1
    if any(f.startswith(name + ":") for f in failures):
        print("%s made:" % name)
        for c in calls:
            print("  %s(%s" % c)


try:
    probe = subprocess.run(["strace", "-qq", "-e", "trace=none", "true"], capture_output=True, timeout=30)
    if probe.returncode != 0:
        raise OSError(probe.stderr)
except (OSError, subprocess.SubprocessError) as e:
    print("skipped: strace unavailable:", e)
    sys.exit(77)

check("static", static_exe, STATIC)
check("shared", shared_exe, SHARED)
for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
