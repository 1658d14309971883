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
NT = 0x4001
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


class Client:
    """A crafted client logged on as tuser with a tree on the disk share. Breaks that arrive
    before a reply are answered with the release."""

    def __init__(self, name, timeout=10):
        self.name, self.mid = name, 10
        self.s, a = bed.session(name, timeout=timeout)
        n = bed.nt_negotiate(self.s)
        resp = bed.ntlmv1(bed.PASSWORD, n.challenge)
        words = struct.pack("<BBHHHHIHHII", 0xFF, 0, 0, 4356, 2, 0, 0, len(resp), len(resp), 0,
                            0x40)
        r = bed.exchange(self.s, bed.smb(0x73, words, resp + resp + b"tuser\0TESTDOM\0Unix\0bed\0",
                                         mid=2))
        self.uid = r.uid if r else 0
        x = self.send(0x75, struct.pack("<BBHHH", 0xFF, 0, 0, 0, 1),
                      b"\0\\\\TESTSRV\\DISK\0?????\0", tid=0)
        self.tid = x.tid if x and x.status == 0 else 0

    def send(self, cmd, words=b"", data=b"", tid=None):
        self.mid += 1
        self.s.sendall(bed.smb(cmd, words, data, flags2=NT, tid=self.tid if tid is None else tid,
                               pid=7, uid=self.uid, mid=self.mid))
        while True:
            m = bed.recv_message(self.s)
            if m is None:
                return None
            r = bed.Reply(m)
            if r.cmd == 0x24 and r.mid == 0xFFFF:
                fid = struct.unpack_from("<H", r.words, 4)[0]
                self.s.sendall(bed.smb(0x24, struct.pack("<BBHHBBIHH", 0xFF, 0, 0, fid, 0x02, 0,
                                                         0, 0, 0), flags2=NT, tid=self.tid,
                                       pid=7, uid=self.uid, mid=0xFFFF))
                continue
            return r

    def open(self, name, access=0x12, flags=0):
        """OPEN_ANDX, open existing; access 0x12: read/write, deny all. (FID, status)."""
        x = self.send(0x2D, struct.pack("<BBHHHHHIHIII", 0xFF, 0, 0, flags, access, 0x16, 0, 0,
                                        0x01, 0, 0, 0), name.encode() + b"\0")
        return (x.word(2) if x and x.status == 0 else None), (x.status if x else None)

    def close(self, fid):
        return self.send(0x04, struct.pack("<HI", fid, 0))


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
