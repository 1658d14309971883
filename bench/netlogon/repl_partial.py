r"""A partial replication between the bed's two servers: PEERSRV, a backup of TESTDOM
(bed.peer_join), pulls the deltas of 1000 users made on TESTSRV (each a create and an
account-control change: 2000 changes) with nltool deltas over its secure channel. Run by hand as
root inside the test bed with the backup peer, from a benchmark tree (RelWithDebInfo,
OZK_BENCH=ON) or, for a rough figure, the sanitizer tree:

    build/rel/tests/bed/ozkbed run --peer --peer-role bdc -- /usr/bin/python3 \
        bench/netlogon/repl_partial.py [users]

Rows, each the best of three: the baseline in the same run, nltool deltas with nothing new (the
tool's start, the channel's calls, no record); and the pull of the changes, each time after the
same number of new users (the pulls cannot repeat the same changes).
"""
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "bed"))
import bed  # noqa: E402

USERS = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
ENV = dict(os.environ, OZK_ROOT=bed.PEER_ROOT)


def nltool(*args):
    t = time.perf_counter()
    rc, out, err = bed.peer_run([bed.NLTOOL] + list(args), env=ENV)
    secs = time.perf_counter() - t
    f = dict(re.findall(r"(\w+)=(\S+)", out))
    if rc != 0:
        sys.exit("nltool %s: %d %s %s" % (" ".join(args), rc, out, err))
    return secs, f


sid = bed.peer_join()
admin = bed.client_admin_password()
nltool("setup", "TESTSRV")
nltool("sync", "TESTSRV", "0")
base = min(nltool("deltas", "TESTSRV", "0")[0] for _ in range(3))
print("%-44s %8.3f s" % ("nltool deltas, nothing new (baseline)", base), flush=True)
pulls = []
for run in range(3):
    lines = ["logon Administrator %s TESTDOM" % admin, "sam.connect \\\\TESTSRV",
             "sam.opendomain " + sid]
    for i in range(USERS):
        lines += ["sam.createuser nlp%d_%05d" % (run, i), "sam.setcontrol 0x10", "sam.close user"]
    bed.rpccli(lines, timeout=1800)
    secs, f = nltool("deltas", "TESTSRV", "0")
    if f.get("deltas") != "0x00000000":
        sys.exit("deltas: %r" % f)
    pulls.append(secs)
best = min(pulls)
print("%-44s %8.3f s  (ratio %.1f)" % ("deltas of %d new users (%d changes)" % (USERS, 2 * USERS),
                                        best, best / base if base > 0 else 0), flush=True)
