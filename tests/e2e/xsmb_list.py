# ozkbed-args: --capture
# The extended command 0xFF of a "UNIX SERVER 1.0" session on DISK, sub-code in header byte 6,
# errors as DOS class and code: long and short listings (records, owner names, resume indexes),
# the share root, chmod by the owner only, moves, the rights on the share, unknown sub-codes.
# tshark decodes every reply as SMB 0xFF with the error read, no frame malformed.
import os
import struct

import bed

ck = bed.Checks()
disk = bed.path("shares", "disk")
TUSER = 4006


def make(rel, data=b"", owner=TUSER):
    p = os.path.join(disk, rel)
    os.makedirs(os.path.dirname(p), exist_ok=True)
    with open(p, "wb") as f:
        f.write(data)
    os.chown(p, owner, owner)
    return p


class Conn:
    """A "UNIX SERVER 1.0" session of tuser with a tree on DISK. The dialect is of the core
    level: no challenge, so the session setup carries the password itself."""

    def __init__(self, name):
        self.s, _ = bed.session(name)
        n = bed.exchange(self.s, bed.negotiate(["UNIX SERVER 1.0"]))
        ck.check(n is not None and n.wc == 1 and n.word(0) == 0, "negotiate")
        pw = bed.PASSWORD.encode() + b"\0"
        words = struct.pack("<BBHHHHIHI", 0xFF, 0, 0, 4356, 2, 0, 0, len(pw), 0)
        r = bed.exchange(self.s, bed.smb(0x73, words, pw + b"TUSER\0TESTDOM\0Unix\0bed\0"))
        ck.check(r is not None and r.status == 0, "session setup")
        self.uid, self.tid = (r.uid if r else 0), 0
        t = bed.exchange(self.s, self.msg(0x75, struct.pack("<4H", 0xFF, 0, 0, 1),
                                          b"\0\\\\TESTSRV\\DISK\0?????\0"))
        ck.check(t is not None and t.status == 0, "tree connect")
        self.tid = t.tid if t else 0

    def msg(self, cmd, words=b"", data=b"", **kw):
        return bed.smb(cmd, words, data, tid=self.tid, uid=self.uid, **kw)


c = Conn("XSMBLIST")


seen = []  # (class, code) of every 0xFF reply, for tshark's decoding at the end


def x(sub, words=b"", data=b""):
    m = bytearray(c.msg(0xFF, words, data, flags2=0))
    m[4 + 6] = sub
    r = bed.exchange(c.s, bytes(m))
    seen.append(dos(r))
    return r


def dos(r):
    """(class, code) of a reply."""
    return (r.raw[4 + 5], struct.unpack_from("<H", r.raw, 4 + 7)[0]) if r else None


def listing(sub, path, maxcount=100, resume=0):
    return x(sub, struct.pack("<HH", maxcount, resume), b"\x04" + path + b"\0")


def names(r, size):
    n = r.word(1)
    return sorted(r.data[3 + i * size + 58:3 + (i + 1) * size].rstrip(b" ") for i in range(n))


os.makedirs(os.path.join(disk, "three"))
for n in (b"alpha", b"beta", b"gamma"):
    make("three/" + n.decode(), n)
r = listing(0x85, b"\\three\\*")
if ck.check(r is not None and dos(r) == (0, 0), "0x85 listing: %r" % (dos(r),)):
    ck.check(r.wc == 2 and r.word(1) == 3 and r.word(0) == 0xFFFF,
             "three entries, search ended: %r" % ([r.word(i) for i in range(r.wc)],))
    ck.check(len(r.data) == 3 + 3 * 570 and r.data[0] == 5, "three 570-byte records")
    ck.check(names(r, 570) == [b"alpha", b"beta", b"gamma"], "names %r" % names(r, 570))
    rec = r.data[3:3 + 570]
    ck.check(rec[30:38] == b"tuser   ", "owner %r" % rec[30:38])
    ck.check(struct.unpack_from("<H", rec, 4)[0] & 0xF000 == 0x8000, "regular file mode")

make("short/" + "n" * 20, b"x")
r = listing(0x82, b"\\short\\*")
if ck.check(r is not None and dos(r) == (0, 0) and r.word(1) == 1, "0x82 listing"):
    rec = r.data[3:3 + 72]
    ck.check(len(r.data) == 3 + 72, "one 72-byte record")
    ck.check(rec[58:72] == b"n" * 14 and rec[46:58] == b" " * 12, "cut name %r" % rec[46:72])

