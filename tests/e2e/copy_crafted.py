# COPY and MOVE by a crafted client on the disk share: a wildcard copy and its count, the target
# forms, the open function against an existing file (the failing file named in the reply), the
# second tree of Tid2 and an unknown Tid2, a tree copy and move, a copy into its own subtree, a
# file held open by another client, and the escape list through both names and Tid2.
import os
import pwd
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
NT = 0x4001
TUSER = pwd.getpwnam("tuser")


def own(p):
    """What the script makes belongs to tuser, as if tuser had made it."""
    os.chown(p, TUSER.pw_uid, TUSER.pw_gid)


def make(rel, text, mode=0o666):
    p = os.path.join(disk, rel)
    d = os.path.dirname(p)
    os.makedirs(d, exist_ok=True)
    own(d)
    with open(p, "w") as f:
        f.write(text)
    os.chmod(p, mode)
    own(p)


def read(rel):
    with open(os.path.join(disk, rel)) as f:
        return f.read()


def err(x):
    return (x.eclass, x.ecode) if x is not None else None


class Client:
    def __init__(self, name):
        self.s, r = bed.logged_on(name)
        ck.check(r is not None and r.status == 0, "%s logon" % name)
        self.uid = r.uid if r else 0

    def tcon(self):
        words = struct.pack("<BBHHH", 0xFF, 0, 0, 0, 1)
        x = bed.exchange(self.s, bed.smb(0x75, words, b"\0\\\\TESTSRV\\DISK\0?????\0",
                                         uid=self.uid))
        ck.check(x is not None and x.status == 0, "tree connect")
        return x.tid if x else 0

    def cmd(self, cmd, tid, words=b"", data=b""):
        return bed.exchange(self.s, bed.smb(cmd, words, data, tid=tid, uid=self.uid, flags2=NT))


a = Client("COPYCRA")
t1 = a.tcon()
t2 = a.tcon()
ck.check(t1 != t2, "two trees of one session")


def copy(src, dst, func=0x12, flags=0, tid2=0xFFFF, cmd=0x29, tid=None):
    data = b"\x04" + src.encode() + b"\0\x04" + dst.encode() + b"\0"
    return a.cmd(cmd, t1 if tid is None else tid, struct.pack("<HHH", tid2, func, flags), data)


for n in ("a.txt", "b.txt", "c.doc"):
    make(n, "data of " + n)
os.makedirs(os.path.join(disk, "out"), mode=0o777, exist_ok=True)
own(os.path.join(disk, "out"))
x = copy("\\*.txt", "\\out", flags=0x02)
ck.check(x is not None and x.status == 0 and x.wc == 1 and x.word(0) == 2,
         "wildcard copy counts 2: %s" % str(x and (err(x), x.wc, x.wc and x.word(0))))
ck.check(sorted(os.listdir(os.path.join(disk, "out"))) == ["a.txt", "b.txt"], "copied files")
ck.check(read("out/b.txt") == "data of b.txt", "copied data")

x = copy("\\a.txt", "\\b.txt", func=0x10)
ck.check(err(x) == (1, 80), "OpenFunction 0 onto an existing file: %s" % str(err(x)))
ck.check(x is not None and x.wc == 1 and x.data[:x.bc].rstrip(b"\0").endswith(b"a.txt"),
         "the failing file is named: %s" % (x and x.data[:x.bc]))
ck.check(read("b.txt") == "data of b.txt", "target intact")
x = copy("\\a.txt", "\\b.txt", func=0x01)
ck.check(x is not None and x.status == 0 and read("b.txt") == "data of b.txtdata of a.txt",
         "append")
make("ro.txt", "read only", 0o444)
x = copy("\\a.txt", "\\ro.txt")
ck.check(x is not None and x.status != 0 and read("ro.txt") == "read only",
         "onto a read-only file refused")

x = copy("\\a.txt", "\\viatid2.txt", tid2=t2)
ck.check(x is not None and x.status == 0 and read("viatid2.txt") == "data of a.txt",
         "copy to the second tree")
x = copy("\\a.txt", "\\bad.txt", tid2=0x7777)
ck.check(err(x) == (1, 50) and not os.path.exists(os.path.join(disk, "bad.txt")),
         "unknown Tid2: %s" % str(err(x)))
x = copy("\\viatid2.txt", "\\moved.txt", cmd=0x2A, tid2=t2)
ck.check(x is not None and x.status == 0 and not os.path.exists(os.path.join(disk, "viatid2.txt"))
         and read("moved.txt") == "data of a.txt", "move through Tid2")
x = copy("\\moved.txt", "\\moved.txt", cmd=0x2A)
ck.check(x is not None and x.status == 0 and x.word(0) == 1 and read("moved.txt") ==
         "data of a.txt", "move onto itself")

make("tree/one.txt", "1")
make("tree/sub/two.txt", "2")
x = copy("\\tree", "\\tree\\sub", flags=0x22)
ck.check(err(x) == (1, 267), "a tree into its own subtree: %s" % str(err(x)))
x = copy("\\tree", "\\tree2", flags=0x22)
ck.check(x is not None and x.status == 0 and read("tree2/sub/two.txt") == "2", "tree copy")
x = copy("\\tree2", "\\tree3", flags=0x22, cmd=0x2A)
ck.check(x is not None and x.status == 0 and not os.path.exists(os.path.join(disk, "tree2")) and
         read("tree3/one.txt") == "1", "tree move")

# Another client's open file is neither copied half-written nor moved away.
b = Client("COPYCRB")
tb = b.tcon()
words = struct.pack("<BBHHHHHIHIII", 0xFF, 0, 0, 0, 0x42, 0x16, 0, 0, 0x11, 0, 0, 0)
y = b.cmd(0x2D, tb, words, b"\\c.doc\0")
fid = y.word(2) if y is not None and y.status == 0 else None
ck.check(fid is not None, "B opens c.doc")
x = copy("\\c.doc", "\\c2.doc", cmd=0x2A)
ck.check(err(x) == (1, 32) and read("c.doc") == "data of c.doc" and
         not os.path.exists(os.path.join(disk, "c2.doc")), "open elsewhere: %s" % str(err(x)))
if fid is not None:
    b.cmd(0x04, tb, struct.pack("<HI", fid, 0))

for e in ("\\..\\outside\\victim", "\\..\\outside", "\\..\\..\\etc", "\\..\\outside\\*"):
    for cmd in (0x29, 0x2A):
        for x in (copy(e, "\\got", cmd=cmd), copy("\\a.txt", e, cmd=cmd),
                  copy("\\a.txt", e, cmd=cmd, tid2=t2)):
            ck.check(x is not None and x.status != 0, "escape %s refused" % e)
ck.check(sorted(os.listdir(outside)) == ["victim"], "nothing outside made")
with open(os.path.join(outside, "victim")) as f:
    ck.check(f.read() == "keep", "victim intact")
ck.check(not os.path.exists(os.path.join(disk, "got")), "nothing copied in from outside")
ck.done()
