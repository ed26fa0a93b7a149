#!/usr/bin/env python3
"""The system calls the streams make, seen by strace: the read-to-end probe,
one write per completed batch of lines, one read per buffer of standard
input, and an EINTR injected into a standard-input read losing no byte.

Runs the helper_* cases of the stdio test binary with VESK_STDIO_HELPER set.
Exits 77 (skipped) when strace cannot trace here."""
import os
import re
import subprocess
import sys
import tempfile

exe = sys.argv[1]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def run(case, stdin=b"", inject=None, extra_env=None, trace="read,write,open,openat"):
    with tempfile.TemporaryDirectory() as d:
        log = os.path.join(d, "log")
        cmd = ["strace", "-qq", "-f", "-s", "64", "-e", "trace=" + trace, "-o", log]
        if inject:
            cmd += ["-e", inject]
        cmd += [exe, "--run", case]
        env = dict(os.environ, VESK_STDIO_HELPER="1", **(extra_env or {}))
        p = subprocess.run(cmd, input=stdin, capture_output=True, env=env, timeout=60)
        with open(log) as f:
            calls = [re.sub(r"^\d+\s+", "", line.rstrip("\n")) for line in f]
        return p, calls


def on_fd(calls, name, fd):
    return [c for c in calls if c.startswith("%s(%d," % (name, fd))]


def result(call):
    return call.rsplit("= ", 1)[1].split(" ")[0]


# strace must work in this environment (ptrace may be refused).
try:
    probe = subprocess.run(["strace", "-qq", "-e", "trace=none", "true"], capture_output=True, timeout=30)
    if probe.returncode != 0:
        raise OSError(probe.stderr)
except (OSError, subprocess.SubprocessError) as e:
    print("skipped: strace unavailable:", e)
    sys.exit(77)

# A 100-byte file read to the end into capacity 100: one read of 100, then
# the 32-byte probe that finds the end; the capacity stays.
with tempfile.NamedTemporaryFile(delete=False) as f:
    f.write(bytes(range(100)))
    path = f.name
try:
    p, calls = run("helper_probe", extra_env={"VESK_HELPER_FILE": path})
    check(p.returncode == 0, "helper_probe ran: %r" % p.stderr)
    check(p.stderr.decode().strip().endswith("100 100"), "read 100 bytes, capacity 100: %r" % p.stderr)
    opened = [c for c in calls if path in c and c.startswith(("open(", "openat("))]
    fd = int(result(opened[0])) if opened else -1
    after = calls[calls.index(opened[0]):] if opened else []
    reads = on_fd(after, "read", fd)
    sizes = [(re.search(r", (\d+)\)\s+=", c).group(1), result(c)) for c in reads]
    check(sizes == [("100", "100"), ("32", "0")], "reads of the file: %r" % sizes)
finally:
    os.unlink(path)

# Standard input: one read per 8192 bytes; standard output: one write per
# completed line, the unterminated tail written by the shutdown.
lines = [("line %d " % i) * 3 for i in range(1000)]
text = "\n".join(lines) + "\n"
p, calls = run("helper_lines", stdin=text.encode())
check(p.returncode == 0, "helper_lines ran: %r" % p.stderr)
check(p.stdout.decode() == text + "1000 lines", "echoed text")
reads = on_fd(calls, "read", 0)
want_reads = len(text) // 8192 + 2  # full buffers, the last part, the end
check(len(reads) == want_reads, "stdin reads: %d, want %d" % (len(reads), want_reads))
check(all(re.search(r", 8192\)\s+=", c) for c in reads), "every stdin read asks for 8192 bytes")
writes = on_fd(calls, "write", 1)
check(len(writes) == 1001, "stdout writes: %d, want 1001" % len(writes))

# Batches: "x" + "y\nz" is one write of "xy\n"; "a\nb\nc" written with the
# old "z" is one write of "za\nb\n"; "c" + "\n" one more.
p, calls = run("helper_batches")
writes = [re.search(r'write\(1, "(.*)", \d+\)', c).group(1) for c in on_fd(calls, "write", 1)]
check(writes == ["xy\\n", "za\\nb\\n", "c\\n"], "batched writes: %r" % writes)

# EINTR injected into the first read of standard input: no byte is lost.
data = "".join("%d:%s\n" % (i, "z" * (i % 50)) for i in range(3000)).encode()
expect_sum = 0
for line in data.split(b"\n")[:-1]:
    for c in line + b"\n":
        expect_sum = (expect_sum * 31 + c) % (1 << 64)
expected = "%d %d %d" % (len(data), 3000, expect_sum)
p, calls = run("helper_count", stdin=data, trace="read")
check(p.stderr.decode().strip().endswith(expected), "count without injection: %r" % p.stderr)
all_reads = [c for c in calls if c.startswith("read(")]
first_stdin = next(i for i, c in enumerate(all_reads) if c.startswith("read(0,")) + 1
for when in (first_stdin, first_stdin + 2):
    p, calls = run("helper_count", stdin=data, trace="read", inject="inject=read:error=EINTR:when=%d" % when)
    check(p.returncode == 0, "helper_count with EINTR at read %d ran: %r" % (when, p.stderr))
    check(any("EINTR" in c for c in calls if c.startswith("read(0,")), "EINTR injected at read %d" % when)
    check(p.stderr.decode().strip().endswith(expected), "no byte lost with EINTR at read %d: %r" % (when, p.stderr))

# Printing allocates nothing per message: the heap use of 10 and of 2000
# formatted lines is the same (valgrind's count of allocations).
def allocations(count):
    env = dict(os.environ, VESK_STDIO_HELPER="1", VESK_HELPER_COUNT=str(count))
    p = subprocess.run(["valgrind", "--soname-synonyms=somalloc=NONE", exe, "--run", "helper_prints"],
                       capture_output=True, env=env, timeout=120)
    m = re.search(rb"total heap usage: ([\d,]+) allocs", p.stderr)
    return int(m.group(1).replace(b",", b"")) if m else None


try:
    few, many = allocations(10), allocations(2000)
    check(few is not None and few == many, "allocations for 10 and 2000 prints: %r, %r" % (few, many))
except FileNotFoundError:
    print("valgrind not found: allocation count not checked")

if failures:
    sys.exit(1)
print("ok")
