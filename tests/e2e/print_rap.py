# ozkbed-args: --lp --capture
# The DosPrint calls against TESTSRV's print handlers: every call gets the server's status
# back, the queue listing at levels 1 and 3 names Q1, tshark's LANMAN decoder names each request
# as sent with its descriptors, and the checks that answer here send nothing.
import os
import subprocess

import bed

ck = bed.Checks()
bed.bedtool("lp", "printer", "P1", "Q1")
bed.bedtool("share", "add", "Q1", "Q1", 0xFFFF, 1)

T = "\\\\TESTSRV"
# (lmcli line, tshark's function name, parameter and data descriptors)
rows = [
    ("qenum %s 1" % T, "WPrintQEnum", "WrLeh", "B13BWWWzzzzzWW"),
    ("qenum %s 3" % T, "WPrintQEnum", "WrLeh", "zWWWWzzzzWWzzl"),
    ("qinfo %s Q1 3" % T, "WPrintQGetInfo", "zWrLh", "zWWWWzzzzWWzzl"),
    ("qset %s Q1 3 9 comment" % T, "WPrintQSetInfo", "zWsTP", "zWWWzzzzzWWzzl"),
    ("qadd %s NEWQ" % T, "WPrintQAdd", "WsT", "B13BWWWzzzzzWW"),
    ("qpause %s Q1" % T, "WPrintQPause", "z", ""),
    ("qcont %s Q1" % T, "WPrintQContinue", "z", ""),
    ("qpurge %s Q1" % T, "WPrintQPurge", "z", ""),
    ("qdel %s NOSUCH" % T, "WPrintQDel", "z", ""),
    ("jenum %s Q1 2" % T, "WPrintJobEnum", "zWrLeh", "WWzWWDDzz"),
    ("jinfo %s 999 1" % T, "WPrintJobGetInfo", "WWrLh", "WB21BB16B10zWWzDDz"),
    ("jset %s 999 1 11 note" % T, "WPrintJobSetInfo", "WWsTP", "WB22B16B10zWWzDDz"),
    ("jdel %s 999" % T, "WPrintJobDel", "W", ""),
    ("jpause %s 999" % T, "WPrintJobPause", "W", ""),
    ("jcont %s 999" % T, "WPrintJobContinue", "W", ""),
    ("denum %s 3" % T, "WPrintDestEnum", "WrLeh", "zzzWWzzzWW"),
    ("dinfo %s P1 3" % T, "WPrintDestGetInfo", "zWrLh", "zzzWWzzzWW"),
    ("dcontrol %s P1 77" % T, "WPrintDestControl", "zW", ""),
    ("dadd %s NEWP" % T, "WPrintDestAdd", "WsT", "zzzWWzzzWW"),
    ("dset %s P1 7 comment" % T, "WPrintDestSetInfo", "zWsTP", "zzzWWzzzWW"),
    ("ddel %s NOSUCH" % T, "WPrintDestDel", "z", ""),
]
# Answered here: not implemented, bad fields.
local = [
    ("jgetid", 120),
    ("qset %s Q1 3 15 x" % T, 87),
    ("qset %s Q1 3 7 x" % T, 87),
    ("jset %s 1 1 12 x" % T, 87),
    ("dset %s P1 4 x" % T, 87),
]
lines = ["logon tuser %s TESTDOM" % bed.PASSWORD] + ["dosprint " + r[0] for r in rows]
lines += ["dosprint " + l[0] for l in local]
res = bed.lmcli(lines)
ck.check(len(res) == len(lines) and res[0]["rc"] == 0, "every call answered: %s" % res)
got = dict(zip([r[0] for r in rows] + [l[0] for l in local], res[1:]))
for line, _, _, _ in rows:
    r = got.get(line, {"rc": -1})
    ck.check(r["rc"] not in (-1, 53, 2114, 2140, 120), "%s: the server's status: %s" % (line, r))
for line, want in local:
    ck.check(got.get(line, {}).get("rc") == want, "%s: %s, want %d" % (line, got.get(line), want))
for line in ("qenum %s 1" % T, "qenum %s 3" % T):
    r = got.get(line, {})
    ck.check(r.get("rc") == 0 and "Q1" in r.get("names", "").split("/"),
             "%s lists Q1: %s" % (line, r))
ck.check(got.get("qinfo %s Q1 3" % T, {}).get("rc") == 0, "queue information at level 3")

cap = bed.path("artifacts", "capture.pcapng")


def requests():
    if not os.path.exists(cap):
        return ""
    return subprocess.run(["tshark", "-r", cap, "-o", "tcp.analyze_sequence_numbers:FALSE", "-Y",
                           "lanman && tcp.dstport == 139 && ip.dst == 127.0.0.1", "-V"],
                          capture_output=True, text=True).stdout


bed.wait_for(lambda: requests().count("Microsoft Windows Lanman Remote API Protocol") >=
             len(rows), 30)
req = requests()
blocks = req.split("Microsoft Windows Lanman Remote API Protocol")[1:]
ck.check(len(blocks) == len(rows), "%d requests for %d remote calls" % (len(blocks), len(rows)))
for line, fn, pdesc, ddesc in rows:
    hit = [b for b in blocks if "Function Code: %s" % fn in b and
           "Parameter Descriptor: %s\n" % pdesc in b and
           (not ddesc or "Return Descriptor: %s\n" % ddesc in b)]
    ck.check(hit, "%s: tshark names %s %s %s" % (line, fn, pdesc, ddesc))
ck.done()
