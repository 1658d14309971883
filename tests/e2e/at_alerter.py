# The at command beside a running ozk.alerter: a job added for the next minute is in its slot,
# the "atjobupdate" alert makes the alerter take it up, and the command runs within 70 s as the
# NetAdminUserName account, after which its slot is free; a job for the same minute deleted
# with /delete is gone from the file and does not run.
# tuser may not use the command, neither without a saved logon nor with OZKUSER set; the
# administration account with OZKUSER (as the alerter runs its jobs) passes the check.
import os
import subprocess
import time

import bed

ck = bed.Checks()
AT = os.environ["BED_AT"]
SCHED = os.path.join(bed.ROOT, "datafiles", "sched.log")
TUSER, ADMIN = 4006, 4004


def at(*args, uid=None, gid=None, ozkuser=None):
    cmd = [AT] + list(args)
    if uid is not None:
        cmd = ["setpriv", "--reuid=%d" % uid, "--regid=%d" % gid, "--clear-groups"] + cmd
    env = dict(os.environ)
    env.pop("OZKUSER", None)
    if ozkuser:
        env["OZKUSER"] = ozkuser
    r = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, text=True, env=env,
                       timeout=60)
    return r.returncode, r.stdout + r.stderr


def slot(k):
    with open(SCHED, "rb") as f:
        data = f.read()
    return data[148 * k:148 * (k + 1)]


r = subprocess.run([bed.BEDTOOL, "svc", "start", "ozk.alerter"], stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
ck.check(r.returncode == 0, "svc start: %d" % r.returncode)
ck.check(bed.wait_for(lambda: bed.scnts(bed.SC_FLAGS) & 0x08, 30), "the alerter runs")

rc, out = at()
ck.check(rc == 3683 & 0xFF, "empty schedule: %d %r" % (rc, out))

jobs = bed.path("atjobs")  # the jobs run as the administration account
os.makedirs(jobs, exist_ok=True)
os.chmod(jobs, 0o777)

# The next whole minute, at least 15 s away so that the adds are not late. Job 1, deleted
# before that minute, must not run when job 0 does.
start = time.time() + 15
when = time.localtime(start + 60 - start % 60)
hhmm = "%d:%02d" % (when.tm_hour, when.tm_min)
target, never = os.path.join(jobs, "ran"), os.path.join(jobs, "never")
rc, out = at(hhmm, "touch", target)
ck.check(rc == 3500 & 0xFF, "add: %d %r" % (rc, out))
s = slot(1)
ck.check(len(s) == 148 and s[0] & 0x04 and s[1] == when.tm_hour and s[2] == when.tm_min,
         "job 0 in slot 1: %r" % s[:17])
ck.check(s[17:17 + len("touch " + target)] == ("touch " + target).encode(), "the command stored")
rc, out = at(hhmm, "touch", never)
ck.check(rc == 3500 & 0xFF, "second add: %d %r" % (rc, out))
rc, out = at("1")
ck.check(rc == 0 and "touch " + never in out, "job 1 shown: %d %r" % (rc, out))
rc, out = at("1", "/delete")
ck.check(rc == 3500 & 0xFF, "delete: %d %r" % (rc, out))
ck.check(slot(2) == b"\0" * 148, "job 1's slot cleared")

ck.check(bed.wait_for(lambda: os.path.exists(target), 140), "job 0 ran")
if os.path.exists(target):
    st = os.stat(target)
    admin = bed.scnts(bed.SC_ADMINUID)
    ck.check(st.st_uid == admin == ADMIN, "run as the administration account: %d (%d)" %
             (st.st_uid, admin))
ck.check(bed.wait_for(lambda: slot(1)[:1] == b"\0", 30), "the once-only job's slot freed")
ck.check(not os.path.exists(never), "the deleted job did not run")
rc, out = at()
ck.check(rc == 3683 & 0xFF, "nothing left: %d %r" % (rc, out))

# Other users.
rc, out = at(uid=TUSER, gid=TUSER)
ck.check(rc == 65, "tuser without a logon: %d %r" % (rc, out))
rc, out = at(uid=TUSER, gid=TUSER, ozkuser="TUSER")
ck.check(rc == 65, "tuser with OZKUSER: %d %r" % (rc, out))
# It passes the check; the schedule file (lanman's, mode 0664) then decides, and the bed's
# administration account is not in lanman's group.
rc, out = at(uid=ADMIN, gid=4100, ozkuser="ADMINISTRATOR")
ck.check(rc in (3683 & 0xFF, 3804 & 0xFF), "the administration account with OZKUSER: %d %r" %
         (rc, out))
ck.done()
