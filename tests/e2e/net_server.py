# net stop server and net start server as root through the init script (the bed binds
# scripts/kz_srv over /etc/init.d/kz_srv): the stop with /YES ends a running NETLOGON first,
# prints 3527 and 3529 and ozk.ctrl is gone; while it is stopped, net stop server gives 2114 and
# tuser's start 6124; root's start prints 3522, dots and 3524, and ozk.ctrl, ozk.srv and ozk.dmn
# run afterwards (the installed logon daemon, which starts NETLOGON as srvservices lists it: the
# server-type bit 0x08); smbclient is served again; the init script's stop ends ozk.dmn.
import os
import subprocess

import bed

ck = bed.Checks()
C = bed.collapse


def has(text, *pieces):
    t = C(text)
    return all(C(p) in t for p in pieces)


def running(name):
    return bool(bed.program_pids(name))


ck.check(os.access("/etc/init.d/kz_srv", os.X_OK), "the bed's init script")
# The logon daemon runs: the server's stop ends it first.
r = subprocess.run([bed.BEDTOOL, "svc", "start", "ozk.dmn"], stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
ck.check(r.returncode == 0 and bed.wait_for(lambda: bed.scnts(bed.SC_SERVERTYPE) & 0x08, 60),
         "ozk.dmn started: %d" % r.returncode)
rc, out, err = bed.net(["stop", "server", "/YES"], timeout=180)
ck.check(rc == 0 and has(out, bed.msg(3529, "NETLOGON"), bed.msg(3527, "SERVER"),
                         bed.msg(3529, "SERVER")),
         "net stop server /YES: %d %r %r" % (rc, out, err))
ck.check(C(out).find(C(bed.msg(3529, "NETLOGON"))) < C(out).find(C(bed.msg(3527, "SERVER"))),
         "NETLOGON stopped before the server: %r" % out)
ck.check(bed.wait_for(lambda: not running("ozk.ctrl"), 30), "ozk.ctrl gone after the stop")
ck.check(bed.wait_for(lambda: not running("ozk.dmn"), 30), "ozk.dmn gone after the stop")

rc, out, err = bed.net(["stop", "server"])
ck.check(rc == 2 and has(err, bed.msg(2114)), "net stop server while stopped: %d %r" % (rc, err))
rc, out, err = bed.net(["start", "server"], user="tuser")
ck.check(rc == 2 and has(err, bed.msg(6124)), "tuser: net start server: %d %r" % (rc, err))

rc, out, err = bed.net(["start", "server"], timeout=300)
ck.check(rc == 0 and has(out, bed.msg(3522, "SERVER"), bed.msg(3524, "SERVER")) and "." in out,
         "net start server: %d %r %r" % (rc, out, err))
for name in ("ozk.ctrl", "ozk.srv", "ozk.dmn"):
    ck.check(running(name), "%s runs after the start" % name)
dmn = os.path.realpath(os.path.join(bed.ROOT, "service", "ozk.dmn"))
exes = [os.path.realpath("/proc/%d/exe" % p) for p in bed.program_pids("ozk.dmn")]
ck.check(exes == [dmn], "the logon daemon is the installed program: %r" % exes)
ck.check(bed.wait_for(lambda: bed.scnts(bed.SC_SERVERTYPE) & 0x08, 60),
         "NETLOGON started by the logon daemon: %#x" % bed.scnts(bed.SC_SERVERTYPE))
r = subprocess.run(["smbclient", "-s", bed.path("client.conf"), "//TESTSRV/disk", "-I",
                    "127.0.0.1", "-U", "tuser%" + bed.PASSWORD, "-c", "ls"],
                   capture_output=True, text=True, timeout=60)
ck.check("NT_STATUS_CONNECTION" not in r.stdout + r.stderr and "tree connect failed" not in
         r.stdout + r.stderr, "smbclient after the start: %r" % (r.stdout + r.stderr)[-300:])
r = subprocess.run(["/etc/init.d/kz_srv", "stop"], capture_output=True, text=True, timeout=60)
ck.check(r.returncode == 0, "kz_srv stop: %d %r" % (r.returncode, r.stderr))
ck.check(bed.wait_for(lambda: not running("ozk.dmn") and not running("ozk.ctrl"), 60),
         "ozk.ctrl and ozk.dmn gone after the init script's stop")
ck.done()
