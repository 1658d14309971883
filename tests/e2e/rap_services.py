# ozkbed-args: --ini services:ups=ups --reg SYSTEM\\CurrentControlSet\\Services\\QuorvaneServer\\Parameters:MaxServiceWaitTime=dword:5
# NetServiceGetInfo (API 96) by descriptor, for tuser and Administrator alike (everyone may read
# a service's status): SERVER, which ozk.ctrl records as installed, at levels 0, 1 and 2 with the
# fixed sizes 16, 24 and 88 as the total; a buffer of 0 gives the total alone. A service that is
# not installed, or unknown, gives 2184; a name of 0 or 16 characters 87; level 3 124. Asked
# again while the service table has not changed, the server answers from its cache without a
# _mcp_GETSVC to ozk.ctrl.
# NetServiceEnum (API 39) lists the installed services (SERVER among them), a buffer of 0 the
# count. NetServiceInstall (API 40) and NetServiceControl (API 41) as Administrator (tuser 5):
# an empty [services] value 2188, an installed service 2182, bad names 2185 and 87; the test
# service svctest under the ups key is started, and pause, continue and stop (opcode 0x0103)
# deliver SIGSYS, SIGUSR2 and SIGTERM (a second pause nothing); NETLOGON's install is the
# message 102 on its mailslot and, with no status report in time, 2186.
import os
import subprocess
from struct import pack, unpack_from

import bed
import rap

ck = bed.Checks()
DESC = {0: "B16", 1: "B16WDW", 2: "B16WDWB64"}
GETSVC = 25


def conn(user, password, name):
    c = bed.impacket_conn(name, timeout=30)
    c.login(user, password, "TESTDOM")
    return c, c.getSMBServer(), c.connectTree("IPC$")


def getinfo(srv, tid, name, level, buflen=0x1000, desc=None):
    return rap.call(srv, tid, 96, "zWrLh", desc or DESC.get(level, "B16"), [name, level, buflen])


def getsvc_count():
    return bed.scnts(bed.SC_MCPCOUNTS + 4 * GETSVC)


ac, asrv, atid = conn("Administrator", bed.ADMIN_PASSWORD, "RAPSVCA1")
tc, tsrv, ttid = conn("tuser", bed.PASSWORD, "RAPSVCT1")

for who, srv, tid in (("Administrator", asrv, atid), ("tuser", tsrv, ttid)):
    for level, size in ((0, 16), (1, 24), (2, 88)):
        r = getinfo(srv, tid, "server", level)
        ok = ck.check(r.status == 0 and r.params == [size] and len(r.records) == 1,
                      "%s level %d: %s %r" % (who, level, r.status, r.params))
        if ok:
            ck.check(r.records[0][0] == "SERVER", "name %r" % r.records[0][0])
        if ok and level >= 1:
            ck.check(r.records[0][1] & 3 == 3, "installed: status %#x" % r.records[0][1])

r = getinfo(asrv, atid, "SERVER", 1, buflen=0)
ck.check(r.status == 0 and r.params == [24] and not r.records, "buffer 0: %s %r %r"
         % (r.status, r.params, r.records))

for name, level, want, what in (("REPLICATOR", 1, 2184, "a service not installed"),
                                ("NOSUCHSERVICE", 0, 2184, "an unknown service"),
                                ("", 0, 87, "an empty name"),
                                ("A" * 16, 0, 87, "a name of 16 characters"),
                                ("SERVER", 3, 124, "level 3")):
    r = getinfo(asrv, atid, name, level)
    ck.check(r.status == want and not r.records, "%s: %s" % (what, r.status))

# The table has not changed since the calls above: no question to ozk.ctrl.
before = getsvc_count()
for _ in range(3):
    getinfo(tsrv, ttid, "SERVER", 2)
after = getsvc_count()
ck.check(after == before, "_mcp_GETSVC %d then %d while the table stayed" % (before, after))

# NetServiceEnum (API 39): ozk.ctrl's table, SERVER installed; a buffer of 0 gives the count.
r = rap.call(asrv, atid, 39, "WrLeh", DESC[2], [2, 0x2000])
if ck.check(r.status == 0 and r.records, "service enum level 2: %s" % r.status):
    names = [rec[0] for rec in r.records]
    ck.check("SERVER" in names, "SERVER listed: %r" % names)
    ck.check(all(rec[1] & 3 for rec in r.records), "only installed services listed")
    count = len(r.records)
    r0 = rap.call(asrv, atid, 39, "WrLeh", DESC[0], [0, 0])
    ck.check(not r0.records and r0.params == [count], "buffer 0: %s %r" % (r0.status, r0.params))
