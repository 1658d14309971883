r"""The Net API's enumerations (rpccli's net32 lines, libnetstub over samr and lsarpc) against
the bed's local server. Run by hand as root inside the test bed of a benchmark tree
(RelWithDebInfo, OZK_BENCH=ON), with the capture on so that the RPC calls can be counted:

    build/rel/tests/bed/ozkbed run --capture -- /usr/bin/python3 bench/netstub/netapi_perf.py [users]

Users (10000 by default) are made with impacket in two halves, so that the level-3 rows show
whether the cost is linear in the number of users. Rows, each the wall time of the whole
listing as rpccli measures it around its calls, the samr/lsarpc requests it made per entry, and
in the same run the baseline of one raw SamrEnumerateUsersInDomain of the whole list (rpccli's
sam.enumusers, the wrapper alone):
- NetUserEnum32 level 0 of every user in one buffer, and resumed with a preferred maximum of
  16384;
- NetUserEnum32 level 3 (open, query, DACL, groups and alias membership per user) at half and
  at all the users;
- NetGroupGetUsers32 of a group with 5000 members;
- NetLocalGroupGetMembers level 1 of an alias with 2000 members (one LSA translation);
- the result buffer's growth alone: 3 MB of 300-byte records packed into a buffer that grows
  by 16 KB as the enumerations' do, against one allocated at its final size.
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "bed"))
import bed  # noqa: E402
from impacket.dcerpc.v5 import samr  # noqa: E402

USERS = int(sys.argv[1]) if len(sys.argv) > 1 else 10000
GROUP_MEMBERS = min(5000, USERS)
ALIAS_MEMBERS = min(2000, USERS)
ADMIN_PW = bed.client_admin_password()
bed.ADMIN_PASSWORD = ADMIN_PW
SRV = "TESTSRV"


def requests():
    """samr and lsarpc requests in the capture so far, once it has stopped growing."""
    last = -1
    while True:
        n = len(bed.tshark("-Y", "(samr || lsarpc) && dcerpc.pkt_type == 0").splitlines())
        if n == last:
            return n
        last = n
        time.sleep(2)


def rpccli(line):
    out = bed.rpccli(["logon Administrator %s TESTDOM" % ADMIN_PW, line], timeout=3600)
    return out[1] if len(out) > 1 else {}


def row(title, line, entries_key="count"):
    before = requests()
    r = rpccli(line)
    calls = requests() - before
    entries = int(r.get(entries_key, "0") or 0)
    us = int(r.get("us", "0") or 0)
    per = calls / entries if entries else 0
    print("%-44s %8.3f s  %6d entries  %6.2f requests/entry  rc=%s" %
          (title, us / 1e6, entries, per, r.get("rc")), flush=True)
    return us


d = bed.rpc("samr", samr.MSRPC_UUID_SAMR, admin=True, timeout=600)
server = samr.hSamrConnect(d)["ServerHandle"]
dsid = samr.hSamrLookupDomainInSamServer(d, server, "TESTDOM")["DomainId"]
dom = samr.hSamrOpenDomain(d, server, domainId=dsid)["DomainHandle"]


def make_users(first, count):
    rids = []
    t0 = time.perf_counter()
    for i in range(first, first + count):
        r = samr.hSamrCreateUser2InDomain(d, dom, "bench%05d" % i, samr.USER_NORMAL_ACCOUNT,
                                          samr.MAXIMUM_ALLOWED)
        rids.append(r["RelativeId"])
        samr.hSamrCloseHandle(d, r["UserHandle"])
    print("(%d users made in %.1f s)" % (count, time.perf_counter() - t0), flush=True)
    return rids


half = USERS // 2
rids = make_users(0, half)
level3_half = row("NetUserEnum32 level 3, %d users" % (half + 3), "net32.userenum %s 3 0 "
                  "4294967295 quiet" % SRV)
rids += make_users(half, USERS - half)
# The baseline: the connect, domain open and one SamrEnumerateUsersInDomain of the wrapper
# (65536 bytes asked), as the time of an rpccli run with them less that of one without.
def run_time(lines):
    t = time.perf_counter()
    out = bed.rpccli(["logon Administrator %s TESTDOM" % ADMIN_PW] + lines, timeout=600)
    return time.perf_counter() - t, out


plain = min(run_time([])[0] for _ in range(3))
raw, out = min((run_time(["sam.connect \\\\%s" % SRV, "sam.opendomain %s" % dsid.formatCanonical(),
                          "sam.enumusers"]) for _ in range(3)), key=lambda x: x[0])
print("%-44s %8.3f s  %6s entries" % ("baseline: wrapper's SamrEnumerateUsersInDomain",
                                       raw - plain, out[-1].get("count") if out else "?"),
      flush=True)
level0 = row("NetUserEnum32 level 0, whole list", "net32.userenum %s 0 0 4294967295 quiet" % SRV)
row("NetUserEnum32 level 0, resumed at 16384", "net32.userenum %s 0 0 16384 quiet" % SRV)
level3 = row("NetUserEnum32 level 3, %d users" % (USERS + 3),
             "net32.userenum %s 3 0 4294967295 quiet" % SRV)
if level3_half:
    print("level 3: %.2f times the time for %.2f times the users" %
          (level3 / level3_half, (USERS + 3) / (half + 3)), flush=True)

group = samr.hSamrCreateGroupInDomain(d, dom, "benchgrp")["GroupHandle"]
for rid in rids[:GROUP_MEMBERS]:
    samr.hSamrAddMemberToGroup(d, group, rid, 7)
row("NetGroupGetUsers32, %d members" % GROUP_MEMBERS,
    "net32.groupusers %s benchgrp 4294967295 quiet" % SRV)
alias = samr.hSamrCreateAliasInDomain(d, dom, "benchals")["AliasHandle"]
for rid in rids[:ALIAS_MEMBERS]:
    sid = samr.RPC_SID()
    sid.fromCanonical("%s-%d" % (dsid.formatCanonical(), rid))
    samr.hSamrAddMemberToAlias(d, alias, sid)
row("NetLocalGroupGetMembers level 1, %d members" % ALIAS_MEMBERS,
    "net32.lgmembers %s benchals 1 4294967295 quiet" % SRV)
g = rpccli("net32.growbench @null %d 300" % (3 << 20))
grow, exact = int(g.get("grow_us", "0")), int(g.get("exact_us", "0"))
print("result buffer, 3 MB of 300-byte records: growing %.3f s, sized once %.3f s; growth "
      "%.3f s = %.0f%% of the level-3 listing" %
      (grow / 1e6, exact / 1e6, (grow - exact) / 1e6,
       100.0 * (grow - exact) / level3 if level3 else 0), flush=True)
d.disconnect()
