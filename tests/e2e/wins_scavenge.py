# ozkbed-args: --capture
# The scavenger of ozk.wins in debug interval mode (NoOfWrkThds 0x80000004, every interval 60 s):
# a name registered and never refreshed is answered at first and released by a scavenging pass
# within 150 s, after which a query finds no such name. SIGTERM ends ozk.wins.
import os
import signal
import subprocess

import bed
import nbns

WINS = "127.0.0.1"
PARAMS = "System\\CurrentControlSet\\Services\\Wins\\Parameters"
ck = bed.Checks()

for name, value in [("NoOfWrkThds", 0x80000004), ("RefreshInterval", 60),
                    ("TombstoneInterval", 60), ("TombstoneTimeout", 60), ("VerifyInterval", 60)]:
    bed.reg_set(PARAMS, name, value)
r = subprocess.run([bed.BEDTOOL, "svc", "start", "ozk.wins"], stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
ck.check(r.returncode == 0, "svc start ozk.wins")
ck.check(bed.wait_for(lambda: (lambda a: a is not None and a.rcode == 3)(
    nbns.query(WINS, "NOSUCHNAME", 0x20, timeout=1.0)), 60), "ozk.wins answers")

a = nbns.register(WINS, "E2EAGING", 0x20, ["127.0.0.9"])
ck.check(a and a[-1].rcode == 0, "registered")
q = nbns.query(WINS, "E2EAGING", 0x20)
ck.check(q is not None and q.rcode == 0, "answered at first: %s" % (q and q.line()))
ck.check(bed.wait_for(lambda: (lambda q: q is not None and q.rcode == 3)(
    nbns.query(WINS, "E2EAGING", 0x20, timeout=1.0)), 150), "released by the scavenger")

for pid in bed.program_pids("ozk.wins"):
    os.kill(pid, signal.SIGTERM)
ck.check(bed.wait_for(lambda: not bed.program_pids("ozk.wins"), 30), "ozk.wins ended")
ck.done()
