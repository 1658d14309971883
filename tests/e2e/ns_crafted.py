# DELETE, RENAME and NT_RENAME by a crafted client on the disk share, two clients in two server
# processes: wildcard deletes that stop at a file the other client holds open (its data
# survives), read-only and hidden files by search attributes, renames that never replace a file
# (also a case variant), NT_RENAME's level and wildcard refusals, and the escape list through
# both names (nothing outside the share is touched).
import os
import struct
import time

import bed

bed.restart(reg={(bed.PROC_PARAMS, "MinVCPerProc"): 1, (bed.PROC_PARAMS, "MaxVCPerProc"): 1})
ck = bed.Checks()
disk = bed.path("shares", "disk")
outside = bed.path("outside")
os.makedirs(outside, exist_ok=True)
with open(os.path.join(outside, "victim"), "w") as f:
    f.write("keep")
marker = os.path.join(outside, "marker")
with open(marker, "w") as f:
    f.write("marker")
time.sleep(1.1)
NT = 0x4001
DOS = 0x0001


class Client:
    def __init__(self, name):
        self.s, r = bed.logged_on(name)
        ck.check(r is not None and r.status == 0, "%s logon" % name)
        self.uid = r.uid if r else 0
        pw = b"\0"
        words = struct.pack("<BBHHH", 0xFF, 0, 0, 0, len(pw))
        data = pw + b"\\\\TESTSRV\\DISK\0?????\0"
        x = bed.exchange(self.s, bed.smb(0x75, words, data, uid=self.uid))
        ck.check(x is not None and x.status == 0, "%s tree connect" % name)
        self.tid = x.tid if x else 0

    def cmd(self, cmd, words=b"", data=b"", flags2=NT):
        return bed.exchange(self.s, bed.smb(cmd, words, data, tid=self.tid, uid=self.uid,
                                            flags2=flags2))

    def openx(self, name, access=0x42, func=0x11):
        words = struct.pack("<BBHHHHHIHIII", 0xFF, 0, 0, 0, access, 0x16, 0, 0, func, 0, 0, 0)
        x = self.cmd(0x2D, words, name.encode() + b"\0")
        if x is None or x.status != 0:
            print("open %s: %s" % (name, x and hex(x.status)))
            return None
        return x.word(2)

    def write(self, fid, data):
        x = self.cmd(0x0B, struct.pack("<HHIH", fid, len(data), 0, 0),
                     b"\x01" + struct.pack("<H", len(data)) + data)
        return x is not None and x.status == 0

    def close(self, fid):
        self.cmd(0x04, struct.pack("<HI", fid, 0))


def s4(text):
    return b"\x04" + text.encode() + b"\0"


a = Client("NSCRAFTA")
b = Client("NSCRAFTB")
ck.check(bed.serving_pid("NSCRAFTA") != bed.serving_pid("NSCRAFTB"), "two server processes")


def delete(c, pattern, attrs=0, flags2=NT):
    return c.cmd(0x06, struct.pack("<H", attrs), s4(pattern), flags2=flags2)


# B holds one of the .tmp files open and writes to it; A's wildcard delete passes it over.
def make(rel, text, mode=0o666):
    p = os.path.join(disk, rel)
    with open(p, "w") as f:
        f.write(text)
    os.chmod(p, mode)


def err(x):
    """The error of a reply as (class, code): the client asked for no NT statuses."""
    return (x.eclass, x.ecode) if x is not None else None


for i in range(8):
    make("w%d.tmp" % i, "tmp %d" % i)
fid = b.openx("\\w5.tmp")
ck.check(fid is not None, "B opens w5.tmp")
x = delete(a, "\\*.tmp", flags2=DOS)
ck.check(x is not None and (x.eclass, x.ecode) == (1, 32),
         "delete stops at the open file: %s" % str(x and (x.eclass, x.ecode)))
ck.check(os.path.exists(os.path.join(disk, "w5.tmp")), "the open file stays")
ck.check(fid is not None and b.write(fid, b"written after"), "B writes on")
if fid is not None:
    b.close(fid)
with open(os.path.join(disk, "w5.tmp")) as f:
    ck.check(f.read().startswith("written after"), "B's data is there")
# B's CLOSE answers once its open is gone: the delete meets nothing of it.
x = delete(a, "\\*.tmp")
ck.check(x is not None and x.status == 0, "the rest deleted: %s" % str(err(x)))
ck.check(not [n for n in os.listdir(disk) if n.endswith(".tmp")], "no .tmp left")
x = delete(a, "\\*.tmp")
ck.check(err(x) == (1, 2), "a wildcard matching nothing")

