# The core create, flush, seek and exit commands with the crafted client: CREATE (wildcards,
# read-only, truncation in place under share modes, a FIFO), CREATE_NEW, CREATE_TEMPORARY (the
# reply names the new file relative to its directory), FLUSH, SEEK, PROCESS_EXIT (one PID's files
# only), CLOSE with a LastWriteTime, CLOSE_AND_TREE_DISC, an OPEN_ANDX + READ_ANDX chain, and
# names that try to leave the share through every open and create command.
import os
import re
import shutil
import struct
import subprocess
import time

import bed

ck = bed.Checks()
DISK = bed.path("shares", "disk")
NT = 0x4001
BADNAME, DENIED, SHARING, PATHINVALID = 0xC000003B, 0xC0000022, 0xC0000043, 0xC0000039
NOTDIR, BADHANDLE, INVALID, EXISTS_INFO = 0xC0000103, 0xC0000008, 0xC000000D, 0x40000000
NOT_FOUND = {0xC0000034, 0xC000003A, 0xC0000039, 0xC000003B, 0xC000000F}


class Client:
    def __init__(self, name):
        self.mid = 10
        self.s, a = bed.session(name)
        n = bed.nt_negotiate(self.s)
        resp = bed.ntlmv1(bed.PASSWORD, n.challenge)
        words = struct.pack("<BBHHHHIHHII", 0xFF, 0, 0, 4356, 2, 0, 0, len(resp), len(resp), 0,
                            0x40)
        r = bed.exchange(self.s, bed.smb(0x73, words, resp + resp + b"tuser\0TESTDOM\0Unix\0bed\0",
                                         mid=2))
        self.uid = r.uid if r else 0
        self.tid = self.connect()

    def connect(self):
        x = self.send(0x75, struct.pack("<BBHHH", 0xFF, 0, 0, 0, 1),
                      b"\0\\\\TESTSRV\\DISK\0?????\0", tid=0)
        return x.tid if x and x.status == 0 else 0

    def send(self, cmd, words=b"", data=b"", tid=None, pid=7, raw=None):
        self.mid += 1
        m = raw or bed.smb(cmd, words, data, flags2=NT, tid=self.tid if tid is None else tid,
                           pid=pid, uid=self.uid, mid=self.mid)
        return bed.exchange(self.s, m)

    def core(self, cmd, path, attrs=0x20, pid=7):
        """CREATE, CREATE_NEW or CREATE_TEMPORARY: (status, reply)."""
        x = self.send(cmd, struct.pack("<HI", attrs, 0), b"\x04" + path.encode() + b"\0", pid=pid)
        return (x.status if x else None), x

    def open(self, name, access=0x42, fn=0x01, pid=7):
        x = self.send(0x2D, struct.pack("<BBHHHHHIHIII", 0xFF, 0, 0, 0, access, 0x16, 0, 0, fn,
                                        0, 0, 0), name.encode() + b"\0", pid=pid)
        return (x.word(2) if x and x.status == 0 else None), (x.status if x else None)

    def read(self, fid, off, n, pid=7):
        return self.send(0x2E, struct.pack("<BBHHIHHIH", 0xFF, 0, 0, fid, off, n, n, 0, 0),
                         pid=pid)

    def seek(self, fid, mode, off):
        x = self.send(0x12, struct.pack("<HHi", fid, mode, off))
        if x is None or x.status:
            return x.status if x else None, None
        return 0, struct.unpack_from("<I", x.words, 0)[0]

    def close(self, fid, when=0, pid=7):
        return self.send(0x04, struct.pack("<HI", fid, when), pid=pid)


def put(name, data=b"0123456789", mode=0o666):
    p = os.path.join(DISK, name)
    with open(p, "wb") as f:
        f.write(data)
    os.chmod(p, mode)
    return p


def row(what, got, want):
    ok = got in want if isinstance(want, set) else got == want
    ck.check(ok, "%s: %s, want %s" % (what, hex(got) if isinstance(got, int) else got,
                                      hex(want) if isinstance(want, int) else want))


c, other = Client("CRAFTA"), Client("CRAFTB")
ck.check(c.tid and other.tid, "tree connects failed")

