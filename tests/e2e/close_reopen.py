# CLOSE answers once its open is out of the open-file table: 10,000 rounds of a deny-all open,
# its close and a second deny-all open, on one connection and across two connections served by
# two server processes, meet no sharing violation at all.
import os
import struct

import bed

bed.restart(reg={(bed.PROC_PARAMS, "MinVCPerProc"): 1, (bed.PROC_PARAMS, "MaxVCPerProc"): 1})
ck = bed.Checks()
disk = bed.path("shares", "disk")
with open(os.path.join(disk, "x.dat"), "w") as f:
    f.write("x")
os.chmod(os.path.join(disk, "x.dat"), 0o666)
ROUNDS = 10000


class Client:
    def __init__(self, name):
        self.s, r = bed.logged_on(name)
        ck.check(r is not None and r.status == 0, "%s logon" % name)
        self.uid = r.uid if r else 0
        x = bed.tree_connect(self.s, self.uid)
        ck.check(x is not None and x.status == 0, "%s tree connect" % name)
        self.tid = x.tid if x else 0
        # OPEN_ANDX of x.dat for reading and writing, deny all, open existing.
        self.open_msg = bed.smb(0x2D, struct.pack("<BBHHHHHIHIII", 0xFF, 0, 0, 0, 0x12, 0x16, 0,
                                                  0, 0x01, 0, 0, 0),
                                b"\\x.dat\0", tid=self.tid, uid=self.uid, flags2=0x4001)

    def open(self):
        """The FID, or the status of the refusal."""
        x = bed.exchange(self.s, self.open_msg)
        if x is None:
            return None, "no reply"
        return (x.word(2), 0) if x.status == 0 else (None, x.status)

    def close(self, fid):
        x = bed.exchange(self.s, bed.smb(0x04, struct.pack("<HI", fid, 0), tid=self.tid,
                                         uid=self.uid, flags2=0x4001))
        return x is not None and x.status == 0


a = Client("REOPENA")
b = Client("REOPENB")
ck.check(bed.serving_pid("REOPENA") != bed.serving_pid("REOPENB"), "two server processes")

for what, first, second in (("one connection", a, a), ("two connections", a, b)):
    refused = []
    for i in range(ROUNDS):
        fid, st = first.open()
        if fid is None:
            refused.append((i, "first", st))
            break
        if not first.close(fid):
            refused.append((i, "close", 0))
            break
        fid, st = second.open()
        if fid is None:
            refused.append((i, "second", st))
            break
        second.close(fid)
    ck.check(not refused, "%s: %s" % (what, ["round %d %s open: %s" % (i, w, hex(s) if
                                                 isinstance(s, int) else s)
                                                 for i, w, s in refused]))
ck.done()
