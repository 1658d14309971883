# ozkbed-args: --lp --capture
# The changing calls of libnetstub's administration clients (through rpccli) against TESTSRV as
# the Administrator. srvsvc: a share added at level 2 is listed, its level-502 change without a
# descriptor succeeds and leaves the caller's length as it was, its deletion takes opnum 18 and
# "IPC$X" answers 2310 the same way; "ipc$" takes the two-step form (opnum 37; the server
# refuses with 50, so no commit). svcctl: ChangeServiceConfigA with a start type, two
# dependencies and a password (encrypted under the session key, which the server decrypts)
# reads back its start type. eventlog: an event reported with two strings by a registered
# source is found when the Application log is read backwards. Access
# lists: the print share \\TESTSRV\Q1 takes a list and reads it back. tshark finds no malformed
# srvsvc, svcctl or eventlog frame.
import os

import bed

ck = bed.Checks()
ADMIN_PW = bed.client_admin_password()
SRV = "\\\\TESTSRV"
newdir = bed.path("shares", "added")
os.makedirs(newdir, exist_ok=True)
dos = "C:" + newdir.replace("/", "\\")
bed.bedtool("lp", "printer", "P1", "Q1")
bed.bedtool("share", "add", "Q1", "Q1", 0xFFFF, 1)


def run(lines):
    out = bed.rpccli(["logon Administrator %s TESTDOM" % ADMIN_PW] + lines)
    ck.check(len(out) == len(lines) + 1 and out[0].get("rc") == "0", "results: %s" % out)
    return out[1:] if len(out) == len(lines) + 1 else [{}] * len(lines)


def ok(r, what):
    ck.check(r.get("rc") == "0x00000000", "%s: %s" % (what, r))


def names(r):
    return [v.upper() for k, v in r.items() if k.startswith("name")]


# ---- Shares ------------------------------------------------------------------------------------
add, listed, changed, info, gone, after, missing = run([
    "srv.shareadd %s NEWSHR %s first_remark" % (SRV, dos),
    "srv.shareenum %s 1" % SRV,
    "srv.shareset %s NEWSHR second_remark 5" % SRV,
    "srv.sharegetinfo %s NEWSHR 502" % SRV,
    "srv.sharedel %s NEWSHR" % SRV,
    "srv.shareenum %s 1" % SRV,
    "srv.sharedel %s IPC$X" % SRV])
ok(add, "share add")
ck.check("NEWSHR" in names(listed), "the added share is not listed: %s" % listed)
ok(changed, "share set 502")
ck.check(changed.get("reserved") == "77", "the caller's length after the set: %s" % changed)
ok(info, "share info after the set")
ok(gone, "share delete")
ck.check("NEWSHR" not in names(after), "the deleted share is still listed: %s" % after)
ck.check(missing.get("rc") == "0x00000906", "IPC$X: %s" % missing)

# ---- Service configuration ---------------------------------------------------------------------
# The server keeps the start type, the account and the password (which it must decrypt) of a
# change; the dependency array's wire form is the byte oracle's (netstub_admin_vectors_test).
svc = run(["svc.open %s" % SRV,
           "svc.openservice REPLICATOR",
           "svc.config 4096",
           "svc.change 2 A,B secret",
           "svc.config 4096",
           "svc.change 3 - @null",
           "svc.close service",
           "svc.close scm"])
for r, what in zip(svc, ("open manager", "open service", "config", "change", "config again",
                         "change back", "close service", "close manager")):
    ok(r, what)
ck.check(svc[2].get("start") == "3", "the start type before: %s" % svc[2])
ck.check(svc[4].get("start") == "2", "the changed start type: %s" % svc[4])

# ---- Event reports -----------------------------------------------------------------------------
elf = run(["elf.report %s OzkTest 1000 first_text second_text" % SRV,
           "elf.open %s Application" % SRV,
           "elf.find 0x9 65536 second_text",
           "elf.close"])
ok(elf[0], "report")
ok(elf[1], "open Application")
ck.check(elf[2].get("rc") == "0x00000000" and elf[2].get("found") == "1",
         "the reported event read back: %s" % elf[2])

# ---- A print share's access list --------------------------------------------------------------
# (The print-queue form \\TESTSRV\PRINT\Q1 goes to the server's file-security calls on a share
# named PRINT, which ozk.srv does not serve: its mappings are unit rows.)
acc = run(["acc.get %s\\Q1 5" % SRV,
           "acc.set %s\\Q1 1 - Everyone:0x1 TESTDOM\\Administrators:0xDB" % SRV,
           "acc.get %s\\Q1 5" % SRV])
ok(acc[0], "print share list")
ck.check(acc[0].get("kind") == "2" and acc[0].get("access0") == "0x80db",
         "the print share without a descriptor: %s" % acc[0])
ok(acc[1], "print share set")
ok(acc[2], "print share list again")
e = sorted((acc[2].get("name%d" % i, "").upper(), acc[2].get("access%d" % i))
           for i in range(int(acc[2].get("perms", "0"))))
# A share's read right carries execute with it: read (0x1) comes back as read and execute.
ck.check(e == [("EVERYONE", "0x8009"), ("TESTDOM\\ADMINISTRATORS", "0x80db")],
         "the print share's list read back: %s" % acc[2])

# ---- IPC$ in two steps, last ---------------------------------------------------------------------
# The server refuses to delete IPC$ (50): the start goes out, the commit does not.
ipc = run(["srv.sharedel %s ipc$" % SRV])
ck.check(ipc[0].get("rc") == "0x00000032", "ipc$: %s" % ipc)

# tshark 4.0 reads ReportEventW's 16-bit event type as 32 bits and calls the request malformed;
# impacket's class reads it as sent (the byte oracle's even_reporteventw).
for proto, skip in (("srvsvc", ""), ("svcctl", ""), ("eventlog", " && dcerpc.opnum != 11")):
    bed.wait_for(lambda: bed.tshark("-Y", proto).strip() != "", 20)
    bad = bed.tshark("-Y", "%s && _ws.malformed%s" % (proto, skip))
    ck.check(not bad.strip(), "malformed %s frames:\n%s" % (proto, bad[:2000]))
ops = bed.tshark("-Y", "srvsvc && dcerpc.pkt_type == 0", "-T", "fields", "-e", "dcerpc.opnum")
ops = ops.split()
ck.check("37" in ops and "38" not in ops, "ipc$ deletion opnums: %s" % ops)
ck.check(ops.count("18") == 2, "one-step deletions: %s" % ops)
ck.done()