# ---- CREATE ----------------------------------------------------------------------------------
st, x = c.core(0x03, "\\new1.txt")
row("CREATE of a new file", st, 0)
if st == 0:
    c.close(x.word(0))
ck.check(os.path.exists(os.path.join(DISK, "new1.txt")), "CREATE made no file")
row("CREATE with '*' in the last component", c.core(0x03, "\\c*.txt")[0], BADNAME)
row("CREATE with '?' in the last component", c.core(0x03, "\\c?.txt")[0], BADNAME)
put("ro.txt", mode=0o444)
row("CREATE of an existing read-only file", c.core(0x03, "\\ro.txt")[0], DENIED)
ck.check(os.path.getsize(os.path.join(DISK, "ro.txt")) == 10, "the read-only file changed")
p = put("full.txt")
before = os.stat(p)
st, x = c.core(0x03, "\\full.txt")
row("CREATE of an existing file", st, 0)
if st == 0:
    c.close(x.word(0))
after = os.stat(p)
ck.check(after.st_size == 0, "CREATE did not truncate: size %d" % after.st_size)
ck.check(after.st_ino == before.st_ino and after.st_uid == before.st_uid,
         "CREATE recreated the file (inode %d -> %d, owner %d -> %d)" %
         (before.st_ino, after.st_ino, before.st_uid, after.st_uid))
p = put("held.txt")
fid_held, st = other.open("held.txt", access=0x22)  # read/write, deny write
ck.check(fid_held is not None, "the other client's deny-write open: %s" % st)
row("CREATE of a file held deny-write", c.core(0x03, "\\held.txt")[0], SHARING)
ck.check(open(p, "rb").read() == b"0123456789", "the held file's data changed")
if fid_held is not None:
    other.close(fid_held)
os.mkfifo(os.path.join(DISK, "fifo"))
os.chmod(os.path.join(DISK, "fifo"), 0o666)
row("CREATE of a FIFO", c.core(0x03, "\\fifo")[0], EXISTS_INFO)

# ---- CREATE_NEW ------------------------------------------------------------------------------
put("exists.txt")
os.makedirs(os.path.join(DISK, "sub"), exist_ok=True)
os.chmod(os.path.join(DISK, "sub"), 0o777)
row("CREATE_NEW of an existing file", c.core(0x0F, "\\exists.txt")[0], EXISTS_INFO)
row("CREATE_NEW of an existing directory", c.core(0x0F, "\\sub")[0], PATHINVALID)
row("CREATE_NEW in a missing directory", c.core(0x0F, "\\nodir\\f.txt")[0], EXISTS_INFO)
st, x = c.core(0x0F, "\\sub\\brandnew.txt")
row("CREATE_NEW of a new file", st, 0)
if st == 0:
    c.close(x.word(0))
ck.check(os.path.exists(os.path.join(DISK, "sub", "brandnew.txt")), "CREATE_NEW made no file")

# ---- CREATE_TEMPORARY ------------------------------------------------------------------------
row("CREATE_TEMPORARY in a file", c.core(0x0E, "\\exists.txt")[0], NOTDIR)
names = set()
for d, where in (("\\", DISK), ("\\sub", os.path.join(DISK, "sub"))):
    for _ in range(3):
        st, x = c.core(0x0E, d)
        row("CREATE_TEMPORARY in %r" % d, st, 0)
        if st != 0:
            continue
        c.close(x.word(0))
        ck.check(x.data[0] == 4, "CREATE_TEMPORARY: format %d" % x.data[0])
        name = x.data[3:x.bc].split(b"\0")[0].decode()
        ck.check(x.bc == len(name) + 3 or x.bc == len(name) + 4,
                 "CREATE_TEMPORARY: ByteCount %d for %r" % (x.bc, name))
        ck.check(re.fullmatch(r"kztmp\.[A-Za-z0-9]{6}", name) is not None,
                 "CREATE_TEMPORARY: name %r" % name)
        ck.check(os.path.exists(os.path.join(where, name)),
                 "CREATE_TEMPORARY: %r is not in %s" % (name, where))
        names.add(name)
