# kill -9 in a loop (one VC per process): four clients open and close one file with batch oplocks
# while their server processes are killed; a fifth client's every request is answered, at worst
# once the oplock time-out has passed for the holders it meets and a lock a killed process held
# has been taken back (MaxLockTimeInSeconds; its default of 300 s would stall every process that
# touches the lock, ozk.ctrl's cleanup included, for that long).
import os
import signal
import struct
import threading
import time

import bed

ck = bed.Checks()
FILE_PARAMS = r"SYSTEM\CurrentControlSet\Services\QuorvaneServer\FileServiceParameters"
OPLOCK_TIMEOUT, LOCK_TIME = 3, 2
bed.restart(reg={(bed.PROC_PARAMS, "MinVCPerProc"): 1, (bed.PROC_PARAMS, "MaxVCPerProc"): 1,
                 (bed.PROC_PARAMS, "MaxLockTimeInSeconds"): LOCK_TIME,
                 (FILE_PARAMS, "OplockTimeout"): OPLOCK_TIMEOUT})
BOUND = 3 * (OPLOCK_TIMEOUT + LOCK_TIME)
p = bed.path("shares", "disk", "loop.dat")
with open(p, "wb") as fh:
    fh.write(b"k" * 64)
os.chmod(p, 0o666)


Client = bed.BreakClient


stop = threading.Event()
worst = [0.0]
failures = []


def churn(name):
    while not stop.is_set():
        try:
            c = Client(name, timeout=5)
            while not stop.is_set():
                fid, st = c.open("loop.dat", access=0x42, flags=0x06)
                if fid is None and st is None:
                    break
                if fid is not None:
                    c.close(fid)
        except (OSError, AttributeError, TypeError, struct.error):
            time.sleep(0.1)


def fifth():
    try:
        e = Client("KILLE", timeout=BOUND + 5)
        while not stop.is_set():
            t0 = time.time()
            fid, st = e.open("loop.dat", access=0x42)
            worst[0] = max(worst[0], time.time() - t0)
            if st is None:
                failures.append("no answer")
                return
            if fid is not None:
                e.close(fid)
    except (OSError, AttributeError) as ex:
        failures.append(repr(ex))


threads = [threading.Thread(target=churn, args=("KLOOP%d" % i,)) for i in range(4)]
threads.append(threading.Thread(target=fifth))
for t in threads:
    t.start()
time.sleep(1.5)
pe = bed.serving_pid("KILLE")
kills = 0
end = time.time() + 15
while time.time() < end:
    for i in range(4):
        p = bed.serving_pid("KLOOP%d" % i)
        if p and p != pe:
            try:
                os.kill(p, signal.SIGKILL)
                kills += 1
            except ProcessLookupError:
                pass
        time.sleep(0.3)
stop.set()
for t in threads:
    t.join(30)
ck.check(kills >= 8, "only %d processes were killed" % kills)
ck.check(not failures, "the fifth client: %s" % failures)
# Each retry of the open may meet another holder: a few time-outs at most.
ck.check(worst[0] < BOUND, "the fifth client waited %.1f s for an answer" % worst[0])
print("kills %d, the fifth client's slowest answer %.2f s" % (kills, worst[0]))
ck.done()
