# ozkbed-args: --peer
# The net admin prompt under tmux, from TESTSRV to PEERSRV as the logged-on Administrator: 6437
# and "[\\PEERSRV] "; net user lists PEERSRV's accounts; a failing command prints its error and
# the prompt comes back; an empty line prompts again; echo with a quoted text keeps its blanks
# (sent to PEERSRV); net send with an unquoted text of two words gives 6045; after a perms line
# whose resource cannot be classified, net user /? shows the syntax (PEERSRV's) instead of that
# error again; two net user tuser /TIMES changes in a row store each its own hours (PEERSRV's
# net user shows them); ExIt ends with status 0, and so does the end of input in a second run.
import os
import subprocess

import bed

ck = bed.Checks()
C = bed.collapse
PW = bed.client_admin_password("Adm1n-p8")
ck.check(bed.peer_run([os.environ["BED_LEDGERCTL"], "passwd", "Administrator", "--password-file",
                       bed.path("client_admin.pw")],
                      env=dict(os.environ, OZK_ROOT=bed.PEER_ROOT))[0] == 0,
         "PEERSRV's Administrator gets the same password")
r = subprocess.run([bed.BEDTOOL, "svc", "start", "ozk.dmn"], stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
ck.check(r.returncode == 0 and bed.wait_for(lambda: bed.scnts(bed.SC_SERVERTYPE) & 0x08, 60),
         "ozk.dmn started: %d" % r.returncode)
rc, out, err = bed.net(["logon", "Administrator", PW])
ck.check(rc == 0, "net logon Administrator: %d %r %r" % (rc, out, err))

PROMPT = "[\\\\PEERSRV] "
PEER_ENV = dict(os.environ, OZK_ROOT=bed.PEER_ROOT, QVNETHLP="1", HOME=bed.path("artifacts"))


def peer_user(name):
    rc, out, err = bed.peer_run([bed.NET, "user", name], env=PEER_ENV)
    return out


t = bed.Tmux("QVNETHLP=1 %s admin '\\\\PEERSRV' /COMMAND; echo STATUS=$?" % bed.NET, name="adm")
prompts = 1
screen = t.wait((PROMPT, prompts), 60) or ""
ck.check(C(bed.msg(6437)) in C(screen), "6437 and the prompt: %r" % screen[-400:])


def line(text, expect=None, timeout=60):
    """Types a line; waits for the next prompt (and expect on the screen); the screen."""
    global prompts
    t.keys(text)
    prompts += 1
    s = t.wait(lambda s: s.count(PROMPT) >= prompts and (expect is None or expect in s), timeout)
    return s or ""


s = line("net user", "User accounts for \\\\PEERSRV")
ck.check("tuser" in s.split("User accounts for")[-1], "net user lists PEERSRV: %r" % s[-600:])
s = line("net user nosuch77", bed.msg(2221))
ck.check(bed.msg(2221) in s, "a failing command, then the prompt: %r" % s[-300:])
s = line("")
ck.check(s != "", "an empty line prompts again")
s = line('echo "hello   world"', "hello   world")
ck.check("hello   world" in s, "the quoted text keeps its blanks: %r" % s[-300:])
s = line("net send nobody77 hello world", C(bed.msg(6045)).split(":")[0])
ck.check(C(bed.msg(6045)) in C(s), "net send with two unquoted words: %r" % s[-300:])

# The mend: a path-classification error of one line does not stay for the next line's syntax.
s = line("net perms \\\\NOSUCH\\d\\x", None, 120)
s = line("net user /?", "NET USER")
shown = s.split(PROMPT)
ck.check(len(shown) > 1 and "NET USER" in shown[-2], "net user /? shows the syntax: %r" % s[-600:])

s = line("net user tuser /TIMES:M,8AM-10AM")
monday = peer_user("tuser")
s = line("net user tuser /TIMES:W,2PM-4PM")
wednesday = peer_user("tuser")
ck.check("Monday" in monday and "Wednesday" not in monday, "the first change's hours: %r" % monday)
ck.check("Wednesday" in wednesday and "Monday" not in wednesday,
         "the second change's own hours: %r" % wednesday)

t.keys("ExIt")
s = t.wait("STATUS=", 60) or ""
ck.check("STATUS=0" in s, "ExIt ends the prompt, status 0: %r" % s[-300:])
t.close()

# The end of input ends it too.
t = bed.Tmux("QVNETHLP=1 %s admin '\\\\PEERSRV' /COMMAND; echo STATUS=$?" % bed.NET, name="eof")
ck.check(t.wait(PROMPT, 60) is not None, "the second prompt")
t.send("C-d")
s = t.wait("STATUS=", 60) or ""
ck.check("STATUS=0" in s, "the end of input ends the prompt: %r" % s[-300:])
t.close()
ck.done()
