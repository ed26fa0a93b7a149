"""How much work a randomised or differential test does on this machine.

Each test states its nominal size (cases, rounds, corpus entries) and asks
scaled(n) for the number to run. The factor is VESK_TEST_SCALE when set (a
positive number: 4 for a long soak, 0.1 for a quick look); unset, it is
min(1, CPUs / 4), the CPUs being those this process may run on (what nproc
counts, following taskset). A machine with fewer than four CPUs thus runs
proportionally fewer cases, and the suite's wall time there stays near that
of a four-CPU machine; larger machines run the nominal sizes.

sample(items, n) takes scaled(n) of a large corpus (symbols of a system
library, lines of a data file) in their own order, the same ones on every
run with the same factor.

The C++ cases use vesk_test::scaled (tests/harness/harness.hpp), which
follows the same rule."""
import os
import random

NOMINAL_CPUS = 4


def factor():
    env = os.environ.get("VESK_TEST_SCALE")
    if env:
        try:
            f = float(env)
        except ValueError:
            raise SystemExit("VESK_TEST_SCALE must be a positive number, not %r" % env)
        if not f > 0:
            raise SystemExit("VESK_TEST_SCALE must be a positive number, not %r" % env)
        return f
    try:
        cpus = len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        cpus = os.cpu_count() or 1
    return min(1.0, cpus / NOMINAL_CPUS)


def scaled(n, least=1):
    """n times the factor, at least `least` (and never more than n needs:
    a count below `least` stays as it is)."""
    return max(min(least, n), int(round(n * factor())))


def sample(items, n, seed=0x5CA1E):
    """At most scaled(n) of items, in their order, chosen by a fixed seed."""
    items = list(items)
    k = scaled(n)
    if k >= len(items):
        return items
    keep = sorted(random.Random(seed).sample(range(len(items)), k))
    return [items[i] for i in keep]
