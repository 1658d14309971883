# NT CREATE ANDX + CLOSE against OPEN_ANDX + CLOSE of the same file, round trips per second on one
# impacket session. Run by hand inside the bed of a release tree:
#   build/<tree>/tests/bed/ozkbed run -- /usr/bin/python3 bench/trans/ntc_rate.py [rounds]
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "bed"))
import bed  # noqa: E402

n = int(sys.argv[1]) if len(sys.argv) > 1 else 5000
c = bed.impacket_conn("NTCBENCH")
c.login("tuser", bed.PASSWORD, "TESTDOM")
tid = c.connectTree("disk")
c.closeFile(tid, c.createFile(tid, "rate.txt"))
s = c.getSMBServer()


def ntcreate():
    c.closeFile(tid, c.openFile(tid, "rate.txt", desiredAccess=0x120089, shareMode=7))


def openx():
    fid = s.open_andx(tid, "rate.txt", 1, 0x40)[0]
    c.closeFile(tid, fid)


def rate(fn):
    t0, c0 = time.perf_counter(), time.process_time()
    for _ in range(n):
        fn()
    wall, cpu = time.perf_counter() - t0, time.process_time() - c0
    # The client's own CPU time is impacket's packet building: what remains is the server's
    # answer time plus the transport.
    served.setdefault(fn.__name__, []).append(1e6 * (wall - cpu) / n)
    return n / wall


served = {}


rates = {"ntcreate": [], "openx": []}
for _ in range(3):
    rates["ntcreate"].append(rate(ntcreate))
    rates["openx"].append(rate(openx))
for k, v in rates.items():
    print("%-9s %s pairs/s (best %.0f)" % (k, " ".join("%.0f" % x for x in v), max(v)))
for k, v in served.items():
    print("%-9s %s us per pair outside the client (best %.0f)" % (k, " ".join("%.0f" % x for x in v),
                                                              min(v)))
print("NT CREATE / OPEN_ANDX: %.3f (pairs/s), %.3f (time outside the client)" %
      (max(rates["ntcreate"]) / max(rates["openx"]), min(served["openx"]) / min(served["ntcreate"])))
c.close()
