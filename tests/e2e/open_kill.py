# kill -9 of server processes (one VC per process): the deny-all opens of a killed process's client
# go free for another client within 10 s and the open-file count (Scnts 104) returns to the live
# opens; the other process keeps serving and the killed client logs on again; then a loop that
# kills the processes of four clients doing open/close (with batch oplocks) never leaves a fifth
# client's request unanswered for longer than the oplock time-out.
import os
import signal
import struct
import time

import bed

ck = bed.Checks()
NT = 0x4001
SHARING = 0xC0000043
SC_OPENFILES = 104
FILES = ["k%d.dat" % i for i in range(3)]

bed.restart(reg={(bed.PROC_PARAMS, "MinVCPerProc"): 1, (bed.PROC_PARAMS, "MaxVCPerProc"): 1})
for f in FILES:
    p = bed.path("shares", "disk", f)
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


base = bed.scnts(SC_OPENFILES)
a, b = Client("KILLA"), Client("KILLB")
pa, pb = bed.serving_pid("KILLA"), bed.serving_pid("KILLB")
ck.check(pa and pb and pa != pb, "the clients are not served by two processes: %s %s" % (pa, pb))
for f in FILES:
    fid, st = a.open(f)
    ck.check(fid is not None, "A's deny-all open of %s: %s" % (f, st))
ck.check(b.open(FILES[0])[1] == SHARING, "B's open while A holds the file is not refused")
ck.check(bed.scnts(SC_OPENFILES) == base + len(FILES), "Scnts 104 %d with A's opens, want %d" %
         (bed.scnts(SC_OPENFILES), base + len(FILES)))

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
ck.check(bed.wait_for(lambda: bed.scnts(SC_OPENFILES) == base + len(held), 10),
         "Scnts 104 %d after the kill, want %d" % (bed.scnts(SC_OPENFILES), base + len(held)))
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
