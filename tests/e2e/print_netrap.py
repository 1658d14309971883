# ozkbed-args: --lp
# The print queue and job APIs through `net rap`: the queue list (level 2 with level-1 job
# records) shows Q1 and the held job, the queue's information its job count; `printq delete`
# deletes the job. Queues without jobs are listed too, whether all queues are empty or only the
# last one.
import os
import re

import bed

ck = bed.Checks()

bed.bedtool("lp", "printer", "P1", "Q1")
bed.bedtool("share", "add", "Q1", "Q1", 0xFFFF, 1)
bed.bedtool("lp", "printer", "P2", "Q2")
bed.bedtool("share", "add", "Q2", "Q2", 0xFFFF, 1)

rc, out = bed.netrap("printq", user="Administrator")
ck.check(rc == 0, "net rap printq, empty queues: %d %r" % (rc, out))
for q in ("Q1", "Q2"):
    ck.check(re.search(r"^%s\s+Queue\s+0 jobs" % q, out, re.M) is not None,
             "empty queue %s: %r" % (q, out))
bed.bedtool("lp", "disable", "P1")
src = bed.path("print.src")
with open(src, "wb") as f:
    f.write(b"held job\n" * 300)
rc, out = bed.smbclient(["-c", "print %s" % src], share="Q1")
ck.check(bed.served(rc, out), "smbclient print: %d %r" % (rc, out))
rc, out = bed.smbclient(["-c", "queue"], share="Q1")
rows = [l.split() for l in out.splitlines() if re.match(r"^\s*\d+\s+\d+\s+\S", l)]
ck.check(len(rows) == 1, "queue: %r" % out)
jobid = rows[0][0] if rows else "0"

rc, out = bed.netrap("printq", user="Administrator")
ck.check(rc == 0, "net rap printq: %d %r" % (rc, out))
# Q1 with its job line (owner, id, size, status), then Q2, the last queue, without jobs.
listing = r"^Q1\s+Queue\s+1 jobs.*\n\s+TUSER\s+%s\s+\d+\s+Waiting\s*\nQ2\s+Queue\s+0 jobs"
ck.check(re.search(listing % jobid, out, re.M) is not None, "queues and the held job: %r" % out)

rc, out = bed.netrap("printq", "info", "Q1", user="Administrator")
ck.check(rc == 0 and "Q1" in out and "1 jobs" in out, "net rap printq info Q1: %d %r" % (rc, out))

# The server answers 0 (the exit code of net is -1 for a reply without data).
bed.netrap("printq", "delete", jobid, user="Administrator")
ck.check(bed.bedtool("lp", "requests").strip() == "", "LP requests after the delete: %r" %
         bed.bedtool("lp", "requests"))
bed.bedtool("lp", "enable", "P1")
ck.done()
