# Byte-range locks over the wire with the crafted client: conflicts between two clients, the UNIX
# lock a local fcntl probe sees, the all-or-nothing rule, 64-bit ranges, records outside the byte
# area, the oplock release without a reply; then two clients in two server processes, and a
# killed process whose locks go free.
import fcntl
import os
import signal
import struct
import time

import bed

ck = bed.Checks()
FILESERVICE = r"SYSTEM\CurrentControlSet\Services\QuorvaneServer\FileServiceParameters"
# Unmapped files with UNIX record locks, which a local program sees.
UNIXLOCKS = {(FILESERVICE, "UseUnixLocks"): 1, (FILESERVICE, "MemoryMapFiles"): 0}
DISK = bed.path("shares", "disk")
NT = 0x4001  # long names, NT status codes
F_OFD_GETLK = 36

LOCKED, NOTGRANTED, RANGENOTLOCKED, INVALID = 0xC0000054, 0xC0000055, 0xC000001E, 0xC000000D


def make(name, size):
    p = os.path.join(DISK, name)
    with open(p, "wb") as f:
        f.write(b"z" * size)
    os.chmod(p, 0o666)
    return p


def probe(p, off, length, kind=fcntl.F_WRLCK):
    """True when a local program's lock of the range would conflict."""
    fd = os.open(p, os.O_RDONLY)
    try:
        fl = struct.pack("hhqqi4x", kind, 0, off, length, 0)
        r = fcntl.fcntl(fd, F_OFD_GETLK, fl)
        return struct.unpack("hhqqi4x", r)[0] != fcntl.F_UNLCK
    finally:
        os.close(fd)


class Client:
    """A logged-on crafted client with a tree on the disk share."""

    def __init__(self, name, pid=1, dialect=None):
        self.name = name
        self.pid = pid
        self.mid = 10
        if dialect:
            self.s, n, r = bed.lm_logon(name, dialect, "tuser", bed.PASSWORD)
            self.uid = r.uid if r and r.status == 0 else 0
            self.connect()
            return
        self.s, a = bed.session(name)
        n = bed.nt_negotiate(self.s)
        # Capabilities 0x40: NT status codes in the replies.
        resp = bed.ntlmv1(bed.PASSWORD, n.challenge)
        words = struct.pack("<BBHHHHIHHII", 0xFF, 0, 0, 4356, 2, 0, 0, len(resp), len(resp), 0,
                            0x40)
        data = resp + resp + b"tuser\0TESTDOM\0Unix\0bed\0"
        r = bed.exchange(self.s, bed.smb(0x73, words, data, mid=2))
        self.uid = r.uid if r else 0
        self.connect()

    def connect(self):
        x = self.send(0x75, struct.pack("<BBHHH", 0xFF, 0, 0, 0, 1),
                      b"\0\\\\TESTSRV\\DISK\0?????\0", tid=0)
        self.tid = x.tid if x and x.status == 0 else 0

    def send(self, cmd, words=b"", data=b"", tid=None, pid=None, wait=True, **kw):
        self.mid += 1
        m = bed.smb(cmd, words, data, flags2=NT, tid=self.tid if tid is None else tid,
                    pid=self.pid if pid is None else pid, uid=self.uid, mid=self.mid, **kw)
        if not wait:
            self.s.sendall(m)
            return None
        return bed.exchange(self.s, m)

    def open(self, name, access=0x42, flags=0):
        w = struct.pack("<BBHHHHHIHIII", 0xFF, 0, 0, flags, access, 0x16, 0, 0, 0x11, 0, 0, 0)
        x = self.send(0x2D, w, name.encode() + b"\0")
        return (x.word(2), x.word(11)) if x and x.status == 0 else (None, x and x.status)

    def lockx(self, fid, locks=(), unlocks=(), type_=0, level=0, timeout=0, counts=None,
              wait=True):
        large = type_ & 0x10
        data = b""
        for pid, off, length in list(unlocks) + list(locks):
            if large:
                data += struct.pack("<HHIIII", pid, 0, off >> 32, off & 0xFFFFFFFF, length >> 32,
                                    length & 0xFFFFFFFF)
            else:
                data += struct.pack("<HII", pid, off, length)
        nu, nl = counts if counts else (len(unlocks), len(locks))
        w = struct.pack("<BBHHBBIHH", 0xFF, 0, 0, fid, type_, level, timeout, nu, nl)
        return self.send(0x24, w, data, wait=wait)

    def lock(self, fid, off, length, cmd=0x0C):
        return self.send(cmd, struct.pack("<HII", fid, length, off))

    def read(self, fid, off, n):
        return self.send(0x2E, struct.pack("<BBHHIHHIH", 0xFF, 0, 0, fid, off, n, n, 0, 0))

    def write(self, fid, off, data):
        w = struct.pack("<BBHHIIHHHHH", 0xFF, 0, 0, fid, off, 0, 0, 0, 0, len(data), 60)
        return self.send(0x2F, w, b"\0" + data)

    def close(self, fid):
        return self.send(0x04, struct.pack("<HI", fid, 0))


