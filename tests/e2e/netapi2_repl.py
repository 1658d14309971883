# ozkbed-args: --capture --reg SYSTEM\\CurrentControlSet\\Services\\REPLICATOR\\Parameters:Replicate=dword:3 --reg SYSTEM\\CurrentControlSet\\Services\\REPLICATOR\\Parameters:Interval=dword:5
# The Net API's replicator configuration calls (rpccli's net32.repl and dir lines) against the
# REPLICATOR keys of TESTSRV's registry as the Administrator, impacket's rrp as the oracle. A
# Parameters key with only Replicate and Interval gives those two, null texts and zeros;
# NetReplSetInfo level 0 then NetReplGetInfo returns the same ten fields, which rrp sees with
# the types of the table; level 1001 writes only Pulse. An export value TREE,FILE,2,T written by
# rrp reads at level 2; two unlocks without force lower it to 0/0, a third gives 158; a lock of
# 0/0 sets count 1 and the current time; adding an existing directory gives 183, integrity 3
# gives 87 with index 1. An import directory added reads back as state 3, an empty master and
# zeros (rrp: NEVERREP.RP$,,0,0,0). Enumerations with 0xFFFFFFFF and with small maxima and the
# resume handle list every directory once. tshark finds no malformed winreg frame.
import time

import bed
from impacket.dcerpc.v5 import rrp

ck = bed.Checks()
ADMIN_PW = bed.client_admin_password()
bed.ADMIN_PASSWORD = ADMIN_PW
SRV = "\\\\TESTSRV"
BASE = "SYSTEM\\CurrentControlSet\\Services\\REPLICATOR\\"


def run(lines):
    out = bed.rpccli(["logon Administrator %s TESTDOM" % ADMIN_PW] + lines)
    ck.check(out and out[0].get("rc") == "0", "logon: %s" % out[:1])
    out = out[1:]
    ck.check(len(out) == len(lines), "%d results for %d lines: %s" % (len(out), len(lines), out))
    return out + [{}] * (len(lines) - len(out))


d = bed.rpc("winreg", rrp.MSRPC_UUID_RRP, admin=True, name="IMPREP75")
hklm = rrp.hOpenLocalMachine(d)["phKey"]
keys = {}
for name in ("Parameters", "Exports", "Imports"):
    keys[name] = rrp.hBaseRegCreateKey(d, hklm, BASE + name)["phkResult"]


def value(key, name):
    try:
        return rrp.hBaseRegQueryValue(d, keys[key], name)
    except rrp.DCERPCSessionError:
        return None


# ---- Parameters
out = run(["net32.replget %s" % SRV])
r = out[0]
ck.check(r.get("rc") == "0" and r.get("role") == "3" and r.get("interval") == "5" and
         all(r.get(k) == "@null" for k in ("exportpath", "exportlist", "importpath",
                                          "importlist", "logon")) and
         all(r.get(k) == "0" for k in ("pulse", "guard", "random")),
         "only Replicate and Interval: %s" % r)
out = run(["net32.replset @null 2 C:\\export a;b C:\\import - REPL 10 3 2 60",
           "net32.replget @null", "net32.replsetone %s 1001 9" % SRV, "net32.replget %s" % SRV])
ck.check(out[0].get("rc") == "0", "set: %s" % out[0])
want = {"role": "2", "exportpath": "C:\\export", "exportlist": "a;b", "importpath": "C:\\import",
        "importlist": "-", "logon": "REPL", "interval": "10", "pulse": "3", "guard": "2",
        "random": "60"}
ck.check(out[1].get("rc") == "0" and all(out[1].get(k) == v for k, v in want.items()),
         "get after the set: %s" % out[1])
types = {n: (value("Parameters", n) or (None,))[0] for n in
         ("Replicate", "ExportPath", "ExportList", "ImportPath", "ImportList", "Logon",
          "Interval", "Pulse", "GuardTime", "Random")}
ck.check(types == {"Replicate": 4, "ExportPath": 2, "ExportList": 1, "ImportPath": 2,
                   "ImportList": 1, "Logon": 1, "Interval": 4, "Pulse": 4, "GuardTime": 4,
                   "Random": 4}, "the values' types: %s" % types)
want.update(pulse="9")
ck.check(out[2].get("rc") == "0" and all(out[3].get(k) == v for k, v in want.items()),
         "level 1001 changed only Pulse: %s" % out[3])
ck.check(value("Parameters", "Pulse")[1] == 9, "Pulse in the registry: %s" %
         (value("Parameters", "Pulse"),))

