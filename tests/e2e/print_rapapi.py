# ozkbed-args: --lp
# The destination and job APIs by descriptor (tests/bed/rap.py): destination list and records,
# control of a printer (pause leaves it disabled and rejecting with the server's reason, continue
# enables it, the events), the refusals (nothing printing, bad operation, no rights, unknown and
# hidden names), and the job owner rule: tuser pauses, resumes and deletes his own job, another
# user's job is refused; an enumeration with no buffer gives the total only.
import os
import re

import bed
import rap

ck = bed.Checks()
REASON = "Disabled/Rejected by the Quorvane Server."

bed.bedtool("shm", "set", "Scnts", bed.SC_PRINTLOGMASK, 7)
bed.bedtool("lp", "printer", "P1", "Q1")
bed.bedtool("lp", "printer", "ozknul")
bed.bedtool("share", "add", "Q1", "Q1", 0xFFFF, 1)
bed.bedtool("acct", "BOB", "normal")


def conn(user, password, name):
    c = bed.impacket_conn(name)
    c.login(user, password, "TESTDOM")
    return c, c.getSMBServer(), c.connectTree("IPC$")


ac, asrv, atid = conn("Administrator", bed.ADMIN_PASSWORD, "RAPADM01")
tc, tsrv, ttid = conn("tuser", bed.PASSWORD, "RAPTUS01")

# Destinations: P1 and NUL, never ozknone; h counts them.
r = rap.call(asrv, atid, 84, "WrLeh", "B9", [0, 0x4000])
names = sorted(x[0] for x in r.records)
ck.check(r.status == 0 and names == ["NUL", "P1"] and r.params == [2],
         "dest enum: %s %s %s" % (r.status, names, r.params))
r = rap.call(asrv, atid, 84, "WrLeh", "B9", [0, 0])
ck.check(r.status == 0 and r.entries == 0 and r.params == [2], "dest enum without a buffer: %s %s %s"
         % (r.status, r.entries, r.params))
r = rap.call(asrv, atid, 85, "zWrLh", "B9", ["nul", 0, 0x400])
ck.check(r.status == 0 and r.records and r.records[0][0] == "NUL" and r.params == [9],
         "dest info nul: %s %s %s" % (r.status, r.records, r.params))
r = rap.call(asrv, atid, 85, "zWrLh", "B9B21WWzW", ["P1", 1, 0x400])
ck.check(r.status == 0 and r.records and r.records[0][2:4] == [0, 4] and r.params == [41],
         "dest info P1 level 1: %s %s %s" % (r.status, r.records, r.params))
for name, level, want in (("ozknone", 0, 2152), ("nosuch", 0, 2152), ("P1", 4, 124)):
    r = rap.call(asrv, atid, 85, "zWrLh", "B9", [name, level, 0x400])
    ck.check(r.status == want, "dest info %s level %d: %s" % (name, level, r.status))

# Control: the refusals, then pause and continue.
for op, want in ((0, 2158), (4, 2159)):
    r = rap.call(asrv, atid, 86, "zW", "", ["P1", op])
    ck.check(r.status == want, "dest control op %d: %s" % (op, r.status))
r = rap.call(tsrv, ttid, 86, "zW", "", ["P1", 1])
ck.check(r.status == 5, "dest control by tuser: %s" % r.status)
r = rap.call(asrv, atid, 86, "zW", "", ["P1", 1])
ck.check(r.status == 0, "dest pause: %s" % r.status)
r = rap.call(asrv, atid, 85, "zWrLh", "B9B21WWzW", ["P1", 1, 0x400])
ck.check(r.records and r.records[0][3] == 0x41, "paused status: %s" % r.records)
events = bed.events("System")
ck.check(any(e[0] & 0xFFFF == 6 and e[2] == ["P1"] for e in events), "no event 0x80000006: %s" % events[-3:])
r = rap.call(asrv, atid, 86, "zW", "", ["P1", 2])
ck.check(r.status == 0, "dest continue: %s" % r.status)
r = rap.call(asrv, atid, 85, "zWrLh", "B9B21WWzW", ["P1", 1, 0x400])
ck.check(r.records and r.records[0][3] == 0x04, "continued status: %s" % r.records)
ck.check(any(e[0] & 0xFFFF == 7 and e[2] == ["P1"] for e in bed.events("System")), "no event 0x80000007")