def status(x):
    return x.status if x else None


def row(what, x, want):
    ck.check(x is not None and x.status == want,
             "%s: status %s, want %#x" % (what, x and hex(x.status), want))


# ---- One process: two clients --------------------------------------------------------------
bed.restart(reg=UNIXLOCKS)
path = make("lk.dat", 4096)
a, b = Client("LOCKA"), Client("LOCKB", pid=2)
ck.check(a.tid and b.tid, "tree connects failed")
fa, _ = a.open("lk.dat")
fb, _ = b.open("lk.dat")
ck.check(fa is not None and fb is not None, "opens failed")
base = bed.scnts(bed.SC_LOCKS)

row("A locks 0-99", a.lockx(fa, [(1, 0, 100)]), 0)
ck.check(probe(path, 50, 1), "the local probe does not see A's lock")
ck.check(not probe(path, 100, 10), "the local probe sees a lock past A's range")
t0 = time.time()
row("B overlaps, Timeout 5 s", b.lockx(fb, [(2, 50, 10)], timeout=5000), NOTGRANTED)
ck.check(time.time() - t0 < 2, "the refused lock waited %.1f s" % (time.time() - t0))
row("B adjacent", b.lockx(fb, [(2, 100, 10)]), 0)
row("B shared", b.lockx(fb, [(2, 200, 10)], type_=0x01), 0)
row("A the same shared range", a.lockx(fa, [(1, 200, 10)], type_=0x01), 0)
row("A exclusive over shared", a.lockx(fa, [(1, 205, 1)]), NOTGRANTED)
locks = bed.scnts(bed.SC_LOCKS)
ck.check(locks == base + 4, "locks %d, want %d" % (locks, base + 4))
row("B reads A's range", b.read(fb, 10, 10), LOCKED)
row("B writes A's range", b.write(fb, 10, b"bbbb"), LOCKED)
x = a.read(fa, 10, 10)
ck.check(x is not None and x.status == 0, "A reads its own range: %s" % status(x))
with open(path, "rb") as f:
    ck.check(f.read()[10:14] == b"zzzz", "B's refused write reached the file")
row("B core lock over A", b.lock(fb, 0, 1), NOTGRANTED)
row("third of three conflicts", b.lockx(fb, [(2, 1000, 10), (2, 1100, 10), (2, 99, 2)]),
    RANGENOTLOCKED)
ck.check(not probe(path, 1000, 200), "a lock of the failed request stays")
row("the same two alone", a.lockx(fa, [(1, 1000, 10), (1, 1100, 10)]), 0)
row("unlock of an unlocked range", b.lockx(fb, unlocks=[(2, 3000, 1)]), RANGENOTLOCKED)
row("cancel", b.lockx(fb, [(2, 3000, 1)], type_=0x08), 0x000000AD)
row("change type", b.lockx(fb, [(2, 3000, 1)], type_=0x04), 0xC00000BB)
row("length 0", b.lock(fb, 3000, 0), RANGENOTLOCKED)
locks = bed.scnts(bed.SC_LOCKS)
ck.check(locks == base + 6, "locks %d, want %d" % (locks, base + 6))

# An exclusive lock on a read-only open.
fr, _ = b.open("lk.dat", access=0x40)
row("exclusive lock on a read-only open", b.lockx(fr, [(2, 3900, 10)]), 0)
ck.check(probe(path, 3900, 10), "the read-only open's lock is not seen locally")
row("and its unlock", b.lockx(fr, unlocks=[(2, 3900, 10)]), 0)
b.close(fr)

