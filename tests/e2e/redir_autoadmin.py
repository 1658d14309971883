# The redirector's trusted local logon: lmcli as root without a logged-on user reaches TESTSRV
# through the code-6 channel of ozk.ctrl and is the administrator there (ozk.ctrl's trace names
# its calling name; a file it makes belongs to the administrator's UNIX account); with the
# server's EnableSecuritySignature 1 the vouched session stays unsigned and works. lmcli as
# tuser gets no channel and logs on by itself; to IMPSRV a root process never asks for code 6.
import glob
import os
import pwd
import subprocess

import bed

ck = bed.Checks()
disk = bed.path("shares", "disk")


def traces():
    text = ""
    for f in glob.glob(os.path.join(bed.ROOT, "debug", "*")):
        try:
            text += open(f, errors="replace").read()
        except OSError:
            pass
    return text


def ctrlpipe_connects(log):
    """connect calls to the control pipe in an strace log."""
    return sum(1 for l in open(log) if "connect(" in l and ".ctrlpipe" in l)


env = {"ASAN_OPTIONS": "detect_leaks=0"}  # the sanitizer's leak check does not run under strace
log = bed.path("artifacts", "autoadmin.strace")
lines = ["use T: \\\\TESTSRV\\DISK", "open T:\\byroot.txt 0x12 2", "write 5000 6869", "close 5000",
         "find T:\\*", "unuse T:"]
r = subprocess.run(["strace", "-f", "-e", "trace=connect", "-o", log, bed.LMCLI],
                   input="\n".join(lines) + "\n", capture_output=True, text=True, timeout=120,
                   env=dict(os.environ, **env))
res = [l for l in r.stdout.splitlines()]
ck.check(len(res) == len(lines) and all(l.startswith("rc=0") for l in res),
         "root's calls through the trusted logon: %s %s" % (res, r.stderr[-500:]))
ck.check(ctrlpipe_connects(log) == 1, "one code-6 request: %d" % ctrlpipe_connects(log))
ck.check(bed.wait_for(lambda: "be whoever it wants to be!" in traces()),
         "ozk.ctrl let the redirector's session in")
made = [n for n in os.listdir(disk) if n.lower() == "byroot.txt"]
if ck.check(len(made) == 1, "the file made: %s" % os.listdir(disk)):
    owner = os.stat(os.path.join(disk, made[0])).st_uid
    ck.check(owner != 4006 and owner != 0, "owned by the administrator's account: uid %d" % owner)

# tuser: no channel, its own logon.
c = bed.Lmcli(uid=4006)
res = [c.call("logon tuser %s TESTDOM" % bed.PASSWORD), c.call("use T: \\\\TESTSRV\\DISK"),
       c.call("open T:\\bytuser.txt 0x12 2"), c.call("close 5000"), c.call("unuse T:")]
c.close()
ck.check(all(x["rc"] == 0 for x in res), "tuser's own logon: %s" % res)
made = [n for n in os.listdir(disk) if n.lower() == "bytuser.txt"]
ck.check(len(made) == 1 and os.stat(os.path.join(disk, made[0])).st_uid == 4006,
         "tuser's file is tuser's")

# Root to impacket's server: no code-6 request.
data = bed.path("autoimp")
os.makedirs(data, exist_ok=True)
srv = bed.impacket_server("IMPSRV", "127.0.0.2", {"DATA": data})
try:
    log2 = bed.path("artifacts", "autoadmin-imp.strace")
    r = subprocess.run(["strace", "-f", "-e", "trace=connect", "-o", log2, bed.LMCLI],
                       input="logon tuser %s TESTDOM\nuse Q: \\\\IMPSRV\\DATA\nunuse Q:\n" %
                       bed.PASSWORD, capture_output=True, text=True, timeout=120,
                       env=dict(os.environ, **env))
    ck.check(r.stdout.splitlines() == ["rc=0"] * 3, "root to IMPSRV: %s" % r.stdout)
    ck.check(ctrlpipe_connects(log2) == 0, "no code-6 request to IMPSRV")
finally:
    srv.kill()
    srv.wait()
ck.done()
