# ozkbed-args: --lp
# With the real print driver lpbridge and the LP scheduler lpsched in place of the test driver,
# the server processes start and serve files, the driver reaches the scheduler (pennox -q asks it
# for a class), and the stop ends lpsched.
import os
import subprocess

import bed

ck = bed.Checks()

addons = os.path.join(bed.ROOT, "psaddon")
ck.check(os.listdir(addons) == ["lpbridge.so"], "print drivers: %s" % os.listdir(addons))

src = bed.path("shares", "disk", "lp.txt")
with open(src, "w") as f:
    f.write("printed through lpbridge\n" * 100)
got = os.path.join(bed.T, "lp.got")
rc, out = bed.smbclient(["-c", "get lp.txt %s" % got], share="disk")
ck.check(bed.served(rc, out), "smbclient get: %d %r" % (rc, out))
ck.check(os.path.exists(got) and open(got).read() == open(src).read(), "the file came back wrong")
ck.check(len(bed.pids()) >= 1, "no ozk.srv stays up with lpbridge loaded")

# The LP scheduler answers: pennox -q lists the printer shares whose queue is an LP class, and
# lists nothing when it cannot reach the scheduler.
classes = os.path.join(bed.ROOT, "lp", "etc", "classes")
os.makedirs(classes, exist_ok=True)
with open(os.path.join(classes, "Q1"), "w") as f:
    f.write("P1\n")
bed.bedtool("share", "add", "PQ", "Q1", 0xFFFF, 1)
r = subprocess.run([os.environ["BED_PENNOX"], "-q"], capture_output=True, text=True, timeout=30)
ck.check(r.stdout.split() == ["PQ"], "pennox -q: %r %r" % (r.stdout, r.stderr))

lck = os.path.join(bed.ROOT, ".LCK.lpsched")
ck.check(os.path.exists(lck), "lpsched holds no lock file")
ck.done()