# 64-bit ranges land where the client asked.
high = (1 << 32) + 100
row("large format at 2^32 + 100", a.lockx(fa, [(1, high, 50)], type_=0x10), 0)
ck.check(probe(path, high, 1) and probe(path, high + 49, 1), "no lock at 2^32 + 100")
ck.check(not probe(path, 3000, 1000), "the large lock landed low")
row("B meets it", b.lockx(fb, [(2, high + 10, 1)], type_=0x10), NOTGRANTED)
row("range ending past 2^63 - 1", b.lockx(fb, [(2, (1 << 63) - 10, 11)], type_=0x10),
    0xC00001A1)
row("core lock at 0x80001000", b.lock(fb, 0x80001000, 16), 0)
ck.check(probe(path, 0x80001000, 16) and not probe(path, 0x1000, 16), "offset 0x80001000 masked")

# Records outside the byte area: refused, nothing unlocked or locked, the process goes on.
for large, n in ((0, 10), (0x10, 20)):
    x = b.lockx(fb, [(2, 3500, 1)], type_=large, counts=(1, 1))
    row("2 records in the room of 1 (%d-byte)" % n, x, INVALID)
    ck.check(not probe(path, 3500, 1), "a record outside the byte area was locked")
    x = b.lockx(fb, [(2, 3500, 1)], unlocks=[(2, 100, 10)], type_=large, counts=(0xFFFF, 0xFFFF))
    row("counts far past the byte area (%d-byte)" % n, x, INVALID)
ck.check(probe(path, 105, 1), "B's lock 100-109 was unlocked by a refused request")
row("A still served", a.lockx(fa, [(1, 3600, 1)]), 0)

# UNIX locks survive another client's open and close of the file in the same process.
# And a closed FID's locks go while another client keeps the file open.
c = Client("LOCKC", pid=3)
fc, _ = c.open("lk.dat")
if bed.serving_pid("LOCKC") == bed.serving_pid("LOCKA"):
    c.close(fc)
    ck.check(probe(path, 50, 1), "A's lock vanished when another client closed the file")
    fc, _ = c.open("lk.dat")
    fa2, _ = a.open("lk.dat")
    row("A locks on a second FID", a.lockx(fa2, [(1, 3700, 10)]), 0)
    a.close(fa2)
    # CLOSE answers once the FID's locks are gone.
    ck.check(not probe(path, 3700, 10), "the closed FID's lock stays while C has the file open")
    c.close(fc)
else:
    print("LOCKC is served by another process; the close check is left out")
c.s.close()

# The oplock release: no reply; the PID's locks on the FID go.
opath = make("op.dat", 100)
fo, action = a.open("op.dat", flags=0x02)
ck.check(fo is not None and action & 0x8000, "no oplock granted: action %s" % action)
row("lock before the release", a.lockx(fo, [(1, 0, 10)]), 0)
a.s.settimeout(1.5)
a.lockx(fo, type_=0x02, wait=False)
ck.check(bed.recv_message(a.s) is None, "the oplock release got a reply")
a.s.settimeout(5)
ck.check(not probe(opath, 0, 10), "the PID's lock stays after the release")
row("the release with a lock record answers",
    a.lockx(fo, [(1, 20, 10)], type_=0x02), 0)
ck.check(probe(opath, 20, 10), "the release's own lock record was not applied")

# An opener waiting for the oplock break goes on when the holder releases with LOCKING_ANDX.
make("brk.dat", 100)
fh, action = a.open("brk.dat", flags=0x02)
ck.check(fh is not None and action & 0x8000, "brk.dat: no oplock granted")
b.s.settimeout(10)
w = struct.pack("<BBHHHHHIHIII", 0xFF, 0, 0, 0, 0x42, 0x16, 0, 0, 0x01, 0, 0, 0)
b.send(0x2D, w, b"brk.dat\0", wait=False)
brk = bed.recv_message(a.s)
ck.check(brk is not None and brk[4 + 4] == 0x24 and bed.Reply(brk).word(2) == fh,
         "A got no break for brk.dat: %r" % (brk[:40] if brk else None))
