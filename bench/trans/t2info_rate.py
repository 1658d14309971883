# TRANSACTION2 QUERY_PATH_INFORMATION round trips per second on one raw session: level 0x107 with
# MaxDataCount 65535 (the reply buffer a client like smbclient asks for) against 72 bytes, and
# level 0x101. The difference shows what filling the large reply buffer costs. Run by hand inside
# the bed of a release tree:
#   build/<tree>/tests/bed/ozkbed run -- /usr/bin/python3 bench/trans/t2info_rate.py [rounds]
import os
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "bed"))
import bed  # noqa: E402

n = int(sys.argv[1]) if len(sys.argv) > 1 else 5000
disk = bed.path("shares", "disk")
with open(os.path.join(disk, "rate.txt"), "wb") as f:
    f.write(b"r" * 1000)

s, a = bed.session("T2IBENCH")
neg = bed.nt_negotiate(s)
resp = bed.ntlmv1(bed.PASSWORD, neg.challenge)
words = struct.pack("<BBHHHHIHHII", 0xFF, 0, 0, 4356, 2, 0, 0, len(resp), len(resp), 0, 0x40)
r = bed.exchange(s, bed.smb(0x73, words, resp + resp + b"tuser\0TESTDOM\0Unix\0bed\0", mid=2))
uid = r.uid
x = bed.exchange(s, bed.smb(0x75, struct.pack("<BBHHH", 0xFF, 0, 0, 0, 1),
                            b"\0\\\\TESTSRV\\DISK\0?????\0", uid=uid, mid=3))
tid = x.tid


def qpath(level, maxdata):
    params = struct.pack("<HI", level, 0) + b"rate.txt\0"
    base = 32 + 1 + 2 * 15 + 2
    pad = (4 - base % 4) % 4
    poff = base + pad
    w = struct.pack("<HHHHBBHIHHHHHBBH", len(params), 0, 2, maxdata, 0, 0, 0, 0, 0, len(params),
                    poff, 0, poff + len(params), 1, 0, 5)
    return bed.smb(0x32, w, b"\0" * pad + params, tid=tid, uid=uid, mid=9, flags2=0x4001)


def rate(msg):
    t0, c0 = time.perf_counter(), time.process_time()
    for _ in range(n):
        s.sendall(msg)
        if bed.recv_message(s) is None:
            raise SystemExit("no reply")
    wall = time.perf_counter() - t0
    return n / wall, (time.process_time() - c0) / n * 1e6


for label, level, maxdata in (("0x107, MaxDataCount 65535", 0x107, 65535),
                              ("0x107, MaxDataCount 100", 0x107, 100),
                              ("0x101, MaxDataCount 65535", 0x101, 65535)):
    per_s, client_us = rate(qpath(level, maxdata))
    print("%-28s %8.0f requests/s (client %.1f us each)" % (label, per_s, client_us))
