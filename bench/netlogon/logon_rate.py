r"""Logon requests answered by ozk.dmn through the NETLOGON mailslot. Run by hand as root inside
the test bed with the idle peer host, from a benchmark tree (RelWithDebInfo, OZK_BENCH=ON) or,
for a rough figure, the sanitizer tree:

    build/rel/tests/bed/ozkbed run --peer-idle -- /usr/bin/python3 bench/netlogon/logon_rate.py \
        [users] [requests]

Users (10000 by default) are made with impacket. tests/e2e/nlclient.py on the peer host sends
each request to TESTSRV<00> at 10.77.0.1:138 and waits for its answer before the next (one
outstanding, so a full mailslot never drops one). Rows, each the best of three runs, with the
client's fixed cost (a run of one request) taken off:
- the baseline in the same run: primary queries (opcode 7), answered without an account look-up;
- SAM logon requests (opcode 18) for names spread over the users: each a look-up in the domain
  of that size and an answer (21: the new accounts are disabled).
"""
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "bed"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
import bed  # noqa: E402
import nlclient  # noqa: E402
from impacket.dcerpc.v5 import samr  # noqa: E402

USERS = int(sys.argv[1]) if len(sys.argv) > 1 else 10000
REQUESTS = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
CLIENT = os.path.join(HERE, "..", "..", "tests", "e2e", "nlclient.py")
bed.ADMIN_PASSWORD = bed.client_admin_password()


def slot(i):
    return "\\MAILSLOT\\NET\\GETDC%d" % i


def run(frames):
    """Seconds for the requests, one answer awaited after each, and the answers received."""
    steps = []
    for i, f in enumerate(frames):
        steps += [{"send": f(i).hex(), "to": "TESTSRV", "suffix": 0},
                  {"expect": slot(i), "timeout": 5}]
    t = time.perf_counter()
    rc, out, err = bed.peer_run(["/usr/bin/python3", CLIENT, "WKS1", "10.77.0.2", "10.77.0.1"],
                                stdin=json.dumps(steps))
    secs = time.perf_counter() - t
    if rc != 0:
        sys.exit("nlclient: %d %s" % (rc, err.strip()))
    return secs, len(json.loads(out))


def row(title, frame, n):
    fixed = min(run([frame])[0] for _ in range(3))
    best, answers = None, 0
    for _ in range(3):
        secs, got = run([frame] * n)
        if best is None or secs < best:
            best, answers = secs, got
    per = (best - fixed) / max(n - 1, 1)
    print("%-44s %8.1f us a request  %7.0f/s  %d of %d answered" %
          (title, per * 1e6, 1 / per if per > 0 else 0, answers, n), flush=True)
    return per


d = bed.rpc("samr", samr.MSRPC_UUID_SAMR, admin=True, timeout=600)
server = samr.hSamrConnect(d)["ServerHandle"]
dsid = samr.hSamrLookupDomainInSamServer(d, server, "TESTDOM")["DomainId"]
dom = samr.hSamrOpenDomain(d, server, domainId=dsid)["DomainHandle"]
t0 = time.perf_counter()
for i in range(USERS):
    r = samr.hSamrCreateUser2InDomain(d, dom, "nlb%05d" % i, samr.USER_NORMAL_ACCOUNT,
                                      samr.MAXIMUM_ALLOWED)
    samr.hSamrCloseHandle(d, r["UserHandle"])
d.disconnect()
print("(%d users made in %.1f s)" % (USERS, time.perf_counter() - t0), flush=True)

# The daemon keeps the descriptors it is given: none of ours, or the run waits for its end.
subprocess.run([bed.BEDTOOL, "svc", "start", "ozk.dmn"], stdin=subprocess.DEVNULL,
               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
if not bed.wait_for(lambda: bed.scnts(bed.SC_SERVERTYPE) & 0x08, 60):
    sys.exit("ozk.dmn did not start netlogon")
base = row("primary query (baseline)", lambda i: nlclient.primary_query("WKS1", slot(i)),
           REQUESTS)
step = max(USERS // REQUESTS, 1)
sam = row("SAM logon request, %d users" % USERS,
          lambda i: nlclient.sam_logon("WKS1", "nlb%05d" % ((i * step) % USERS), slot(i)),
          REQUESTS)
print("ratio SAM logon / primary query: %.2f" % (sam / base if base > 0 else 0), flush=True)