r = rap.call(asrv, atid, 39, "WrLeh", DESC[0], [3, 100])
ck.check(r.status == 124, "service enum level 3: %s" % r.status)


def install(srv, tid, name):
    # The name, then the 88 bytes of the client's argument area (F88), which request() leaves
    # to the caller; the send buffer holds the (unused) argument strings.
    params = pack("<H", 40) + b"zF88sg88T\0\0" + name.encode() + b"\0" + bytes(88)
    status, rparams, rdata = rap.transact(srv, tid, params, b"\0")
    r = rap.decode(rparams, rdata, "zF88sg88T")
    r.smb_status = status
    return r


def control(srv, tid, name, opcode, buflen=0x100):
    return rap.call(srv, tid, 41, "zWWrL", DESC[2], [name, opcode, 0, buflen])


# The service-control rights: Administrator holds them, tuser does not (5); the name checks
# come first.
granted = install(asrv, atid, "REMOTEACCESS").status != 5
r = install(tsrv, ttid, "UPS")
ck.check(r.status in ((5, 2185) if granted else (5,)), "service install as tuser: %s" % r.status)
for name, want in (("REMOTEACCESS", 2188), ("SERVER", 2182), ("", 2185), ("A" * 16, 2185)):
    r = install(asrv, atid, name)
    ck.check(r.status == (want if granted or want == 2185 else 5),
             "service install %r: %s" % (name, r.status))
r = control(asrv, atid, "", 0)
ck.check(r.status == 87, "service control of an empty name: %s" % r.status)
r = control(asrv, atid, "NOSUCHSVC", 1)
ck.check(r.status == (2184 if granted else 5), "control of an unknown service: %s" % r.status)
r = control(tsrv, ttid, "SERVER", 1)
ck.check(r.status == 5, "pause of SERVER as tuser: %s" % r.status)

if granted:
    # The test service under the ups key: started by NetServiceInstall, it reports its pid;
    # pause, continue and stop signal it (opcode 0x0103 is stop).
    link = os.path.join(bed.ROOT, "service", "ups")
    if not os.path.exists(link):
        os.symlink(os.path.join(bed.ROOT, "service", "svctest"), link)
    log = os.path.join(bed.ROOT, "svctest.ups.log")
    r = install(asrv, atid, "UPS")
    if ck.check(r.status == 0 and r.params, "install UPS: %s" % r.status):
        block = r.params[0]
        ck.check(block[:3] == b"UPS" and unpack_from("<H", block, 16)[0] & 3 == 3,
                 "the install block: %r" % block[:24])

    def signals():
        return open(log).read().split() if os.path.exists(log) else []

    for opcode, want in ((1, ["SIGSYS"]), (1, ["SIGSYS"]), (2, ["SIGSYS", "SIGUSR2"]),
                         (0x0103, ["SIGSYS", "SIGUSR2", "SIGTERM"])):
        r = control(asrv, atid, "UPS", opcode)
        ck.check(r.status == 0, "control %#x: %s" % (opcode, r.status))
        ck.check(bed.wait_for(lambda: signals() == want, 10), "signals %r, want %r"
                 % (signals(), want))
    r = control(asrv, atid, "UPS", 3)
    ck.check(r.status == 2184, "stop of a stopped service: %s" % r.status)

    # NETLOGON has no program here: its install is the two-byte message 102 to its mailslot,
    # then the wait for its report (MaxServiceWaitTime); none comes, so the answer is 2186.
    msdir = os.path.join(bed.ROOT, "mailslot")

    def slot_made():
        return any("netlogon" in f.lower() for _, _, fs in os.walk(msdir) for f in fs)

    reader = subprocess.Popen([bed.BEDTOOL, "mslot", "read", r"\MAILSLOT\NET\NETLOGON", "30000"],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    ck.check(bed.wait_for(slot_made, 30), "the netlogon mailslot made")
    r = install(asrv, atid, "NETLOGON")
    out, err = reader.communicate(timeout=60)
    ck.check(reader.returncode == 0 and out.strip() == "6600", "NETLOGON got %r (%r)" % (out, err))
    ck.check(r.status == 2186, "install NETLOGON without a report: %s" % r.status)

ac.logoff()
tc.logoff()
ck.done()
