r"""The administration clients of libnetstub (rpccli's bench.* lines) against the bed's local
server. Run by hand as root inside the test bed of a benchmark tree (RelWithDebInfo,
OZK_BENCH=ON):

    build/rel/tests/bed/ozkbed run --lp -- /usr/bin/python3 bench/netstub/admin_perf.py [rounds]

(The bed's server adds shares only with --lp.)

Rows, each the wall time per call as rpccli measures it around ROUNDS calls (10 by default),
beside the raw stub call of the same run where the wrapper sits over one:
- C_NetpShareEnum level 2 of 1000 shares against CNetrShareEnum level 2 (the wrapper's part is
  the difference);
- C_RegEnumValue over a key of 1000 REG_SZ values, each value once a round, against
  CBaseRegEnumValue of the same values (the wrapper's part: the name and string conversions);
- NetAccessGetInfoAny of a file with 100 entries (one account lookup per entry), alone.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "bed"))
import bed  # noqa: E402
from impacket.dcerpc.v5 import rrp, samr  # noqa: E402

ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 else 10
SHARES, VALUES, ACES = 1000, 1000, 100
ADMIN_PW = bed.client_admin_password()
bed.ADMIN_PASSWORD = ADMIN_PW
SRV = "\\\\TESTSRV"


def rpccli(lines):
    out = bed.rpccli(["logon Administrator %s TESTDOM" % ADMIN_PW] + lines, timeout=3600)
    return out[1:]


def row(title, r, calls):
    wrap = int(r.get("wrap_us", "0") or 0)
    line = "%-52s %9.3f ms/call  %5s entries" % (title, wrap / 1e3 / calls, r.get("entries"))
    if "raw_us" in r:
        raw = int(r["raw_us"] or 0)
        share = 100.0 * (wrap - raw) / wrap if wrap else 0
        line += "  raw %9.3f ms/call  wrapper %5.1f%% of the call" % (raw / 1e3 / calls, share)
    print(line + "  rc=%s" % r.get("rc"), flush=True)


# 1000 shares over one directory each (the first call of each line, which connects, is not timed).
lines = []
for i in range(SHARES):
    d = bed.path("shares", "b%04d" % i)
    os.makedirs(d, exist_ok=True)
    lines.append("srv.shareadd %s BENCH%04d C:%s bench_share" % (SRV, i, d.replace("/", "\\")))
added = rpccli(lines)
failed = [r for r in added if r.get("rc") != "0x00000000"]
print("(%d shares added, %d failed%s)" % (len(added) - len(failed), len(failed),
                                          ": %s" % failed[0] if failed else ""), flush=True)
r = rpccli(["bench.shareenum %s %d" % (SRV, ROUNDS)])
row("C_NetpShareEnum level 2, %d+ shares" % SHARES, r[0] if r else {}, ROUNDS)

# A key of 1000 string values, made with impacket's rrp.
d = bed.rpc("winreg", rrp.MSRPC_UUID_RRP, admin=True, timeout=600)
hklm = rrp.hOpenLocalMachine(d)["phKey"]
key = rrp.hBaseRegCreateKey(d, hklm, "SOFTWARE\\OzkBench\x00")["phkResult"]
for i in range(VALUES):
    rrp.hBaseRegSetValue(d, key, "value%04d\x00" % i, rrp.REG_SZ, "text of value %04d\x00" % i)
d.disconnect()
r = rpccli(["reg.connect %s 0x80000002" % SRV, "reg.open SOFTWARE\\OzkBench",
            "bench.regenum %d %d" % (VALUES, ROUNDS), "reg.close key", "reg.close root"])
row("C_RegEnumValue, %d values" % VALUES, r[2] if len(r) > 2 else {}, ROUNDS * VALUES)

# A file whose list names 100 accounts.
d = bed.rpc("samr", samr.MSRPC_UUID_SAMR, admin=True, timeout=600)
server = samr.hSamrConnect(d)["ServerHandle"]
dsid = samr.hSamrLookupDomainInSamServer(d, server, "TESTDOM")["DomainId"]
dom = samr.hSamrOpenDomain(d, server, domainId=dsid)["DomainHandle"]
for i in range(ACES):
    u = samr.hSamrCreateUser2InDomain(d, dom, "acl%03d" % i, samr.USER_NORMAL_ACCOUNT,
                                      samr.MAXIMUM_ALLOWED)
    samr.hSamrCloseHandle(d, u["UserHandle"])
d.disconnect()
with open(os.path.join(bed.path("shares", "disk"), "acl.txt"), "w") as f:
    f.write("file\n")
# The Administrators' entry lets the Administrator read the list back.
entries = " ".join(["acl%03d:0x1" % i for i in range(ACES - 1)] + ["TESTDOM\\Administrators:0xDB"])
r = rpccli(["acc.set %s\\disk\\acl.txt 1 - %s" % (SRV, entries),
            "bench.access %s\\disk\\acl.txt %d" % (SRV, ROUNDS)])
if r:
    print("(list stored: rc=%s)" % r[0].get("rc"), flush=True)
row("NetAccessGetInfoAny, a file with %d entries" % ACES, r[-1] if r else {}, ROUNDS)
