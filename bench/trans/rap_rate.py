# Remote-administration round trips that end in a status-only reply against ECHO round trips, on
# one raw session each (the client side is a few struct calls, so the server's answer time
# dominates). Run by hand inside the bed of a release tree:
#   build/<tree>/tests/bed/ozkbed run -- /usr/bin/python3 bench/trans/rap_rate.py [rounds]
import os
import sys
import time
from struct import pack

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "bed"))
import bed  # noqa: E402

n = int(sys.argv[1]) if len(sys.argv) > 1 else 20000
NAME = b"\\PIPE\\LANMAN\0"
SHARE_ENUM = pack("<H", 0) + b"WrLeh\0B13BWz\0" + pack("<HH", 1, 0xFFE0)


def trans_msg(uid, params, maxparam=8):
    off = 32 + 1 + 28 + 2 + len(NAME)
    words = pack("<HHHHBBHIHHHHHBB", len(params), 0, maxparam, 0, 0, 0, 0, 0, 0, len(params),
                 off, 0, off + len(params), 0, 0)
    return bed.smb(0x25, words, NAME + params, uid=uid, mid=7)


def echo_msg(uid):
    return bed.smb(0x2B, pack("<H", 1), b"ping" * 4, uid=uid, mid=7)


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


anon, anonsetup = bed.logged_on("RAPBENCA", user=None)
user, setup = bed.logged_on("RAPBENCU")
results = {}
for rnd in range(3):
    results.setdefault("echo", []).append(
        rate(user, echo_msg(setup.uid), lambda r: r is not None and r.cmd == 0x2B and r.status == 0))
    # The anonymous rule refuses NetShareEnum before its API runs: a two-byte reply.
    results.setdefault("rap anonymous", []).append(
        rate(anon, trans_msg(anonsetup.uid, SHARE_ENUM), lambda r: r is not None and r.word(0) == 2))
    # A logged-on user reaches the API table; the row answers with its status only.
    results.setdefault("rap dispatched", []).append(
        rate(user, trans_msg(setup.uid, SHARE_ENUM), lambda r: r is not None and r.word(0) == 8))
for k, v in results.items():
    print("%-16s %s round trips/s (best %.0f)" % (k, " ".join("%.0f" % x for x in v), max(v)))
best_echo = max(results["echo"])
for k in ("rap anonymous", "rap dispatched"):
    print("%-16s ECHO / RAP = %.2f" % (k, best_echo / max(results[k])))