ck.check(len(names) == 6, "CREATE_TEMPORARY repeated a name: %s" % sorted(names))

# ---- FLUSH, SEEK -----------------------------------------------------------------------------
def fsyncs(fn):
    """fn's result and the number of fsync calls the serving process made meanwhile (None
    without strace)."""
    if not shutil.which("strace"):
        return fn(), None
    log = bed.path("artifacts", "flush_strace.txt")
    p = bed.strace(bed.serving_pid("CRAFTA"), "fsync,fdatasync", log)
    if not ck.check(p is not None, "strace did not attach"):
        return fn(), None
    r = fn()
    time.sleep(0.3)
    p.terminate()
    p.wait()
    return r, sum(1 for line in open(log) if "sync(" in line)


put("seek.txt", b"s" * 100)
fid, st = c.open("seek.txt")
fid2, st = c.open("seek.txt")
# ForceFileFlush 0 (the default): FLUSH touches nothing, not even an unknown FID.
for what, f in (("an open FID", fid), ("every FID of the PID", 0xFFFF), ("an unknown FID", 0x7777)):
    x, n = fsyncs(lambda: c.send(0x05, struct.pack("<H", f)))
    row("ForceFileFlush 0: FLUSH of %s" % what, x.status if x else None, 0)
    ck.check(n in (0, None), "ForceFileFlush 0: FLUSH of %s made %s fsync calls" % (what, n))
for what, mode, off, want in [
    ("seek from the start", 0, 40, (0, 40)),
    ("seek back from the current offset", 1, -10, (0, 30)),
    ("seek from the end", 2, -1, (0, 99)),
    ("seek mode 3", 3, 0, (INVALID, None)),
    ("seek before the start", 0, -5, (DENIED, None)),
    ("the offset after a refused seek", 1, 0, (0, 99)),
]:
    row(what, c.seek(fid, mode, off), want)
x = c.read(fid, 0, 4)
ck.check(x is not None and x.status == 0, "READ_ANDX at 0 after the seeks")
row("SEEK of an unknown FID", c.seek(0x7777, 0, 0)[0], BADHANDLE)

# ---- PROCESS_EXIT ----------------------------------------------------------------------------
put("pid.txt")
f7, _ = c.open("pid.txt", pid=7)
f8, _ = c.open("pid.txt", pid=8)
x = c.send(0x11, pid=7)
row("PROCESS_EXIT", x.status if x else None, 0)
x7, x8 = c.read(f7, 0, 2, pid=7), c.read(f8, 0, 2, pid=8)
row("a read on the exited PID's FID", x7.status if x7 else None, BADHANDLE)
row("a read on another PID's FID", x8.status if x8 else None, 0)
c.close(f8, pid=8)

# ---- CLOSE with a LastWriteTime --------------------------------------------------------------
for what, when, want in [("a time", 1000000000, 1000000000), ("0", 0, None),
                         ("0xFFFFFFFF", 0xFFFFFFFF, None)]:
    p = put("times.txt")
    os.utime(p, (1500000000, 1500000000))
    fid, _ = c.open("times.txt")
    x = c.close(fid, when)
    row("CLOSE with LastWriteTime %s" % what, x.status if x else None, 0)
    m = int(os.stat(p).st_mtime)
    ck.check(m == (want if want else 1500000000),
             "CLOSE with LastWriteTime %s: modification time %d" % (what, m))
row("CLOSE of an unknown FID", c.close(0x7777).status, 0)

# ---- OPEN_ANDX + READ_ANDX chain -------------------------------------------------------------
put("chain.txt", b"chained-data")
name = b"chain.txt\0"
# Header 32 + WordCount 1 + 30 + ByteCount 2 = 65; the READ_ANDX block follows the name.
open_words = struct.pack("<BBHHHHHIHIII", 0x2E, 0, 65 + len(name), 0, 0x40, 0x16, 0, 0, 0x01,
                         0, 0, 0)
read_block = bytes([10]) + struct.pack("<BBHHIHHIH", 0xFF, 0, 0, 0xFFFF, 0, 7, 7, 0, 0) + \
    struct.pack("<H", 0)