# Search attributes.
ro = os.path.join(disk, "ro.txt")
make("ro.txt", "ro", 0o444)
x = delete(a, "\\ro.txt")
ck.check(err(x) == (1, 5), "read-only needs 0x01: %s" % str(err(x)))
ck.check(os.path.exists(ro), "read-only file kept")
x = delete(a, "\\ro.txt", attrs=0x01)
ck.check(x is not None and x.status == 0 and not os.path.exists(ro), "deleted with 0x01")
os.makedirs(os.path.join(disk, "adir"), exist_ok=True)
os.chmod(os.path.join(disk, "adir"), 0o777)
x = delete(a, "\\adir", attrs=0x10)
ck.check(err(x) == (1, 2) and os.path.isdir(os.path.join(disk, "adir")),
         "a directory is not deleted")

# Renames never replace a file; B's open file is not renamed away under it.
for n, t in (("r1.txt", "one"), ("r2.txt", "two"), ("low.txt", "lower"), ("LOW.TXT", "upper")):
    make(n, t)


def rename(c, old, new, attrs=0x16):
    return c.cmd(0x07, struct.pack("<H", attrs), s4(old) + s4(new))


def ntrename(c, old, new, level=0x104):
    return c.cmd(0xA5, struct.pack("<HHI", 0x16, level, 0), s4(old) + s4(new))


x = rename(a, "\\r1.txt", "\\r2.txt")
ck.check(err(x) == (1, 5), "rename onto r2.txt refused")
x = rename(a, "\\low.txt", "\\LOW.TXT")
ck.check(err(x) == (1, 5), "rename onto a case variant refused")
for n, t in (("r1.txt", "one"), ("r2.txt", "two"), ("low.txt", "lower"), ("LOW.TXT", "upper")):
    with open(os.path.join(disk, n)) as f:
        ck.check(f.read() == t, "%s intact" % n)
fid = b.openx("\\r1.txt")
x = rename(a, "\\r1.txt", "\\r3.txt")
ck.check(err(x) == (1, 32), "a file open elsewhere is not renamed: %s" % str(err(x)))
if fid is not None:
    b.close(fid)
x = ntrename(a, "\\r1.txt", "\\r3.txt", level=0x103)
ck.check(err(x) == (1, 5) and not os.path.exists(os.path.join(disk, "r3.txt")),
         "NT_RENAME level 0x103")
x = ntrename(a, "\\r*.txt", "\\q*.txt")
ck.check(err(x) == (2, 4), "NT_RENAME with a wildcard")
x = ntrename(a, "\\r1.txt", "\\r3.txt")
ck.check(x is not None and x.status == 0 and os.path.exists(os.path.join(disk, "r3.txt")),
         "NT_RENAME: %s" % str(err(x)))
os.makedirs(os.path.join(disk, "wr"), exist_ok=True)
os.chmod(os.path.join(disk, "wr"), 0o777)
for n in ("one.txt", "two.txt"):
    make(os.path.join("wr", n), n)
x = rename(a, "\\wr\\*.txt", "\\wr\\*.bak")
ck.check(x is not None and x.status == 0, "wildcard rename")
ck.check(sorted(os.listdir(os.path.join(disk, "wr"))) == ["one.bak", "two.bak"],
         "renamed: %s" % sorted(os.listdir(os.path.join(disk, "wr"))))
x = rename(a, "\\wr\\*.bak", "\\adir\\*.txt")
ck.check(err(x) == (1, 2), "wildcard rename between directories")

# The escape list through every name.
up = "\\..\\outside"
for e in ("\\..\\..\\..\\etc\\passwd", "..\\x", "\\a\\..\\..\\x", "\\..", up + "\\victim",
          up + "\\*"):
    for what, x in (("mkdir", a.cmd(0x00, b"", s4(e))), ("rmdir", a.cmd(0x01, b"", s4(e))),
                    ("delete", delete(a, e, 0x37)), ("rename old", rename(a, e, "\\got.txt")),
                    ("rename new", rename(a, "\\r2.txt", e)),
                    ("ntrename old", ntrename(a, e, "\\got.txt")),
                    ("ntrename new", ntrename(a, "\\r2.txt", e))):
        ck.check(x is not None and x.status != 0, "%s %s refused" % (what, e))
found = [n for n in os.listdir(outside)
         if os.path.getmtime(os.path.join(outside, n)) > os.path.getmtime(marker)]
ck.check(found == [], "nothing outside touched: %s" % found)
with open(os.path.join(outside, "victim")) as f:
    ck.check(f.read() == "keep", "victim intact")
ck.check(os.path.exists(os.path.join(disk, "r2.txt")), "r2.txt still there")
ck.done()
