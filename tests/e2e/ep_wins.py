# ozk.wins starts and stops the endpoint mapper: `bedtool svc start ozk.wins` finds .LCK.ep free
# and runs $OZK_ROOT/bin/ozk.ep, which then answers hept_lookup on 135 (an empty map: not
# registered); SIGTERM to ozk.wins sends SIGTERM on to the lock holder, which ends and removes
# the lock file; twice over.
import os
import signal
import subprocess

from impacket.dcerpc.v5 import epm

import bed

ck = bed.Checks()
LOCK = os.path.join(bed.ROOT, ".LCK.ep")


def start_wins():
    return subprocess.run([bed.BEDTOOL, "svc", "start", "ozk.wins"], stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode


def lock_text():
    try:
        with open(LOCK) as f:
            return f.read()
    except OSError:
        return None


def mapper_answers():
    try:
        epm.hept_lookup("127.0.0.1")
        return True
    except Exception as e:
        return "16c9a0d6" in str(e).lower()


for round in (1, 2):
    ck.check(start_wins() == 0, "svc start ozk.wins")
    # The program ozk.wins runs forks the daemon and exits: one process is left, the one the
    # lock file names.
    ck.check(bed.wait_for(lambda: bed.program_pids("ozk.ep") == [int(lock_text() or "0")]
                          if (lock_text() or "").isdigit() else False, 30),
             "round %d: ozk.wins started ozk.ep, the lock file names it: %r %r"
             % (round, bed.program_pids("ozk.ep"), lock_text()))
    ck.check(bed.wait_for(mapper_answers, 20), "the mapper answers on 135")
    for pid in bed.program_pids("ozk.wins"):
        os.kill(pid, signal.SIGTERM)
    ck.check(bed.wait_for(lambda: not bed.program_pids("ozk.wins"), 60), "ozk.wins ended")
    ck.check(bed.wait_for(lambda: not bed.program_pids("ozk.ep"), 30),
             "ozk.wins stopped ozk.ep: %r" % bed.program_pids("ozk.ep"))
    ck.check(lock_text() is None, "the lock file is gone")
ck.done()
