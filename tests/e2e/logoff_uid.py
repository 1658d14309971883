# LOGOFF_ANDX closes what its UID opened: user A opens a file deny-all and logs off; user B logs
# on over the same connection and A's FID is a bad FID to B (0xC0000008), the file is free for
# a deny-all open elsewhere, and B's own opens work on.
import os
import struct

import bed

ck = bed.Checks()
disk = bed.path("shares", "disk")
with open(os.path.join(disk, "held.txt"), "w") as f:
    f.write("held by A")
os.chmod(os.path.join(disk, "held.txt"), 0o666)
bed.bedtool("acct", "tuserb", "normal")
NT = 0x4001

s, a = bed.session("LOGOFFUID")
n = bed.nt_negotiate(s)


def setup(user, mid):
    """SESSION_SETUP_ANDX with NTLMv1 and NT statuses in the capabilities."""
    resp = bed.ntlmv1(bed.PASSWORD, n.challenge)
    words = struct.pack("<BBHHHHIHHII", 0xFF, 0, 0, 4356, 2, 0, 0, len(resp), len(resp), 0,
                        0x50)
    data = resp + resp + user.encode() + b"\0TESTDOM\0Unix\0bed\0"
    return bed.exchange(s, bed.smb(0x73, words, data, mid=mid, flags2=NT))


r = setup("tuser", 2)
ck.check(r is not None and r.status == 0, "A logs on: %s" % (r and hex(r.status)))
uid_a = r.uid if r else 0
x = bed.tree_connect(s, uid_a, flags2=NT)
ck.check(x is not None and x.status == 0, "A's tree connect")
tid = x.tid if x else 0


def cmd(c, uid, words=b"", data=b""):
    return bed.exchange(s, bed.smb(c, words, data, tid=tid, uid=uid, flags2=NT))


def openx(uid, name):
    words = struct.pack("<BBHHHHHIHIII", 0xFF, 0, 0, 0, 0x12, 0x16, 0, 0, 0x01, 0, 0, 0)
    return cmd(0x2D, uid, words, name.encode() + b"\0")


def read(uid, fid):
    return cmd(0x0A, uid, struct.pack("<HHIH", fid, 16, 0, 0))


o = openx(uid_a, "\\held.txt")
ck.check(o is not None and o.status == 0, "A opens held.txt deny-all")
fid = o.word(2) if o else 0
x = read(uid_a, fid)
ck.check(x is not None and x.status == 0, "A reads its FID")

x = cmd(0x74, uid_a, struct.pack("<BBH", 0xFF, 0, 0))
ck.check(x is not None and x.status == 0, "A logs off: %s" % (x and hex(x.status)))

# B on the same connection, challenge of the negotiate.
r = setup("tuserb", 5)
ck.check(r is not None and r.status == 0, "B logs on: %s" % (r and hex(r.status)))
uid_b = r.uid if r else 0
ck.check(uid_b != uid_a, "B has a UID of its own")
x = read(uid_b, fid)
ck.check(x is not None and x.status == 0xC0000008, "B uses A's FID: %s" % (x and hex(x.status)))
x = cmd(0x04, uid_b, struct.pack("<HI", fid, 0))
x = read(uid_b, fid)
ck.check(x is not None and x.status == 0xC0000008, "A's FID after B's CLOSE of it")

# The file is free: another client opens it deny-all, and B opens its own file.
c = bed.DiskClient("LOGOFFOTHER", ck)
words = struct.pack("<BBHHHHHIHIII", 0xFF, 0, 0, 0, 0x12, 0x16, 0, 0, 0x01, 0, 0, 0)
x = c.cmd(0x2D, words, b"\\held.txt\0")
ck.check(x is not None and x.status == 0, "deny-all open elsewhere: %s" % (x and hex(x.status)))
if x is not None and x.status == 0:
    c.cmd(0x04, struct.pack("<HI", x.word(2), 0))
o = openx(uid_b, "\\held.txt")
ck.check(o is not None and o.status == 0, "B opens held.txt")
x = read(uid_b, o.word(2)) if o else None
ck.check(x is not None and x.status == 0 and b"held by A" in x.raw, "B reads its own FID")
ck.done()
