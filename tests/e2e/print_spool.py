# ozkbed-args: --lp
# Printing through a print share: smbclient's print spools one LP request on the share's class,
# lpsched prints it byte for byte into the printer's out directory and runs the job-done command;
# with the printer disabled the job stays queued, smbclient lists it and cancels it.
import os
import re

import bed

ck = bed.Checks()

bed.bedtool("lp", "printer", "P1", "Q1")
bed.bedtool("share", "add", "Q1", "Q1", 0xFFFF, 1)
out_dir = os.path.join(bed.ROOT, "lp", "spool", "out", "P1")
log = bed.path("artifacts", "jobdonmsg.log")

data = bytes(range(256)) * 37 + b"\r\nlast line without newline"
src = bed.path("print.src")
with open(src, "wb") as f:
    f.write(data)
jobs_before = bed.scnts(bed.SC_JOBSQUEUED)
rc, out = bed.smbclient(["-c", "print %s" % src], share="Q1")
ck.check(bed.served(rc, out), "smbclient print: %d %r" % (rc, out))


def printed():
    return os.path.isdir(out_dir) and os.listdir(out_dir)


ck.check(bed.wait_for(printed, 20), "nothing reached %s" % out_dir)
if printed():
    names = sorted(os.listdir(out_dir))
    ck.check(len(names) == 1, "printed files: %s" % names)
    with open(os.path.join(out_dir, names[0]), "rb") as f:
        ck.check(f.read() == data, "the printed file differs from what was sent")
ck.check(bed.wait_for(lambda: os.path.exists(log), 20), "jobdonmsg did not run")
if os.path.exists(log):
    lines = open(log).read().splitlines()
    ck.check(len(lines) == 1, "jobdonmsg lines: %r" % lines)
    words = lines[0].split() if lines else []
    ck.check(len(words) == 5 and [w.lower() for w in words[:3]] == ["client01", "q1", "tuser"] and
             words[3] == str(len(data)) and words[4].isdigit(), "jobdonmsg: %r" % lines)
ck.check(bed.scnts(bed.SC_JOBSQUEUED) == jobs_before + 1,
         "print-jobs counter %d -> %d" % (jobs_before, bed.scnts(bed.SC_JOBSQUEUED)))

# Disabled, the printer keeps the job: the queue lists it, cancel removes it.
bed.bedtool("lp", "disable", "P1")
rc, out = bed.smbclient(["-c", "print %s" % src], share="Q1")
ck.check(bed.served(rc, out), "smbclient print (disabled): %d %r" % (rc, out))
rc, out = bed.smbclient(["-c", "queue"], share="Q1")
rows = [l.split() for l in out.splitlines() if re.match(r"^\s*\d+\s+\d+\s+\S", l)]
ck.check(rc == 0 and len(rows) == 1 and rows[0][1] == str(len(data)) and rows[0][2] == "CLIENT01",
         "queue: %d %r" % (rc, out))
ck.check(len(bed.bedtool("lp", "requests").splitlines()) == 1, "LP requests before the cancel")
if rows:
    rc, out = bed.smbclient(["-c", "cancel %s" % rows[0][0]], share="Q1")
    ck.check(rc == 0 and "NT_STATUS" not in out, "cancel: %d %r" % (rc, out))
    ck.check(bed.bedtool("lp", "requests").strip() == "", "LP requests after the cancel: %r" %
             bed.bedtool("lp", "requests"))
bed.bedtool("lp", "enable", "P1")
ck.done()
