# B3: round trips per second of TREE_DISCONNECT with an unknown TID (the worker answers without a
# handler) over 1, 8 and 64 logged-on connections, with MinVCPerProc 32 (connections share
# processes) and 1 (a process each). Each connection is driven by a client process of its own.
# Run by hand inside the bed of a release tree:
#   build/<tree>/tests/bed/ozkbed run -- /usr/bin/python3 bench/smb/tdis_rate.py [seconds]
import multiprocessing
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "bed"))
import bed  # noqa: E402

secs = float(sys.argv[1]) if len(sys.argv) > 1 else 3.0


def client(args):
    i, start = args
    s, r = bed.logged_on("B3CLI%02d" % i)
    msg = bed.smb(0x71, tid=0x7777, uid=r.uid, mid=9)
    while time.time() < start:
        pass
    n, end = 0, start + secs
    while time.time() < end:
        s.sendall(msg)
        bed.recv_message(s)
        n += 1
    s.close()
    return n


def run(conns, label):
    start = time.time() + 1.0 + conns * 0.05
    with multiprocessing.Pool(conns) as p:
        total = sum(p.map(client, [(i, start) for i in range(conns)]))
    print("%-14s connections %2d  %8.0f round trips/s" % (label, conns, total / secs))


for vc in (32, 1):
    bed.restart(reg={(bed.PROC_PARAMS, "MinVCPerProc"): vc, (bed.PROC_PARAMS, "MaxVCPerProc"): vc})
    for conns in (1, 8, 64):
        run(conns, "MinVCPerProc %d" % vc)
