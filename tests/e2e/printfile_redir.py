# ozkbed-args: --lp --capture
# The redirector's printer use against our own server: NET USE LPT1: \\TESTSRV\Q1 (a spool use),
# then LPT1 opened, written in pieces larger than one SMB and closed, as a program that prints to
# LPT1 does. The redirector takes the print-file road (OPEN/WRITE/CLOSE_PRINT_FILE); the server
# queues one job with the data while the printer is disabled, and it prints byte for byte once
# the printer is enabled. Writes after the use is gone fail; the capture shows the print-file
# commands answered with success.
import os
import random
import subprocess

import bed

ck = bed.Checks()
bed.bedtool("lp", "printer", "P1", "Q1")
bed.bedtool("share", "add", "Q1", "Q1", 0xFFFF, 1)
out_dir = os.path.join(bed.ROOT, "lp", "spool", "out", "P1")
data = random.Random(46).randbytes(70000) + b"\r\nthe end of the LPT1 job"
src = bed.path("artifacts", "lpt1.in")
with open(src, "wb") as f:
    f.write(data)
os.chmod(src, 0o644)
os.chmod(bed.path("artifacts"), 0o777)

bed.bedtool("lp", "disable", "P1")
c = bed.Lmcli(uid=4006)
ck.check(c.call("logon tuser %s TESTDOM" % bed.PASSWORD)["rc"] == 0, "logon")
r = c.call("use LPT1: \\\\TESTSRV\\Q1 - 1")
if ck.check(r["rc"] == 0, "use LPT1: %s" % r):
    u = c.call("useinfo LPT1:")
    ck.check(u["rc"] == 0 and u.get("type") == "1", "the use is a spool use: %s" % u)
    o = c.call("open LPT1: 0x12 0x11")
    ck.check(o["rc"] == 0, "open LPT1: %s" % o)
    h = o.get("handle", "0")
    w = c.call("write %s @%s" % (h, src))
    ck.check(w["rc"] == 0 and w.get("n") == str(len(data)), "write: %s" % w)
    ck.check(c.call("close %s" % h)["rc"] == 0, "close")
    jobs = bed.bedtool("lp", "requests").splitlines()
    ck.check(len(jobs) == 1, "LP requests while the printer is disabled: %r" % jobs)
    ck.check(c.call("unuse LPT1:")["rc"] == 0, "unuse LPT1:")
    o = c.call("open LPT1: 0x12 0x11")
    ck.check(o["rc"] != 0, "open LPT1 with the use gone: %s" % o)
c.close()

bed.bedtool("lp", "enable", "P1")


def printed():
    return os.path.isdir(out_dir) and os.listdir(out_dir)


ck.check(bed.wait_for(printed, 20), "nothing reached %s" % out_dir)
if printed():
    names = sorted(os.listdir(out_dir))
    ck.check(len(names) == 1, "printed files: %s" % names)
    with open(os.path.join(out_dir, names[0]), "rb") as f:
        got = f.read()
    ck.check(got == data, "the printed file differs: %d bytes, sent %d" % (len(got), len(data)))


def commands(port):
    rows = bed.tshark("-Y", "smb && tcp.%s == 139" % port, "-T", "fields", "-e", "smb.cmd", "-e",
                      "smb.nt_status", "-e", "smb.error_class")
    got = []
    for line in rows.splitlines():
        f = (line.split("\t") + ["", "", ""])[:3]
        st = f[1].split(",")[0] or f[2].split(",")[0] or "0"
        got += [(int(x, 0), int(st, 0)) for x in f[0].split(",") if x]
    return got


bed.wait_for(lambda: any(cmd == 0xC2 for cmd, _ in commands("srcport")), 30)
replies = commands("srcport")
for cmd in (0xC0, 0xC1, 0xC2):
    ck.check(any(x == cmd and st == 0 for x, st in replies),
             "no successful reply to 0x%02X: %s" % (cmd, sorted(set(replies))))
ck.check(sum(1 for x, _ in commands("dstport") if x == 0xC0) == 1, "one OPEN_PRINT_FILE")
bad = bed.tshark("-Y", "_ws.malformed && tcp.srcport == 139")
ck.check(bad.strip() == "", "malformed replies:\n" + bad)
ck.done()