# Jobs: one of tuser's, held on the disabled printer.
bed.bedtool("lp", "disable", "P1")
src = bed.path("print.src")
with open(src, "wb") as f:
    f.write(b"job\n" * 100)
rc, out = bed.smbclient(["-c", "print %s" % src], share="Q1")
ck.check(bed.served(rc, out), "print: %d %r" % (rc, out))
r = rap.call(tsrv, ttid, 76, "zWrLeh", "WWzWWDDzz", ["Q1", 2, 0])
ck.check(r.status == 0 and r.entries == 0 and r.params == [1], "job enum without a buffer: %s %s %s"
         % (r.status, r.entries, r.params))
r = rap.call(tsrv, ttid, 76, "zWrLeh", "WWzWWDDzz", ["Q1", 2, 0x4000])
ck.check(r.status == 0 and len(r.records) == 1, "job enum: %s %s" % (r.status, r.records))
jobid = r.records[0][0] if r.records else 0
bc, bsrv, btid = conn("BOB", bed.PASSWORD, "RAPBOB01")
for api in (82, 83, 81):
    r = rap.call(bsrv, btid, api, "W", "", [jobid])
    ck.check(r.status == 5, "API %d by another user: %s" % (api, r.status))
for api in (82, 83):
    r = rap.call(tsrv, ttid, api, "W", "", [jobid])
    ck.check(r.status == 0, "API %d by the owner: %s" % (api, r.status))
r = rap.call(tsrv, ttid, 77, "WWrLh", "WB21BB16B10zWWzDDz", [jobid, 1, 0x400])
ck.check(r.status == 0 and r.records and r.records[0][1] == "TUSER", "job info: %s %s" %
         (r.status, r.records))
# Set information: 18 changes nothing, 11 keeps the first 47 of 49 characters, position 1 of a
# job that is already first changes nothing.
L1 = "WB21BB16B10zWWzDDz"


def jset(parm, value, level=1, srv=tsrv, tid=ttid):
    data = value if isinstance(value, bytes) else value.encode() + b"\0"
    return rap.call(srv, tid, 147, "WWsTP", L1, [jobid, level, parm], data=data).status


ck.check(jset(18, b"\4\0\0\0") == 0, "set driver data")
ck.check(jset(11, "c" * 49) == 0, "set a 49-character comment")
r = rap.call(tsrv, ttid, 77, "WWrLh", L1, [jobid, 1, 0x400])
ck.check(r.records and r.records[0][11] == "c" * 47, "comment stored: %s" % r.records)
ck.check(jset(11, "d" * 48) == 0 and
         rap.call(tsrv, ttid, 77, "WWrLh", L1, [jobid, 1, 0x400]).records[0][11] == "d" * 48,
         "a 48-character comment")
ck.check(jset(12, "doc") == 50, "document at level 1")
ck.check(jset(99, "x") == 87, "parameter number 99")
ck.check(jset(3, "n" * 16) == 87, "a 16-character notify name")
ck.check(jset(11, "x", srv=bsrv, tid=btid) == 5, "set by another user")
r = rap.call(tsrv, ttid, 81, "W", "", [jobid])
ck.check(r.status == 0, "delete by the owner: %s" % r.status)
r = rap.call(tsrv, ttid, 81, "W", "", [0])
ck.check(r.status == 2151, "delete of job 0: %s" % r.status)
ck.check(bed.bedtool("lp", "requests").strip() == "", "LP requests: %r" % bed.bedtool("lp", "requests"))
bed.bedtool("lp", "enable", "P1")
ck.done()