os.makedirs(os.path.join(disk, "empty"))
r = listing(0x85, b"\\empty\\*")
ck.check(r is not None and dos(r) == (0, 0) and r.word(0) == 0xFFFF and r.word(1) == 0 and
         struct.unpack_from("<H", r.raw, 4 + 33 + 4)[0] == 3, "empty directory")
r = listing(0x85, b"\\three\\*", maxcount=3)
ck.check(r is not None and r.word(1) == 3 and r.word(0) == 0x7FFF, "filled: 0x7FFF")
r = listing(0x85, b"\\three\\*", maxcount=3, resume=0x7FFF)
ck.check(r is not None and r.word(1) == 0 and r.word(0) == 0xFFFF, "after 0x7FFF: done")
r = listing(0x85, b"\\three\\*", resume=0xFFFF)
ck.check(dos(r) == (1, 18), "resume 0xFFFF: %r" % (dos(r),))

r = x(0x85, struct.pack("<H", 1), b"\x04\\\0")
if ck.check(r is not None and dos(r) == (0, 0) and r.wc == 0, "word count 1"):
    ck.check(r.data[0] == 4 and r.data[1:].split(b"\0")[0] == disk.encode(),
             "share root %r" % r.data[:80])

mine = make("mine", b"m", owner=TUSER)
os.chmod(mine, 0o644)
r = x(0x81, struct.pack("<H", 0o600), b"\x04\\mine\0")
ck.check(dos(r) == (0, 0) and os.stat(mine).st_mode & 0o7777 == 0o600,
         "chmod by the owner: %r %o" % (dos(r), os.stat(mine).st_mode))
roots = make("roots", b"r", owner=0)
os.chmod(roots, 0o644)
r = x(0x81, struct.pack("<H", 0o777), b"\x04\\roots\0")
ck.check(dos(r) == (1, 5) and os.stat(roots).st_mode & 0o7777 == 0o644,
         "chmod of root's file: %r" % (dos(r),))

for d in ("mv1", "mv2"):
    os.makedirs(os.path.join(disk, d))
    os.chown(os.path.join(disk, d), TUSER, TUSER)
make("mv1/a", b"moved")
r = x(0x80, b"", b"\x04\\mv1\\a\0\x04\\mv1\\b\0")
ck.check(dos(r) == (0, 0) and os.path.exists(os.path.join(disk, "mv1", "b")),
         "move within a directory: %r" % (dos(r),))
r = x(0x80, b"", b"\x04\\mv1\\b\0\x04\\mv2\\c\0")
ck.check(dos(r) == (0, 0) and os.path.exists(os.path.join(disk, "mv2", "c")),
         "move across directories: %r" % (dos(r),))

r = x(0x0D, b"", b"\x04x\0")
if ck.check(r is not None and dos(r) == (0, 0) and r.wc == 2, "0x0D: %r" % (dos(r),)):
    block = r.data[3:3 + 146]
    ck.check(block[18:83].split(b"\0")[0] == disk.encode(), "share path %r" % block[18:83])
    ck.check(struct.unpack_from("<H", block, 142)[0] == 4, "rights %r" % block[142:144])

for sub, want in ((0x83, (2, 22)), (0x84, (2, 22)), (0x10, (2, 1))):
    r = x(sub, b"", b"\x04x\0")
    ck.check(dos(r) == want, "sub-code %#x: %r" % (sub, dos(r)))

# The replies as tshark decodes them: an SMB of command 0xFF with the DOS error read above for
# every request, and no malformed frame.
def decoded():
    out = bed.tshark("-Y", "smb && tcp.srcport == 139", "-T", "fields", "-E", "occurrence=f",
                     "-e", "smb.cmd", "-e", "smb.error_class", "-e", "smb.error_code")
    return [(int(f[1], 16), int(f[2], 16)) for f in (ln.split("\t") for ln in out.splitlines())
            if len(f) == 3 and f[0] == "0xff"]


bed.wait_for(lambda: len(decoded()) >= len(seen), 30)
ck.check(decoded() == seen, "tshark decodes %r, the script read %r" % (decoded(), seen))
bad = bed.tshark("-Y", "_ws.malformed && tcp.srcport == 139")
ck.check(bad.strip() == "", "malformed frames:\n" + bad)
ck.done()
