#!/usr/bin/env python3
"""Differential test of the address classification queries: vesk-probe's
ipclass against a model written here from the IANA IPv4 and IPv6
special-purpose address registries, as CIDR blocks checked with Python's
ipaddress networks (the library tests bits by hand; the model tests
membership of networks). Where Python's own predicates mean the same thing
(loopback, multicast, link-local, unspecified, the IPv4-mapped conversion)
they are checked too.

Addresses are drawn around every block of the tables: the first and last
address of the block, the ones just outside it, and random ones inside,
plus random addresses of the whole space.

Usage: net_class_diff.py PROBE [COUNT] [SEED]
"""
import ipaddress as ipa
import random
import subprocess
import sys
import os
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
from vesk_scale import scaled  # noqa: E402

N4 = ipa.ip_network
V4 = {
    "private": ["10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16"],
    "loopback": ["127.0.0.0/8"],
    "link_local": ["169.254.0.0/16"],
    "shared": ["100.64.0.0/10"],
    "benchmarking": ["198.18.0.0/15"],
    "multicast": ["224.0.0.0/4"],
    "documentation": ["192.0.2.0/24", "198.51.100.0/24", "203.0.113.0/24"],
    "reserved_block": ["240.0.0.0/4"],
}
# Blocks whose addresses are not globally reachable, with the registry's
# exceptions inside them.
V4_NOT_GLOBAL = ["0.0.0.0/8", "10.0.0.0/8", "100.64.0.0/10", "127.0.0.0/8", "169.254.0.0/16",
                 "172.16.0.0/12", "192.0.0.0/24", "192.0.2.0/24", "192.168.0.0/16", "198.18.0.0/15",
                 "198.51.100.0/24", "203.0.113.0/24", "240.0.0.0/4", "255.255.255.255/32"]
V4_GLOBAL_EXCEPTIONS = ["192.0.0.9/32", "192.0.0.10/32"]
V4_EXTRA = ["192.0.0.0/29", "192.0.0.170/31", "192.31.196.0/24", "192.52.193.0/24", "192.88.99.0/24",
            "192.175.48.0/24", "255.255.255.255/32", "0.0.0.0/32"]

V6 = {
    "unique_local": ["fc00::/7"],
    "unicast_link_local": ["fe80::/10"],
    "multicast": ["ff00::/8"],
    "documentation": ["2001:db8::/32", "3fff::/20"],
    "benchmarking": ["2001:2::/48"],
}
V6_NOT_GLOBAL = ["::/128", "::1/128", "::ffff:0:0/96", "64:ff9b:1::/48", "100::/64", "100:0:0:1::/64",
                 "2001::/23", "2001:db8::/32", "3fff::/20", "5f00::/16", "fc00::/7", "fe80::/10"]
V6_GLOBAL_EXCEPTIONS = ["2001:1::1/128", "2001:1::2/128", "2001:1::3/128", "2001:3::/32", "2001:4:112::/48",
                        "2001:20::/28", "2001:30::/28"]
V6_EXTRA = ["64:ff9b::/96", "2001:10::/28", "2002::/16", "2620:4f:8000::/48", "::/96", "ff02::/16",
            "ff05::/16", "ff0e::/16", "ff0f::/16"]
SCOPES = {1: "InterfaceLocal", 2: "LinkLocal", 3: "RealmLocal", 4: "AdminLocal", 5: "SiteLocal",
          8: "OrganizationLocal", 14: "Global"}


def within(a, blocks):
    return any(a in N4(b) for b in blocks)


def model_v4(a):
    n = set()
    if int(a) == 0:
        n.add("is_unspecified")
    for name, blocks in V4.items():
        if within(a, blocks) and name != "reserved_block":
            n.add("is_" + name)
    if int(a) == 0xFFFFFFFF:
        n.add("is_broadcast")
    elif within(a, V4["reserved_block"]):
        n.add("is_reserved")
    if not within(a, V4_NOT_GLOBAL) or within(a, V4_GLOBAL_EXCEPTIONS):
        n.add("is_global")
    return n


def model_v6(a):
    n = set()
    if int(a) == 0:
        n.add("is_unspecified")
    if int(a) == 1:
        n.add("is_loopback")
    for name, blocks in V6.items():
        if within(a, blocks):
            n.add("is_" + name)
    if "is_multicast" not in n:
        n.add("is_unicast")
        if not (n & {"is_loopback", "is_unicast_link_local", "is_unique_local", "is_unspecified",
                     "is_documentation", "is_benchmarking"}):
            n.add("is_unicast_global")
        if not within(a, V6_NOT_GLOBAL) or within(a, V6_GLOBAL_EXCEPTIONS):
            n.add("is_global")
    elif (int(a) >> 112) & 0xF == 14:
        n.add("is_global")
    return n


