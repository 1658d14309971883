# NetServerAdminCommand (API 16) running "true" against NetServerGetInfo level 1 (API 13) on one
# Administrator connection, the two interleaved round by round: the round trip of each and
# their ratio. The command's cost is the shell, the ud filter and the output file, so the
# round trip itself is the figure (target: under 20 ms). Run by hand inside the bed of a
# release tree:
#   build/<tree>/tests/bed/ozkbed run -- /usr/bin/python3 bench/trans/admcmd_rate.py [calls]
import os
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "bed"))
import bed  # noqa: E402
import rap  # noqa: E402

n = int(sys.argv[1]) if len(sys.argv) > 1 else 200
c = bed.impacket_conn("ADMBENCH")
c.login("Administrator", bed.ADMIN_PASSWORD, "TESTDOM")
srv, tid = c.getSMBServer(), c.connectTree("IPC$")
ADMCMD = rap.request(16, "zhrLeh", "K", ["true", 0x1000])
GETINFO = rap.request(13, "WrLh", "B16BBDz", [1, 0x1000])


def call(params):
    st, p, _ = rap.transact(srv, tid, params)
    if st != 0 or len(p) < 2 or struct.unpack_from("<H", p)[0] != 0:
        sys.exit("unexpected answer %r %r" % (st, p[:8]))


def per_call(params, calls):
    call(params)
    t0 = time.perf_counter()
    for _ in range(calls):
        call(params)
    return 1e3 * (time.perf_counter() - t0) / calls


res = {"getinfo": [], "admcmd": []}
for rnd in range(3):
    res["getinfo"].append(per_call(GETINFO, n * 10))
    res["admcmd"].append(per_call(ADMCMD, n))
for k, v in res.items():
    print("%-8s round trip ms %s (best %.3f)" % (k, " ".join("%.3f" % x for x in v), min(v)))
print("API 16 'true' / NetServerGetInfo = %.1f (best of each)"
      % (min(res["admcmd"]) / min(res["getinfo"])))
