# Remote administration of sessions and services against ECHO round trips, each on a raw
# session of its own: NetSessionGetInfo level 0 of the caller's own client (answered by its own
# process) and of a client another server process serves (relayed through ozk.ctrl with
# _mcp_TRANSONE), and NetServiceEnum level 2 while the service table stays as it is (answered
# from the process's cache: the _mcp_GETSVC counter must not move). Server processes take one
# virtual circuit each. Run by hand inside the bed of a release tree:
#   build/<tree>/tests/bed/ozkbed run -- /usr/bin/python3 bench/trans/rapadmin_rate.py [rounds]
import os
import sys
import time
from struct import pack

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "bed"))
import bed  # noqa: E402

n = int(sys.argv[1]) if len(sys.argv) > 1 else 5000
NAME = b"\\PIPE\\LANMAN\0"
GETSVC = 25


def trans_msg(uid, params, maxparam=16, maxdata=0x1000):
    off = 32 + 1 + 28 + 2 + len(NAME)
    words = pack("<HHHHBBHIHHHHHBB", len(params), 0, maxparam, maxdata, 0, 0, 0, 0, 0,
                 len(params), off, 0, off + len(params), 0, 0)
    return bed.smb(0x25, words, NAME + params, uid=uid, mid=7)


def session_info(client):
    return pack("<H", 7) + b"zWrLh\0z\0" + b"\\\\" + client + b"\0" + pack("<HH", 0, 0x1000)


SERVICE_ENUM = pack("<H", 39) + b"WrLeh\0B16WDWB64\0" + pack("<HH", 2, 0x1000)


def echo_msg(uid):
    return bed.smb(0x2B, pack("<H", 1), b"ping" * 4, uid=uid, mid=7)


def rap_ok(r):
    return r is not None and r.cmd == 0x25 and r.status == 0 and len(r.words) >= 20


def rate(s, msg, check):
    r = bed.exchange(s, msg)
    if not check(r):
        print("unexpected answer:", r and (hex(r.status), r.words.hex()))
        sys.exit(1)
    t0 = time.perf_counter()
    for _ in range(n):
        s.sendall(msg)
        bed.recv_message(s)
    return n / (time.perf_counter() - t0)


bed.restart(reg={(bed.PROC_PARAMS, "MinVCPerProc"): 1, (bed.PROC_PARAMS, "MaxVCPerProc"): 1})
admin, asetup = bed.logged_on("RAPADMA1", user="Administrator", password=bed.ADMIN_PASSWORD)
other, _ = bed.logged_on("RAPADMB1")
if not bed.wait_for(lambda: bed.serving_pid("RAPADMB1") not in (0, bed.serving_pid("RAPADMA1")),
                    10):
    print("RAPADMB1 is not served by another process")
    sys.exit(1)
uid = asetup.uid
results = {}
before = bed.scnts(bed.SC_MCPCOUNTS + 4 * GETSVC)
for rnd in range(3):
    results.setdefault("echo", []).append(
        rate(admin, echo_msg(uid), lambda r: r is not None and r.cmd == 0x2B and r.status == 0))
    results.setdefault("session local", []).append(
        rate(admin, trans_msg(uid, session_info(b"RAPADMA1")), rap_ok))
    results.setdefault("session relayed", []).append(
        rate(admin, trans_msg(uid, session_info(b"RAPADMB1")), rap_ok))
    results.setdefault("service enum", []).append(
        rate(admin, trans_msg(uid, SERVICE_ENUM), rap_ok))
after = bed.scnts(bed.SC_MCPCOUNTS + 4 * GETSVC)
for k, v in results.items():
    print("%-16s %s round trips/s (best %.0f, %.1f us)" % (k, " ".join("%.0f" % x for x in v),
                                                           max(v), 1e6 / max(v)))
best_echo = max(results["echo"])
for k in ("session local", "session relayed", "service enum"):
    print("%-16s ECHO / call = %.2f" % (k, best_echo / max(results[k])))
print("relayed / local = %.2f" % (max(results["session local"]) / max(results["session relayed"])))
print("_mcp_GETSVC during the service enumerations: %d" % (after - before))
