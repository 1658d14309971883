# The remote-boot calls (APIs 186-197) over a remote-boot database made here in the bed's rpl
# directory, as Administrator (tuser is refused, 5). NetRemoteBootWkstaAdd (189): phase 0
# checks and locks and writes nothing, another session's phase 0 meanwhile 6494, phase 1 adds
# and releases, phase 2 alone releases a lock taken before; a session that drops its
# connection while it holds the lock releases it with its end. A password of fourteen blanks
# leaves the password flag 'N'. The workstation enumeration (186) with profile "NEW" and mode 0
# lists the workstations of "DEFAULT"; the configuration enumeration (197) with a buffer of 0
# gives no records, the count as remaining and the resume position unchanged.
import os
import subprocess

import bed
import rap

ck = bed.Checks()
rpl = os.path.join(bed.ROOT, "rpl")
os.makedirs(os.path.join(rpl, "rplfiles", "binfiles", "dos500"), exist_ok=True)
with open(os.path.join(rpl, "rplfiles", "binfiles", "dos500", "command.com"), "w") as f:
    f.write("x")
with open(os.path.join(rpl, "rplmgr.ini"), "w") as f:
    f.write("[configuration]\nname = DOS500\nos = DOS500\ncomment = DOS 5.00\n")
MAP = os.path.join(rpl, "rpl.map")
with open(MAP, "w") as f:
    f.write("000000000000 ProfileLine ~ boot.cfg fit ~ ~ ~ ~ ,,, dos500 r1 ~ DOS500 DOS~5.00 ~ ~ ~\n"
            "02608C000001 WS1 N dos500.cnf fit1 S ~ ~ ~ ,,, ~ tcp ~ DEFAULT first ~ ~ ~\n"
            "02608C000002 WS2 N dos500.cnf fit2 S ~ ~ ~ ,,, ~ tcp ~ DOS500 second ~ ~ ~\n")
# ozk.srv runs as its own user: the database is its to lock and rewrite.
subprocess.run(["chmod", "-R", "a+rwX", rpl], check=True)

WKSTA = "zzzzWzzzWz"


def conn(user, password, name):
    c = bed.impacket_conn(name, timeout=30)
    c.login(user, password, "TESTDOM")
    return c, c.getSMBServer(), c.connectTree("IPC$")


def add(srv, tid, phase, name="NEWWS", password="pw"):
    data = rap.record(WKSTA, ["02608caaaaaa", name, password, "added", 0, "", "", "", 1,
                              "DOS500"])
    return rap.call(srv, tid, 189, "WsTW", WKSTA, [0, phase], data=data).status


def mapped():
    with open(MAP) as f:
        return f.read()


ac, asrv, atid = conn("Administrator", bed.ADMIN_PASSWORD, "RAPRPLA1")
bc, bsrv, btid = conn("Administrator", bed.ADMIN_PASSWORD, "RAPRPLB1")
tc, tsrv, ttid = conn("tuser", bed.PASSWORD, "RAPRPLT1")

before = mapped()
ck.check(add(asrv, atid, 0) == 0, "phase 0")
ck.check(mapped() == before, "phase 0 writes nothing")
ck.check(add(bsrv, btid, 0, "OTHERWS") == 6494, "another session's phase 0 while locked")
ck.check(add(asrv, atid, 1) == 0, "phase 1")
ck.check(" NEWWS " in mapped(), "phase 1 adds the workstation")
ck.check(add(bsrv, btid, 0, "OTHERWS") == 0, "phase 0 once the lock was released")
ck.check(add(bsrv, btid, 2, "OTHERWS") == 0, "phase 2 alone releases")
# Fourteen blanks are no password.
ck.check(add(asrv, atid, 1, "BLANKWS", " " * 14) == 0, "add with fourteen blanks")
line = [ln for ln in mapped().splitlines() if " BLANKWS " in ln]
ck.check(line and line[0].split()[2] == "N", "password flag of BLANKWS: %r" % line)
ck.check(add(tsrv, ttid, 0, "TUSERWS") == 5, "tuser refused")

# A holder that goes away: its session's end releases the lock.
ck.check(add(asrv, atid, 0, "HELDWS") == 0, "phase 0 before the drop")
ac.getSMBServer().get_socket().close()
ck.check(bed.wait_for(lambda: add(bsrv, btid, 0, "AFTERWS") == 0, 30),
         "a new session's phase 0 after the holder dropped")
add(bsrv, btid, 2, "AFTERWS")

r = rap.call(bsrv, btid, 186, "WzWrLehb4g4", "z", [0, "NEW", 0, 0x1000, b"\0\0\0\0"])
names = sorted(rec[0] for rec in r.records)
ck.check(r.status == 0 and names == ["WS1"], "workstations of NEW: %s %r" % (r.status, names))
r = rap.call(tsrv, ttid, 186, "WzWrLehb4g4", "z", [0, "", 2, 0x1000, b"\0\0\0\0"])
ck.check(r.status == 5, "workstation enumeration as tuser: %s" % r.status)
r = rap.call(bsrv, btid, 197, "WrLehb4g4", "z", [0, 0, b"\x00\x00\x00\x00"])
ck.check(not r.records and r.params[:1] == [1] and r.params[1:] == [b"\0\0\0\0"],
         "configurations without a buffer: %s %r" % (r.status, r.params))
bc.logoff()
tc.logoff()
ck.done()
