#!/usr/bin/python3
"""Replicator checksums computed here, independently, against replsum_tool.

Builds fixture trees (odd and even times, mixed case, names of 0 to 9 bytes, bytes above 0x7f,
excluded names, read-only files, nested directories), computes each directory's checksum and
count with the arithmetic written out below and compares it with what replsum_tool prints for
FILE and TREE extents, in two time zones and with zone offsets that differ.
"""
import os
import stat
import subprocess
import sys
import tempfile
import time

M = 0xFFFFFFFF


def rotl(x, n):
    n %= 32
    return ((x << n) | (x >> (32 - n))) & M if n else x


def rotr(x, n):
    n %= 32
    return ((x >> n) | (x << (32 - n))) & M if n else x


def s8(b):
    return b - 256 if b >= 128 else b


def dos_words(t):
    if t & 1:
        t += 1
    tm = time.localtime(t)
    if tm.tm_year < 1980:
        return 1 * 32 + 1, 0  # 1 January 1980, 00:00:00
    d = (tm.tm_year - 1980) * 512 + tm.tm_mon * 32 + tm.tm_mday
    tw = tm.tm_hour * 2048 + tm.tm_min * 32 + tm.tm_sec // 2
    return d, tw


def upper(name):
    return bytes(b - 32 if 0x61 <= b <= 0x7A else b for b in name)


def entry_sum(attrs, size, mtime, name, z, zs):
    d, tw = dos_words(mtime - z + zs)
    c = rotl(((d << 16) + tw) & M, (d + tw) % 31)
    c ^= rotr(size & M, 23)
    a = (((attrs & 0xFFFF) << 16) + 4) & M
    c ^= rotl(a, 13)
    name = upper(name)
    n = len(name)
    s = sum(s8(name[i]) * ((n - i) % 8) for i in range(n))
    s16 = s % 65536
    h = s16 % 13 + s16 % 17
    w = a
    for g in range(n // 4):
        b = name[4 * g:4 * g + 4]
        v = (((s8(b[0]) * 256 + s8(b[1])) * 256 + s8(b[2])) * 256 + s8(b[3])) & M
        c ^= rotl(v, h)
        w = v
    if n % 4:
        w = 0
        for b in name[n - n % 4:]:
            w = (w * 256 + s8(b)) & M
    return c ^ rotr(w, h)


def counted(name):
    return b".RP$" not in name and b".rp$" not in name and name.lower() != b"repl.ini"


def directory(path, z, zs, depth, tree):
    """(sum, count, too_deep) of one directory at depth (the top is 1)."""
    if depth >= 33:
        return 0, 0, True
    total, count, deep = 0, 0, False
    subs = []
    for name in os.listdir(path):
        st = os.lstat(os.path.join(path, name))
        isdir = stat.S_ISDIR(st.st_mode)
        if not isdir and not counted(name):
            continue
        attrs = 0x10 if isdir else 0x20
        if not st.st_mode & 0o200:
            attrs |= 0x01
        total ^= entry_sum(attrs, 0 if isdir else st.st_size, int(st.st_mtime), name, z, zs)
        count += 1
        if isdir:
            subs.append(name)
    if tree:
        for name in subs:
            s, n, dp = directory(os.path.join(path, name), z, zs, depth + 1, True)
            total ^= s
            count += n
            deep = deep or dp
    return total, count, deep


def expected(path, extent, z, zs):
    s, n, deep = directory(path, z, zs, 1, extent == "TREE")
    return "%08x %d" % (s, -1 if deep else n)


def make(root, entries):
    """entries: (relative path as bytes, size or None for a directory, mtime, read-only)."""
    for rel, size, mtime, ro in entries:
        p = os.path.join(root, rel)
        if size is None:
            os.makedirs(p, exist_ok=True)
        else:
            os.makedirs(os.path.dirname(p), exist_ok=True)
            with open(p, "wb") as f:
                f.write(b"x" * size)
            if ro:
                os.chmod(p, 0o444)
        os.utime(p, (mtime, mtime))
    # Directory times last, children before parents.
    for rel, size, mtime, ro in sorted(entries, key=lambda e: -e[0].count(b"/")):
        if size is None:
            os.utime(os.path.join(root, rel), (mtime, mtime))


FIXTURE = [
    (b"sub", None, 1000000001, False),
    (b"sub/deeper", None, 1234567890, False),
    (b"a", 1, 1500000001, False),                       # 1 byte, odd time
    (b"Ab", 2, 1500000002, False),
    (b"abc", 0, 1600000003, True),                      # read-only
    (b"ABCD", 4096, 1600000004, False),                 # one group, r = 0
    (b"MiXeD", 77, 1700000005, False),
    (b"sixsix", 123456, 1700000006, False),
    (b"seven77", 5, 1999999999, False),
    (b"EIGHT888", 8, 2000000000, False),                # two groups, r = 0
    (b"nine99999", 9, 315532799, False),                # before 1980 in UTC
    (b"caf\xe9\xff\x80", 3, 946684801, False),          # bytes above 0x7f
    (b"\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9", 11, 1100000000, False),
    (b"x.rp$", 1, 1100000000, False),                   # not counted
    (b"Y.RP$", 1, 1100000000, False),                   # not counted
    (b"z.Rp$", 1, 1100000001, False),                   # counted
    (b"REPL.INI", 1, 1100000000, False),                # not counted
    (b"repl.ini2", 1, 1100000000, False),               # counted
    (b"sub/f.txt", 10, 1300000001, False),
    (b"sub/deeper/G", 65535, 1300000002, False),
    (b"sub/deeper/big", 1 << 20, 1400000000, False),
    (b"sub.rp$", None, 1300000000, False),              # a directory is always counted
]


def main():
    tool = sys.argv[1]
    failures = checks = 0
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "tree").encode()
        os.mkdir(root)
        make(root, FIXTURE)
        deep = os.path.join(tmp, "deep").encode()
        p = deep
        for i in range(32):  # 33 levels with the top
            p = os.path.join(p, b"d%d" % i)
        os.makedirs(p)
        shallow = os.path.join(tmp, "shallow").encode()
        os.makedirs(os.path.join(shallow, *[b"s%d" % i for i in range(31)]))  # 32 levels
        cases = []
        for tz in ("UTC", "EST5EDT", "NZST-12NZDT"):
            for z, zs in ((0, 0), (18000, 0), (-43200, 3600), (3601, -7199)):
                for extent in ("FILE", "TREE"):
                    for d in (root, os.path.join(root, b"sub"), deep, shallow):
                        cases.append((tz, z, zs, extent, d))
        for tz, z, zs, extent, d in cases:
            os.environ["TZ"] = tz
            time.tzset()
            want = expected(d, extent, z, zs)
            env = dict(os.environ, TZ=tz)
            got = subprocess.run([tool, d, extent, str(z), str(zs)], env=env, check=True,
                                 capture_output=True, text=True).stdout.strip()
            checks += 1
            if got != want:
                failures += 1
                print("MISMATCH tz=%s z=%d zs=%d %s %r: tool %s, oracle %s" %
                      (tz, z, zs, extent, d, got, want))
        # The deep tree is marked, the shallow (32 levels) is not.
        os.environ["TZ"] = "UTC"
        time.tzset()
        for d, deep_expected in ((deep, True), (shallow, False)):
            checks += 1
            if expected(d, "TREE", 0, 0).endswith(" -1") != deep_expected:
                failures += 1
                print("depth row wrong for %r" % d)
    print("%d passed, %d failed" % (checks - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