a.lockx(fh, type_=0x02, wait=False)
x = bed.recv_message(b.s)
ck.check(x is not None and bed.Reply(x).status == 0,
         "B's open after the release: %s" % (x and hex(bed.Reply(x).status)))
fb2 = bed.Reply(x).word(2) if x else None
b.s.settimeout(5)

before = bed.scnts(bed.SC_LOCKS)
for cl, fid in ((a, fa), (b, fb), (a, fo), (a, fh), (b, fb2)):
    cl.close(fid)
ck.check(bed.scnts(bed.SC_LOCKS) == base,
         "locks %d after the closes (was %d), want %d" % (bed.scnts(bed.SC_LOCKS), before, base))
a.s.close()
b.s.close()

# ---- The DOS-lock rule: a DOS client's locks belong to its PID, others' to the FID --------------
path = make("dos.dat", 1000)
for dialect, samefid_otherpid, otherfid_samepid in (("DOS LANMAN2.1", False, True),
                                                    ("LANMAN2.1", True, False)):
    d = Client("LOCKDOS", dialect=dialect)
    ck.check(d.tid, "%s: no tree" % dialect)
    f1, _ = d.open("dos.dat")
    f2, _ = d.open("dos.dat")
    x = d.lockx(f1, [(1, 0, 10)])
    ck.check(x is not None and x.eclass == 0, "%s: lock %s" % (dialect, x and x.eclass))
    x = d.send(0x2E, struct.pack("<BBHHIHHIH", 0xFF, 0, 0, f1, 0, 5, 5, 0, 0), pid=2)
    ck.check(x is not None and (x.eclass == 0) == samefid_otherpid,
             "%s: same FID, other PID reads: %s" % (dialect, x and (x.eclass, x.ecode)))
    x = d.read(f2, 0, 5)
    ck.check(x is not None and (x.eclass == 0) == otherfid_samepid,
             "%s: other FID, same PID reads: %s" % (dialect, x and (x.eclass, x.ecode)))
    if x is not None and x.eclass:
        ck.check((x.eclass, x.ecode) == (1, 33), "%s: refusal %s" % (dialect, (x.eclass, x.ecode)))
    d.close(f1)
    d.close(f2)
    d.s.close()

# ---- Two processes ---------------------------------------------------------------------------
bed.restart(reg={(bed.PROC_PARAMS, "MinVCPerProc"): 1, (bed.PROC_PARAMS, "MaxVCPerProc"): 1})
path = make("lk2.dat", 4096)
a, b = Client("PROCA"), Client("PROCB", pid=2)
pa, pb = bed.serving_pid("PROCA"), bed.serving_pid("PROCB")
ck.check(pa and pb and pa != pb, "PROCA and PROCB not in two processes: %s %s" % (pa, pb))
base = bed.scnts(bed.SC_LOCKS)
fa, _ = a.open("lk2.dat")
fb, _ = b.open("lk2.dat")
row("A locks in process A", a.lockx(fa, [(1, 0, 100), (1, 500, 10)]), 0)
ck.check(probe(path, 0, 100), "the local probe does not see process A's lock")
row("B in process B overlaps", b.lockx(fb, [(2, 50, 1)]), NOTGRANTED)
row("B reads", b.read(fb, 0, 10), LOCKED)
row("B writes", b.write(fb, 0, b"b"), LOCKED)
row("B next to it", b.lockx(fb, [(2, 100, 1)]), 0)
locks = bed.scnts(bed.SC_LOCKS)
ck.check(locks == base + 3, "locks %d, want %d" % (locks, base + 3))

# kill -9 of A's process: its locks go free within 10 s, the counter keeps only B's lock.
os.kill(pa, signal.SIGKILL)
ck.check(bed.wait_for(lambda: status(b.lockx(fb, [(2, 0, 100)])) == 0, 10),
         "B does not get the dead process's range within 10 s")
ck.check(bed.wait_for(lambda: bed.scnts(bed.SC_LOCKS) == base + 2, 10),
         "locks %d after the kill, want %d" % (bed.scnts(bed.SC_LOCKS), base + 2))
ck.check(not probe(path, 500, 10), "the dead process's UNIX lock stays")
row("B locks the dead process's second range", b.lockx(fb, [(2, 500, 10)]), 0)
b.close(fb)
b.s.close()
a.s.close()
ck.done()
