# smbclient -L: the share list comes through the server service (\PIPE\srvsvc, NetrShareEnum
# counted once, no remote-administration share enumeration); its server enumerations pass
# intake, each is counted under its API number and named in the debug file, and the server is
# still serving afterwards.
import glob
import os
import subprocess

import bed

ck = bed.Checks()
SHARE_ENUM, SERVER_ENUM2 = 0, 104
# NetrShareEnum's counter: srvsvc's array follows 151 counters of five other interfaces.
NETR_SHARE_ENUM = 2312 + 4 * (151 + 15)


def api_counter(api):
    return bed.scnts(bed.SC_RAPCOUNTS + 4 * api)


def debug_lines(what):
    n = 0
    for f in glob.glob(os.path.join(bed.ROOT, "debug", "Debug-*")):
        with open(f, errors="replace") as fh:
            n += sum(1 for line in fh if what in line)
    return n


before = {a: api_counter(a) for a in (SHARE_ENUM, SERVER_ENUM2)}
netr_before = bed.scnts(NETR_SHARE_ENUM)
procs = bed.pids()
cmd = ["-L", "TESTSRV"]
r = subprocess.run(["smbclient", "-s", bed.conf(), "-p", "139", "-I", "127.0.0.1", "-n",
                    "CLIENT01", "-W", "TESTDOM", "-U", "tuser%" + bed.PASSWORD] + cmd,
                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
ck.check("Sharename" in r.stdout, "no share list header:\n" + r.stdout)
ck.check("NT_STATUS_CONNECTION" not in r.stdout and "NT_STATUS_INVALID" not in r.stdout,
         "smbclient -L refused:\n" + r.stdout)

share_lines = debug_lines("CLIENT01 --SMB--API-> share enum")
enum2_lines = debug_lines("CLIENT01 --SMB--API-> Server Enum II")
ck.check(share_lines == 0, "share enum debug lines: %d" % share_lines)
ck.check(bed.scnts(NETR_SHARE_ENUM) > netr_before, "NetrShareEnum not called")
# smbclient asks for the servers and then for the domains: one or two Server Enum II requests.
ck.check(enum2_lines >= 1, "no Server Enum II debug line")
after = {a: api_counter(a) for a in (SHARE_ENUM, SERVER_ENUM2)}
ck.check(after[SHARE_ENUM] == before[SHARE_ENUM],
         "API 0 counter %d -> %d" % (before[SHARE_ENUM], after[SHARE_ENUM]))
ck.check(after[SERVER_ENUM2] == before[SERVER_ENUM2] + enum2_lines,
         "API 104 counter %d -> %d with %d requests" % (before[SERVER_ENUM2],
                                                       after[SERVER_ENUM2], enum2_lines))

# The server is still up: the same processes, and a fresh client is served.
ck.check(all(os.path.exists("/proc/%d" % p) for p in procs), "a server process went away")
rc, out = bed.smbclient(name="CLIENT02")
ck.check(bed.served(rc, out), "not served after -L:\n" + out)
ck.done()
