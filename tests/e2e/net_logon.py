# net logon and logoff as tuser (HOME $T/home/tuser): the password asked without echo under tmux,
# 4657 with the logon server and the user and 6448 with USER; the saved logon taken over by the
# next net command (a second logon names the user logged on, 6442 and 6443, and asks 6465); a
# wrong password ends with status 2; net logoff prints 4658, then 6444 with nobody logged on; as
# root a logon drops the assumed administrator logon without a word. An expired password is
# changed on the controller (6452, asked twice, 6453) and the logon made with the new one.
import os
import shlex
import subprocess

import bed

ck = bed.Checks()
C = bed.collapse
TUSER = 4006
home = bed.tuser_home()


def has(text, *pieces):
    t = C(text)
    return all(C(p) in t for p in pieces)


# The logon server search goes to the domain's logon daemon.
r = subprocess.run([bed.BEDTOOL, "svc", "start", "ozk.dmn"], stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
ck.check(r.returncode == 0 and bed.wait_for(lambda: bed.scnts(bed.SC_SERVERTYPE) & 0x08, 60),
         "ozk.dmn started: %d" % r.returncode)

cmd = "HOME=%s QVNETHLP=1 %s logon tuser; echo STATUS=$?" % (shlex.quote(home), bed.NET)
t = bed.Tmux(cmd, uid=TUSER, name="logon")
ck.check(t.wait(C(bed.msg(4360)).strip(), 30) is not None, "the password prompt")
t.keys(bed.PASSWORD)
screen = t.wait("STATUS=", 60) or ""
t.close()
ck.check(bed.PASSWORD not in screen, "the password does not show")
ck.check("STATUS=0" in screen and has(screen, bed.msg(4657, "\\\\TESTSRV", "tuser"))
         and has(screen, bed.msg(6448, "USER")), "the logon:\n%s" % screen[-800:])

# The saved logon: the next command knows tuser is logged on.
rc, out, err = bed.net(["logon", "tuser", bed.PASSWORD, "/YES"], user="tuser")
ck.check(rc == 0 and has(out, bed.msg(6442, "TUSER"), bed.msg(6443)),
         "a second logon: %d %r %r" % (rc, out, err))
rc, out, err = bed.net(["logoff"], user="tuser")
ck.check(rc == 0 and has(out, bed.msg(4658).split("%")[0]), "net logoff: %d %r %r" % (rc, out, err))
rc, out, err = bed.net(["logoff"], user="tuser")
ck.check(has(out + err, bed.msg(6444)), "logoff with nobody logged on: %d %r %r" % (rc, out, err))

rc, out, err = bed.net(["logon", "tuser", "Wr0ngPassw0rd"], user="tuser")
ck.check(rc == 2, "a wrong password: %d %r %r" % (rc, out, err))

# Root: the assumed administrator logon is dropped silently.
rc, out, err = bed.net(["logon", "tuser", bed.PASSWORD])
ck.check(rc == 0 and "is logged on at this computer" not in C(out + err)
         and has(out, bed.msg(4657, "\\\\TESTSRV", "tuser")),
         "root's logon as tuser: %d %r %r" % (rc, out, err))
bed.net(["logoff"])

# An expired password: 6452 with the domain, the new one asked twice (4364), changed on the
# domain's controller (6453) and the logon made with it.
NEW = "N3w-Pw-76"


def expired_logon(name):
    """net logon of a new account whose password must change, under tmux: (asked, screen)."""
    bed.bedtool("acct", name, "mustchg")
    cmd = "QVNETHLP=1 %s logon %s %s; echo STATUS=$?" % (bed.NET, name, shlex.quote(bed.PASSWORD))
    t = bed.Tmux(cmd, name=name)
    seen = t.wait(C(bed.msg(6452, "TESTDOM")), 30) is not None
    for prompt in (4364, 4361):
        seen = seen and t.wait(C(bed.msg(prompt)).strip(), 30) is not None
        t.keys(NEW)
    screen = t.wait("STATUS=", 60) or ""
    t.close()
    return seen, screen


# The controller search has three rounds of one second; on a loaded machine a round can pass
# unanswered (3713), which leaves the password as it was: a fresh account tries again.
for n in range(3):
    name = "bobexp%d" % n
    seen, screen = expired_logon(name)
    if bed.collapse(bed.msg(3713, "TESTDOM")) not in bed.collapse(screen):
        break
ck.check(seen, "6452, then the new password asked twice")
ck.check("STATUS=0" in screen and has(screen, bed.msg(6453), bed.msg(4657, "\\\\TESTSRV", name)),
         "the password changed and the logon made:\n%s" % screen[-800:])
ck.check(NEW not in screen, "no password shown")
bed.net(["logoff"])
ck.done()