def tail_v6(a):
    out = []
    b = a.packed
    if "is_multicast" in model_v6(a) and (b[1] & 0xF) in SCOPES:
        out.append("multicast_scope=" + SCOPES[b[1] & 0xF])
    if b[:10] == bytes(10) and b[10:12] in (b"\0\0", b"\xff\xff"):
        out.append("to_ipv4=" + str(ipa.IPv4Address(b[12:])).encode().hex())
    if a.ipv4_mapped is not None:
        out.append("to_ipv4_mapped=" + str(a.ipv4_mapped).encode().hex())
    return out


def expected(kind, a):
    # The mapped form prints as ::ffff: and the dotted IPv4 address.
    mapped = ["to_ipv6_mapped=" + ("::ffff:" + str(a)).encode().hex()] if a.version == 4 else []
    if kind == "ipv4":
        names, tail = model_v4(a), mapped
    elif kind == "ipv6":
        names, tail = model_v6(a), tail_v6(a)
    else:
        full = model_v4(a) if a.version == 4 else model_v6(a)
        names = full & {"is_unspecified", "is_loopback", "is_multicast", "is_documentation",
                        "is_benchmarking", "is_global"}
        tail = mapped if a.version == 4 else tail_v6(a)
    return sorted(names) + tail


def python_agrees(a, names):
    """The predicates whose meaning Python's ipaddress shares."""
    problems = []
    checks = [("is_loopback", a.is_loopback), ("is_multicast", a.is_multicast),
              ("is_unspecified", a.is_unspecified)]
    checks.append(("is_link_local" if a.version == 4 else "is_unicast_link_local", a.is_link_local))
    for name, value in checks:
        if (name in names) != value:
            problems.append(name)
    return problems


def around(block, rng):
    net = N4(block)
    lo, hi = int(net.network_address), int(net.broadcast_address)
    top = (1 << net.max_prefixlen) - 1
    vals = [lo, hi, max(lo - 1, 0), min(hi + 1, top), rng.randint(lo, hi)]
    cls = ipa.IPv4Address if net.version == 4 else ipa.IPv6Address
    return [cls(v) for v in vals]


def main():
    probe = sys.argv[1]
    count = scaled(int(sys.argv[2]) if len(sys.argv) > 2 else 2000)
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 15
    rng = random.Random(seed)
    addrs = []
    blocks4 = sum(V4.values(), []) + V4_NOT_GLOBAL + V4_GLOBAL_EXCEPTIONS + V4_EXTRA
    blocks6 = sum(V6.values(), []) + V6_NOT_GLOBAL + V6_GLOBAL_EXCEPTIONS + V6_EXTRA
    for b in blocks4 + blocks6:
        addrs += around(b, rng)
    for _ in range(count):
        addrs.append(ipa.IPv4Address(rng.getrandbits(32)))
        addrs.append(ipa.IPv6Address(rng.getrandbits(128)))
        # Mostly-zero, mapped and multicast shapes, where the special blocks are.
        addrs.append(ipa.IPv6Address(rng.getrandbits(16) << rng.choice([0, 16, 32, 96, 112])))
        addrs.append(ipa.IPv6Address((0xFFFF << 32) | rng.getrandbits(32)))
        addrs.append(ipa.IPv6Address((0xFF << 120) | (rng.getrandbits(8) << 112) | rng.getrandbits(16)))
    reqs, wants = [], []
    for a in addrs:
        text = str(a)
        kinds = ["ipv4" if a.version == 4 else "ipv6", "ip"]
        for k in kinds:
            reqs.append("ipclass %s %s" % (k, text.encode().hex()))
            wants.append((k, a))
    out = subprocess.run([probe], input="\n".join(reqs) + "\n", capture_output=True, text=True, check=True)
    lines = out.stdout.splitlines()
    if len(lines) != len(reqs):
        print("probe answered %d lines for %d requests" % (len(lines), len(reqs)))
        return 1
    bad = 0
    for (k, a), line in zip(wants, lines):
        got = line.split()
        want = ["ok"] + expected(k, a)
        problems = [] if got == want else ["model"]
        if k != "ip":
            problems += python_agrees(a, set(got))
        if problems:
            bad += 1
            if bad <= 20:
                print("%s %s: got %s, want %s (%s)" % (k, a, " ".join(got), " ".join(want), ",".join(problems)))
    print("%d requests, %d mismatches" % (len(reqs), bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
