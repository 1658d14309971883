# net's time, service and logon commands against the bed's running server, as root and as
# tuser: the time of TESTSRV with and without /SET, the started services, the server start and
# stop refusals, pause and continue of the server, and the logon refusals.
import subprocess

import bed

ck = bed.Checks()
C = bed.collapse


def has(text, *pieces):
    t = C(text)
    return all(C(p) in t for p in pieces)


# The time of the server (the bed runs in UTC), the success message; /SET /NO asks nothing and
# sets nothing.
rc, out, err = bed.net(["time", "\\\\TESTSRV"])
ck.check(rc == 0 and has(out, "Current time at \\\\TESTSRV is", bed.msg(3500)),
         "net time \\\\TESTSRV: %d %r %r" % (rc, out, err))
rc, out, err = bed.net(["time", "\\\\TESTSRV", "/SET", "/NO"])
ck.check(rc == 0 and has(out, "Current time at \\\\TESTSRV is") and bed.msg(3500) not in C(out),
         "net time /SET /NO: %d %r %r" % (rc, out, err))

# The time source and controller searches: none of the first, no controller of SALES, TESTSRV as
# TESTDOM's.
rc, out, err = bed.net(["time"])
ck.check(rc == 2 and has(err, bed.msg(3912)), "net time without a time source: %d %r" % (rc, err))
rc, out, err = bed.net(["time", "/DOMAIN:SALES"])
ck.check(rc == 2 and has(err, bed.msg(3913, "SALES")), "/DOMAIN:SALES: %d %r" % (rc, err))
rc, out, err = bed.net(["time", "/DOMAIN"])
ck.check(rc == 0 and has(out, "Current time at \\\\TESTSRV is", bed.msg(3500)),
         "/DOMAIN: %d %r %r" % (rc, out, err))

# /SET asks first (answered no under tmux: the machine's clock is never set here).
t = bed.Tmux("QVNETHLP=1 %s time \\\\\\\\TESTSRV /SET; echo STATUS=$?" % bed.NET, name="timeset")
ck.check(t.wait("Do you want to set the local computer's time", 30) is not None,
         "the /SET question")
t.keys("n")
screen = t.wait("STATUS=", 30) or ""
t.close()
ck.check("STATUS=0" in screen, "the /SET question answered no: %r" % screen[-300:])

# The started services, three columns.
rc, out, err = bed.net(["start"])
ck.check(rc == 0 and has(out, bed.msg(3520), bed.msg(3500)),
         "net start: %d %r %r" % (rc, out, err))

# The server runs: its start is refused before the script runs; its stop needs root.
for user in (None, "tuser"):
    rc, out, err = bed.net(["start", "server"], user=user)
    ck.check(rc == 2 and has(err, bed.msg(2182)),
             "%s: net start server: %d %r" % (user or "root", rc, err))
rc, out, err = bed.net(["stop", "server"], user="tuser")
ck.check(rc == 2 and has(err, bed.msg(6124)), "tuser: net stop server: %d %r" % (rc, err))

# Setting the clock needs the right: tuser's /SET /YES ends with 5.
rc, out, err = bed.net(["time", "\\\\TESTSRV", "/SET", "/YES"], user="tuser")
ck.check(rc == 2 and has(err, bed.msg(6455, "5")), "tuser: net time /SET /YES: %d %r" % (rc, err))

# Pause and continue of the server: a new tree connection is refused as paused meanwhile; tuser
# lacks the session right that the pause needs.
def smbclient_ls():
    r = subprocess.run(["smbclient", "-s", bed.path("client.conf"), "//TESTSRV/disk", "-I",
                        "127.0.0.1", "-U", "tuser%" + bed.PASSWORD, "-c", "ls"],
                       capture_output=True, text=True, timeout=60)
    return r.returncode, r.stdout + r.stderr


rc, out, err = bed.net(["pause", "server"], user="tuser")
ck.check(rc == 2 and has(err, bed.msg(6455, "5")), "tuser: net pause server: %d %r" % (rc, err))
rc, out, err = bed.net(["pause", "server"])
ck.check(rc == 0 and has(out, bed.msg(3537, "SERVER")), "net pause server: %d %r %r"
         % (rc, out, err))
rc, text = smbclient_ls()
ck.check(rc != 0 and "NT_STATUS_SHARING_PAUSED" in text, "smbclient while paused: %d %r"
         % (rc, text[-300:]))
rc, out, err = bed.net(["continue", "server"])
ck.check(rc == 0 and has(out, bed.msg(3536, "SERVER")), "net continue server: %d %r %r"
         % (rc, out, err))
rc, text = smbclient_ls()
ck.check("NT_STATUS_SHARING_PAUSED" not in text and "NT_STATUS_LOGON" not in text,
         "smbclient after continue: %d %r" % (rc, text[-300:]))

# Logon and logoff are refused while OZKUSER names the user.
for args in (["logon", "tuser", "pw"], ["logoff"]):
    rc, out, err = bed.net(args, user="tuser", env={"OZKUSER": "tuser"})
    ck.check(rc == 2 and has(err, bed.msg(6128)), "net %s with OZKUSER: %d %r" % (args[0], rc, err))

ck.done()
