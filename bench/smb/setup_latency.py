# B1: connection set-up time, from the TCP connect to the logoff and close (session request,
# NT LM 0.12 negotiate, NTLMv1 session setup, LOGOFF_ANDX), p50 and p99 over many connections:
# warm (a spare server process waits) against cold (KeepSpareServer 0 and MinVCPerProc 1: every
# connection starts a process). Run by hand inside the bed of a release tree:
#   build/<tree>/tests/bed/ozkbed run -- /usr/bin/python3 bench/smb/setup_latency.py [connections]
import os
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "bed"))
import bed  # noqa: E402

n = int(sys.argv[1]) if len(sys.argv) > 1 else 1000


def one(i):
    t0 = time.perf_counter()
    s, a = bed.session("B1CLI%04d" % (i % 10000))
    r = bed.nt_negotiate(s)
    x = bed.session_setup(s, "tuser", bed.PASSWORD, r.challenge)
    bed.exchange(s, bed.smb(0x74, struct.pack("<BBH", 0xFF, 0, 0), uid=x.uid, mid=3))
    s.close()
    return time.perf_counter() - t0


def run(label):
    times = sorted(one(i) for i in range(n))
    p50, p99 = times[len(times) // 2], times[min(len(times) - 1, len(times) * 99 // 100)]
    print("%-5s connections %d  p50 %.2f ms  p99 %.2f ms" % (label, n, 1e3 * p50, 1e3 * p99))


run("warm")
bed.restart(reg={(bed.PROC_PARAMS, "KeepSpareServer"): 0, (bed.PROC_PARAMS, "MinVCPerProc"): 1,
                 (bed.PROC_PARAMS, "MaxVCPerProc"): 1})
run("cold")
