r"""net's account listings against the bed's local server. Run by hand as root inside the test
bed of a benchmark tree (RelWithDebInfo, OZK_BENCH=ON), with the capture on so that the RPC
calls can be counted:

    build/rel/tests/bed/ozkbed run --capture -- /usr/bin/python3 bench/net/net_perf.py [users]

Users (10000 by default) are made with impacket; an alias gets 2000 of them as members. Rows,
each the best wall time of three runs of the whole net command and the samr/lsarpc requests
one run made:
- net user: the whole list (NetUserEnum32 level 0 in one buffer), three names to a line;
- net localgroup L: the members (NetLocalGroupGetMembers level 1, one LSA translation of all
  SIDs), turned into their display names;
- the baseline in the same run: rpccli's net32.userenum and net32.lgmembers of the same lists,
  the library calls alone without net's start-up, sorting and printing.
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "bed"))
import bed  # noqa: E402
from impacket.dcerpc.v5 import samr  # noqa: E402

USERS = int(sys.argv[1]) if len(sys.argv) > 1 else 10000
ALIAS_MEMBERS = min(2000, USERS)
ADMIN_PW = bed.client_admin_password()
bed.ADMIN_PASSWORD = ADMIN_PW
SRV = "TESTSRV"
CAPTURE = os.path.exists(bed.path("artifacts", "capture.pcapng"))


def requests():
    """samr and lsarpc requests in the capture so far, once it has stopped growing."""
    if not CAPTURE:
        return 0
    last = -1
    while True:
        n = len(bed.tshark("-Y", "(samr || lsarpc) && dcerpc.pkt_type == 0").splitlines())
        if n == last:
            return n
        last = n
        time.sleep(2)


def best(fn, runs=3):
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times)


def net_row(title, args, check):
    before = requests()
    r = subprocess.run([bed.NET] + args, capture_output=True, text=True, timeout=3600,
                       env=dict(os.environ, QVNETHLP="1"))
    calls = requests() - before
    ok = r.returncode == 0 and check(r.stdout)
    secs = best(lambda: subprocess.run([bed.NET] + args, capture_output=True, timeout=3600,
                                       env=dict(os.environ, QVNETHLP="1")))
    print("%-46s %8.3f s  %6d requests  %s" % (title, secs, calls, "ok" if ok else
                                               "FAILED: %r" % r.stderr[-200:]), flush=True)
    return secs


def rpccli_row(title, line):
    lines = ["logon Administrator %s TESTDOM" % ADMIN_PW]
    plain = best(lambda: bed.rpccli(lines, timeout=600))
    secs = best(lambda: bed.rpccli(lines + [line], timeout=3600))
    print("%-46s %8.3f s  (rpccli run less its start-up)" % (title, secs - plain), flush=True)
    return secs - plain


d = bed.rpc("samr", samr.MSRPC_UUID_SAMR, admin=True, timeout=600)
server = samr.hSamrConnect(d)["ServerHandle"]
dsid = samr.hSamrLookupDomainInSamServer(d, server, "TESTDOM")["DomainId"]
dom = samr.hSamrOpenDomain(d, server, domainId=dsid)["DomainHandle"]
t0 = time.perf_counter()
rids = []
for i in range(USERS):
    r = samr.hSamrCreateUser2InDomain(d, dom, "bench%05d" % i, samr.USER_NORMAL_ACCOUNT,
                                      samr.MAXIMUM_ALLOWED)
    rids.append(r["RelativeId"])
    samr.hSamrCloseHandle(d, r["UserHandle"])
print("(%d users made in %.1f s)" % (USERS, time.perf_counter() - t0), flush=True)
alias = samr.hSamrCreateAliasInDomain(d, dom, "benchals")["AliasHandle"]
for rid in rids[:ALIAS_MEMBERS]:
    sid = samr.RPC_SID()
    sid.fromCanonical("%s-%d" % (dsid.formatCanonical(), rid))
    samr.hSamrAddMemberToAlias(d, alias, sid)
d.disconnect()

last = "bench%05d" % (USERS - 1)
listed = net_row("net user, %d users" % (USERS + 3), ["user"], lambda out: last in out)
base = rpccli_row("baseline: NetUserEnum32 level 0", "net32.userenum %s 0 0 4294967295 quiet"
                  % SRV)
if base > 0:
    print("net user / its enumeration: %.2f" % (listed / base), flush=True)
members = net_row("net localgroup benchals, %d members" % ALIAS_MEMBERS,
                  ["localgroup", "benchals"], lambda out: "bench00000" in out)
base = rpccli_row("baseline: NetLocalGroupGetMembers level 1",
                  "net32.lgmembers %s benchals 1 4294967295 quiet" % SRV)
if base > 0:
    print("net localgroup / its member listing: %.2f" % (members / base), flush=True)