c.mid += 1
m = bed.smb(0x2D, open_words, name, flags2=NT, tid=c.tid, pid=7, uid=c.uid, mid=c.mid)
x = c.send(0, raw=bed.frame(m[4:] + read_block))
ok = x is not None and x.status == 0 and x.word(0) & 0xFF == 0x2E
ck.check(ok, "OPEN_ANDX + READ_ANDX: %s" % ((hex(x.status), x.words[:2]) if x else None,))
if ok:
    ck.check(b"chained" in x.raw, "the chained READ_ANDX returned no data")
    c.close(x.word(2))

# ---- Names that leave the share --------------------------------------------------------------
marker = bed.path("escape_marker")
open(marker, "w").close()
escapes = ["\\..\\escape1", "..\\..\\escape2", "\\sub\\..\\..\\escape3", "\\sub\\..\\..\\..\\escape4",
           "\\..\\shares\\escape5"]
for e in escapes:
    for what, fn in [
        ("OPEN", lambda e=e: c.send(0x02, struct.pack("<HH", 0x42, 0x16),
                                    b"\x04" + e.encode() + b"\0")),
        ("OPEN_ANDX", lambda e=e: c.send(0x2D, struct.pack("<BBHHHHHIHIII", 0xFF, 0, 0, 0, 0x42,
                                                           0x16, 0, 0, 0x11, 0, 0, 0),
                                         e.encode() + b"\0")),
        ("CREATE", lambda e=e: c.core(0x03, e)[1]),
        ("CREATE_NEW", lambda e=e: c.core(0x0F, e)[1]),
        ("CREATE_TEMPORARY", lambda e=e: c.core(0x0E, e)[1]),
    ]:
        x = fn()
        st = x.status if x else None
        ck.check(st in NOT_FOUND, "%s %r: %s" % (what, e, st and hex(st)))
        if x is not None and st == 0 and x.wc:
            c.close(x.word(0) if what != "OPEN_ANDX" else x.word(2))
found = subprocess.run(["find", bed.T, "-newer", marker, "-name", "*escape*"],
                       capture_output=True, text=True).stdout.split()
ck.check(not found, "names outside the share were touched: %s" % found)
out = [n for n in os.listdir(bed.T) if n.startswith("kztmp")] + \
    [n for n in os.listdir(bed.path("shares")) if n.startswith("kztmp")]
ck.check(not out, "temporary files outside the share: %s" % out)

# ---- CLOSE_AND_TREE_DISC ---------------------------------------------------------------------
put("ctd.txt")
fid, _ = c.open("ctd.txt", access=0x12)
x = c.send(0x31, struct.pack("<HI", fid, 0))
row("CLOSE_AND_TREE_DISC", x.status if x else None, 0)
x = c.send(0x2D, struct.pack("<BBHHHHHIHIII", 0xFF, 0, 0, 0, 0x40, 0x16, 0, 0, 1, 0, 0, 0),
           b"ctd.txt\0")
ck.check(x is not None and x.status != 0, "the tree works after CLOSE_AND_TREE_DISC")
f2, st = other.open("ctd.txt", access=0x12)
row("a deny-all open after CLOSE_AND_TREE_DISC", st, 0)
c.s.close()
other.s.close()

# ForceFileFlush 1: the FID is synced, FID 0xFFFF syncs every open of the PID.
bed.restart(reg={(r"SYSTEM\CurrentControlSet\Services\QuorvaneServer\FileServiceParameters",
                  "ForceFileFlush"): 1})
c = Client("CRAFTA")
fids = [c.open("seek.txt")[0] for _ in range(2)]
for what, f, want, calls in (("an open FID", fids[0], 0, 1), ("every FID of the PID", 0xFFFF, 0, 2),
                             ("an unknown FID", 0x7777, BADHANDLE, 0)):
    x, n = fsyncs(lambda: c.send(0x05, struct.pack("<H", f)))
    row("ForceFileFlush 1: FLUSH of %s" % what, x.status if x else None, want)
    ck.check(n in (calls, None), "ForceFileFlush 1: FLUSH of %s made %s fsync calls, want %d" %
             (what, n, calls))
c.s.close()
ck.done()