# ---- An export directory
rrp.hBaseRegSetValue(d, keys["Exports"], "SCRIPTS", rrp.REG_SZ, "TREE,FILE,2,1700000000")
out = run(["net32.edirget %s SCRIPTS 2" % SRV, "net32.edirunlock @null SCRIPTS 0",
           "net32.edirget @null SCRIPTS 2", "net32.edirunlock @null SCRIPTS 0",
           "net32.edirget @null SCRIPTS 2", "net32.edirunlock @null SCRIPTS 0"])
ck.check(out[0].get("rc") == "0" and (out[0].get("integrity0"), out[0].get("extent0"),
                                      out[0].get("count0"), out[0].get("time0")) ==
         ("2", "1", "2", "1700000000"), "level 2: %s" % out[0])
ck.check(out[2].get("count0") == "1" and out[2].get("time0") == "1700000000",
         "one unlock: %s" % out[2])
ck.check(out[4].get("count0") == "0" and out[4].get("time0") == "0", "two unlocks: %s" % out[4])
ck.check(out[5].get("rc") == "158", "a third unlock: %s" % out[5])
before = int(time.time())
out = run(["net32.edirlock @null SCRIPTS", "net32.edirget @null SCRIPTS 2",
           "net32.ediradd @null SCRIPTS 1 2", "net32.ediradd @null NEWDIR 3 1"])
after = int(time.time())
ck.check(out[0].get("rc") == "0" and out[1].get("count0") == "1" and
         before <= int(out[1].get("time0", "0")) <= after, "a lock of 0/0: %s" % out[1])
ck.check(value("Exports", "SCRIPTS")[1].rstrip("\0") == "TREE,FILE,1,%s" % out[1].get("time0"),
         "the locked value: %s" % (value("Exports", "SCRIPTS"),))
ck.check(out[2].get("rc") == "183", "adding an existing directory: %s" % out[2])
ck.check(out[3].get("rc") == "87" and out[3].get("parm_err") == "1",
         "integrity 3: %s" % out[3])
ck.check(value("Exports", "NEWDIR") is None, "the refused directory written")

# ---- An import directory
out = run(["net32.idiradd %s PROFILES" % SRV, "net32.idirget @null PROFILES 1"])
r = out[1]
ck.check(out[0].get("rc") == "0" and r.get("rc") == "0" and
         (r.get("state0"), r.get("master0"), r.get("update0"), r.get("count0"), r.get("time0"))
         == ("3", "-", "0", "0", "0"), "the new import directory: %s" % out)
got = value("Imports", "PROFILES")
ck.check(got and got[0] == 1 and got[1].rstrip("\0") == "NEVERREP.RP$,,0,0,0",
         "its value: %s" % (got,))

# ---- Enumerations
names = ["SCRIPTS"] + ["DIR%02d%s" % (i, "x" * (3 * i)) for i in range(9)]
run(["net32.ediradd @null %s 2 2" % n for n in names[1:]])
out = run(["net32.edirenum %s 2 0xFFFFFFFF" % SRV])
listed = [out[0].get("dir%d" % i) for i in range(int(out[0].get("read", "0")))]
ck.check(out[0].get("rc") == "0" and sorted(listed) == sorted(names) and
         out[0].get("total") == str(len(names)), "everything at once: %s" % out[0])
for prefmax in (1, 60, 150):
    # The lines of one rpccli keep the resume handle; every page holds one entry at least.
    seen, last = [], None
    for r in run(["net32.edirenum @null 1 %d" % prefmax] * (len(names) + 1)):
        seen += [r.get("dir%d" % i) for i in range(int(r.get("read", "0")))]
        last = r.get("rc")
        if last != "234":
            break
    ck.check(last == "0" and sorted(seen) == sorted(names),
             "pages of at most %d bytes: %s %s" % (prefmax, last, seen))
out = run(["net32.idirenum @null 1 0xFFFFFFFF"])
ck.check(out[0].get("rc") == "0" and out[0].get("dir0") == "PROFILES" and
         out[0].get("state0") == "3", "import enumeration: %s" % out[0])
out = run(["net32.edirdel @null DIR00", "net32.edirget @null DIR00 0"])
ck.check(out[0].get("rc") == "0" and out[1].get("rc") == "2", "delete: %s" % out)

for k in keys.values():
    rrp.hBaseRegCloseKey(d, k)
rrp.hBaseRegCloseKey(d, hklm)
d.disconnect()
bad = bed.tshark("-Y", "winreg && _ws.malformed")
ck.check(not bad.strip(), "malformed winreg frames:\n%s" % bad)
ck.done()
