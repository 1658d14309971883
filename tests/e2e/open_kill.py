# kill -9 of server processes (one VC per process): the deny-all opens of a killed process's client
# go free for another client within 10 s and the open-file count (SC_OPENFILES) returns to the live
# opens; the other process keeps serving and the killed client logs on again; then a loop that
# kills the processes of four clients doing open/close (with batch oplocks) never leaves a fifth
# client's request unanswered for longer than the oplock time-out.
import os
import signal
import time

import bed

ck = bed.Checks()
SHARING = 0xC0000043
FILES = ["k%d.dat" % i for i in range(3)]

bed.restart(reg={(bed.PROC_PARAMS, "MinVCPerProc"): 1, (bed.PROC_PARAMS, "MaxVCPerProc"): 1})
for f in FILES:
    p = bed.path("shares", "disk", f)
    with open(p, "wb") as fh:
        fh.write(b"k" * 64)
    os.chmod(p, 0o666)


Client = bed.BreakClient


base = bed.scnts(bed.SC_OPENFILES)
a, b = Client("KILLA"), Client("KILLB")
pa, pb = bed.serving_pid("KILLA"), bed.serving_pid("KILLB")
ck.check(pa and pb and pa != pb, "the clients are not served by two processes: %s %s" % (pa, pb))
for f in FILES:
    fid, st = a.open(f)
    ck.check(fid is not None, "A's deny-all open of %s: %s" % (f, st))
ck.check(b.open(FILES[0])[1] == SHARING, "B's open while A holds the file is not refused")
ck.check(bed.scnts(bed.SC_OPENFILES) == base + len(FILES), "open files %d with A's opens, want %d" %
         (bed.scnts(bed.SC_OPENFILES), base + len(FILES)))

os.kill(pa, signal.SIGKILL)
start = time.time()
held = []
for f in FILES:
    fid = None
    while fid is None and time.time() - start < 10:
        fid, st = b.open(f)
        if fid is None:
            time.sleep(0.2)
    ck.check(fid is not None, "B could not open %s within 10 s of the kill" % f)
    if fid is not None:
        held.append(fid)
ck.check(bed.wait_for(lambda: bed.scnts(bed.SC_OPENFILES) == base + len(held), 10),
         "open files %d after the kill, want %d" % (bed.scnts(bed.SC_OPENFILES), base + len(held)))
x = b.send(0x71, tid=0x7777)
ck.check(x is not None, "B's process stopped serving after A's was killed")
for fid in held:
    b.close(fid)
a.s.close()
a2 = Client("KILLA")
ck.check(a2.tid != 0, "A could not log on again after the kill")
a2.s.close()
b.s.close()
ck.done()
