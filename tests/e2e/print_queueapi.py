# ozkbed-args: --lp
# The queue API by descriptor (tests/bed/rap.py): DosPrintQAdd makes the class, the print share,
# the queue's ACL and event 0x80000002 and refuses what it must; DosPrintQSetInfo changes the
# comment and the parameters, refuses print processors outside <home>/customs and separator files
# the caller cannot read, and a print window that excludes the current minute pauses the queue.
import os
import time

import bed
import rap

ck = bed.Checks()
Q1 = "B13BWWWzzzzzWW"
Q3 = "zWWWWzzzzWWzzl"

bed.bedtool("shm", "set", "Scnts", bed.SC_PRINTLOGMASK, 7)
bed.bedtool("lp", "printer", "P1", "Q1")
bed.bedtool("share", "add", "Q1", "Q1", 0xFFFF, 1)


def conn(user, password, name):
    c = bed.impacket_conn(name)
    c.login(user, password, "TESTDOM")
    return c, c.getSMBServer(), c.connectTree("IPC$")


ac, asrv, atid = conn("Administrator", bed.ADMIN_PASSWORD, "RAPQAD01")
tc, tsrv, ttid = conn("tuser", bed.PASSWORD, "RAPQTU01")


def qadd(srv, tid, name, printers="NUL", priority=5, level=1):
    if level == 1:
        data = rap.record(Q1, [name, 0, priority, 0, 1439, None, None, printers, None, None, 0, 0])
    else:
        data = rap.record(Q3, [name, priority, 0, 1439, 0, None, None, None, None, 0, 0, printers,
                               None, None])
    return rap.call(srv, tid, 72, "WsT", Q1 if level == 1 else Q3, [level], data=data).status


def qset(name, parm, value, level=1):
    data = value if isinstance(value, bytes) else value.encode() + b"\0"
    return rap.call(asrv, atid, 71, "zWsTP", Q1 if level == 1 else Q3, [name, level, parm],
                    data=data).status


def qinfo(name, level=1):
    return rap.call(asrv, atid, 70, "zWrLh", Q1 if level == 1 else Q3, [name, level, 0x4000])


ck.check(qadd(tsrv, ttid, "Q2") == 5, "QAdd by tuser")
ck.check(qadd(asrv, atid, "Q2") == 0, "QAdd Q2")
cls = os.path.join(bed.ROOT, "lp", "etc", "classes", "Q2")
ck.check(os.path.exists(cls) and "ozknul" in open(cls).read(), "class Q2: %s" %
         (open(cls).read() if os.path.exists(cls) else "missing"))
ck.check(bed.bedtool("sd", "/print/Q2").strip() != "none", "no /print/Q2 descriptor")
ck.check(any(e[0] & 0xFFFF == 2 and e[2] == ["queue Q2"] for e in bed.events("System")),
         "no event 0x80000002 for Q2")
r = qinfo("Q2", 3)
ck.check(r.status == 0 and r.records and r.records[0][0] == "Q2" and r.records[0][11] == "NUL",
         "Q2 level 3: %s %s" % (r.status, r.records))
ck.check(qadd(asrv, atid, "Q2") == 2154, "QAdd Q2 again")
ck.check(qadd(asrv, atid, "P1") == 2342, "QAdd P1")
ck.check(qadd(asrv, atid, "ABCDEFGHIJKLM") == 123, "QAdd with 13 characters")
ck.check(qadd(asrv, atid, "Q4", printers="NOSUCH") == 2341, "QAdd with an unknown printer")
r = rap.call(asrv, atid, 70, "zWrLh", "", ["Q2", 52, 0x4000])
ck.check(r.status == 2140, "level 52: %s" % r.status)

# Set information.
ck.check(qset("Q2", 9, "a comment") == 0, "comment")
r = qinfo("Q2")
ck.check(r.records and r.records[0][9] == "a comment", "comment stored: %s" % r.records)
ck.check(qset("Q2", 9, "x" * 49) == 87, "a 49-character comment")
ck.check(qset("Q2", 8, "") == 0, "empty parameters")
r = qinfo("Q2")
p = r.records[0][8] if r.records else ""
ck.check("COPIES=1" in p and "EJECT=AUTO" in p and "BANNER=YES" in p, "parameters: %r" % p)
ck.check(qset("Q2", 6, "pmprint") == 0, "pmprint")
ck.check(qset("Q2", 6, "nosuchproc") == 2168, "a bare processor missing from customs")
for esc in ("../../../bin/sh", "/bin/sh", "C:\\bin\\sh"):
    ck.check(qset("Q2", 6, esc) in (87, 2168) and qset("Q2", 6, esc) != 0, "processor %r" % esc)
ck.check(qset("Q2", 6, "../../../bin/sh") == 87, "relative escape")
ck.check(qset("Q2", 6, "/bin/sh") == 87, "whole-path escape")
secret = bed.path("secret.sep")
with open(secret, "w") as f:
    f.write("secret\n")
os.chmod(secret, 0o600)
os.chown(secret, 0, 0)
open_sep = bed.path("open.sep")
with open(open_sep, "w") as f:
    f.write("banner\n")
os.chmod(open_sep, 0o644)
os.chmod(bed.T, 0o755)
ck.check(qset("Q2", 5, secret) == 5, "an unreadable separator file")
ck.check(qset("Q2", 5, open_sep) == 0, "a readable separator file")
ck.check(qset("Q2", 99, "x") == 87, "parameter number 99")
ck.check(qset("Q2", 13, "x") == 0, "driver name")

# A print window that excludes the current minute pauses the queue; 0 to 1439 releases it.
now = time.gmtime()
minute = now.tm_hour * 60 + now.tm_min
start, until = (minute + 5) % 1440, (minute + 10) % 1440
ck.check(qset("Q1", 3, bytes([start & 0xFF, start >> 8])) == 0, "start")
ck.check(qset("Q1", 4, bytes([until & 0xFF, until >> 8])) == 0, "until")
# A job printed now is held with the queue until the window opens again.
rc, out = bed.smbclient(["-c", "print %s" % open_sep], share="Q1")
ck.check(bed.served(rc, out), "print in a closed window: %d %r" % (rc, out))
ck.check(len(bed.bedtool("lp", "requests").splitlines()) == 1, "held request: %r" %
         bed.bedtool("lp", "requests"))
ck.check(qset("Q1", 3, b"\0\0") == 0 and qset("Q1", 4, bytes([1439 & 0xFF, 1439 >> 8])) == 0,
         "window back")
ck.check(bed.wait_for(lambda: bed.bedtool("lp", "requests").strip() == "", 20),
         "the request was not released: %r" % bed.bedtool("lp", "requests"))

# Pause and continue, delete.
ck.check(rap.call(asrv, atid, 74, "z", "", ["Q2"]).status == 0, "pause Q2")
ck.check(qinfo("Q2").records[0][10] == 1, "Q2 paused")
ck.check(rap.call(asrv, atid, 75, "z", "", ["Q2"]).status == 0, "continue Q2")
ck.check(rap.call(asrv, atid, 73, "z", "", ["Q2"]).status == 0, "delete Q2")
ck.check(not os.path.exists(cls), "class Q2 left after the delete")
ck.check(qinfo("Q2").status == 2150, "Q2 after the delete: %s" % qinfo("Q2").status)
ck.done()
