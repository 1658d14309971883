#!/usr/bin/python3
"""shmdump -a over a memory image of a large server: 1,000 clients, 32,767 open-file records
(a quarter of them open files with an open each and a lock, the rest free) and 1,000 server
process slots with their tasks. Prints the best of five runs of shmdump -a and, as the
baseline of the same run, of shmdump -g over the same image (reading and laying out the image
alone).

    bench/shmdump/run.py BUILD_DIR [SCNTS_H]
"""
import os
import re
import struct
import subprocess
import sys
import tempfile
import time

build = sys.argv[1]
here = os.path.dirname(os.path.abspath(__file__))
header = sys.argv[2] if len(sys.argv) > 2 else os.path.join(
    here, "..", "..", "lib", "core", "include", "core", "scnts.h")
with open(header) as f:
    text = f.read()
SC = {m.group(1): int(m.group(2)) for m in re.finditer(r"X\((SC_\w+), (\d+), \d+, \w+\)", text)}
SCNTS_SIZE = int(re.search(r"#define SCNTS_SIZE (\d+)", text).group(1))

PROCS, INFOS, NAMES, BUCKETS, USTRUCTS = 1000, 1000, 1001, 4096, 32767
sizes = dict(proc=452, acnts=24, ci=200, cn=24, hb=40, us=64, ss=104, cs=212)
layout = [("proc", PROCS), ("acnts", 1), ("ci", INFOS), ("cn", NAMES), ("hb", BUCKETS),
          ("us", USTRUCTS), ("ss", 1), ("cs", 1)]
off = {}
at = SCNTS_SIZE
for name, n in layout:
    off[name] = at
    at += sizes[name] * n + (4 if name == "hb" else 0)
img = bytearray(at)


def put(o, fmt, *v):
    struct.pack_into(fmt, img, o, *v)


for k, v in (("SC_NUMPROCSLOTS", PROCS), ("SC_NUMCISTRUCTS", INFOS),
             ("SC_NUMCLIENTNAMES", NAMES), ("SC_NUMHASHTABLES", BUCKETS),
             ("SC_NUMUSTRUCTS", USTRUCTS), ("SC_NUMSERVERSESSION", 1),
             ("SC_NUMCLIENTSESSION", 1), ("SC_LOCKNAPMS", 10), ("SC_TOTALVCS", 1000),
             ("SC_CTIME", int(time.time()))):
    put(SC[k], "<I", v)
for k in ("SC_CLIENTINFO_LOCK", "SC_USTRUCT_LOCK", "SC_SERVERSESSION_LOCK",
          "SC_CLIENTSESSION_LOCK"):
    img[SC[k] + 2] = ord("L")
for i in range(PROCS):
    p = off["proc"] + 452 * i
    put(p, "<II", 100000 + i, 5)
    img[p + 8] = 2 * 8
    for t in range(8):
        put(p + 12 + 8 * t, "<4sBBBB", b"smbq", 0x13, 0, 0x11, 0)
for i in range(INFOS):
    put(off["ci"] + 200 * i, "<16s", b"CLIENT%04d" % i)
    put(off["ci"] + 200 * i + 20, "<I", 100000 + i)
    put(off["cn"] + 24 * i, "<16sBBxxI", b"CLIENT%04d" % i, 0, 1, 100000 + i)
heads = [-1] * BUCKETS
files = USTRUCTS // 4 // 4  # each open file takes a file, a stream, an open and a lock
for k in range(files):
    f, s, o, lk = 4 * k, 4 * k + 1, 4 * k + 2, 4 * k + 3
    ino = 1000 + k
    b = ino % BUCKETS
    base = off["us"]
    put(base + 64 * f, "<iiI4xQQii", s, 0, f, 0x801, ino, s, -1)
    put(base + 64 * s, "<iiI4xQQiIiiii", heads[b], 1, s, 0x801, ino, 0, 1, o, lk, f, -1)
    put(base + 64 * o, "<iiIIQQHHIiI", -1, 2, o, 100000 + k % PROCS, 0x801, ino, 1, 7, 9, s,
        0x42)
    put(base + 64 * lk, "<iiIIQQHHIi", -1, 3, lk, 100000 + k % PROCS, 10, 20, 1, 7, 9, 0)
    heads[b] = f
for b in range(BUCKETS):
    put(off["hb"] + 40 * b, "<i", heads[b])
    img[off["hb"] + 40 * b + 8 + 2] = ord("L")
first_free = 4 * files
for i in range(first_free, USTRUCTS):
    put(off["us"] + 64 * i, "<ii", i + 1 if i + 1 < USTRUCTS else -1, -1)
put(SC["SC_USTRUCT_HEAD"], "<i", first_free)
put(SC["SC_USTRUCT_TAIL"], "<i", USTRUCTS - 1)

fd, path = tempfile.mkstemp(prefix="shmdump-bench.")
os.write(fd, img)
os.close(fd)
prog = os.path.join(build, "tools", "shmdump", "shmdump")


def best(args):
    times = []
    for _ in range(5):
        t0 = time.perf_counter()
        subprocess.run([prog, "-i", path] + args, stdout=subprocess.DEVNULL, check=True)
        times.append(time.perf_counter() - t0)
    return min(times)


try:
    base = best(["-g"])
    full = best(["-a"])
    print("image %d bytes; shmdump -g %.3f s (baseline), shmdump -a %.3f s (%.1fx the baseline)"
          % (len(img), base, full, full / base))
finally:
    os.unlink(path)
