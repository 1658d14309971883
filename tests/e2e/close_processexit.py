# PROCESS_EXIT closes the files of its process as CLOSE would: a file opened by NT CREATE ANDX
# with delete on close is gone after the PROCESS_EXIT of its PID, while the same kind of open of
# another PID keeps its file until that open's own CLOSE; a file of the exiting PID opened
# without delete on close stays.
import os
import struct

import bed

ck = bed.Checks()
disk = bed.path("shares", "disk")
F2 = 0x4001  # long names, NT status codes
s, uid, tid = bed.nt_logon("PEXIT01", F2)
mid = [10]


def send(cmd, words=b"", data=b"", pid=1):
    mid[0] += 1
    return bed.exchange(s, bed.smb(cmd, words, data, uid=uid, tid=tid, pid=pid, mid=mid[0],
                                   flags2=F2))


def create(name, pid, delete_on_close):
    """NT CREATE ANDX of a new file (DELETE among the rights); the FID or None."""
    options = 0x1000 if delete_on_close else 0
    n = name.encode()
    words = struct.pack("<BBHBHIIIQIIIIIB", 0xFF, 0, 0, 0, len(n), 0, 0, 0x12019F | 0x10000, 0,
                        0x80, 7, 2, options, 2, 0)
    r = send(0xA2, words, n, pid=pid)
    if not ck.check(r is not None and r.status == 0, "create %s: %s" % (name, r and hex(r.status))):
        return None
    return struct.unpack_from("<H", r.raw, 4 + 33 + 5)[0]


cases = [("gone.txt", 0x51, True), ("kept.txt", 0x51, False), ("other.txt", 0x52, True)]
fids = {name: create(name, pid, doc) for name, pid, doc in cases}
for name, _, _ in cases:
    ck.check(os.path.exists(os.path.join(disk, name)), "%s made" % name)
r = send(0x11, pid=0x51)
ck.check(r is not None and r.status == 0, "PROCESS_EXIT: %s" % (r and hex(r.status)))
exists = {name: os.path.exists(os.path.join(disk, name)) for name, _, _ in cases}
ck.check(exists == {"gone.txt": False, "kept.txt": True, "other.txt": True},
         "after PROCESS_EXIT of 0x51: %r" % exists)
# The other PID's open is still there, and its CLOSE removes its file.
if fids["other.txt"] is not None:
    r = send(0x04, struct.pack("<HI", fids["other.txt"], 0xFFFFFFFF), pid=0x52)
    ck.check(r is not None and r.status == 0, "CLOSE of 0x52's open: %s" % (r and hex(r.status)))
    ck.check(not os.path.exists(os.path.join(disk, "other.txt")), "other.txt gone on its CLOSE")
# The exited PID's FIDs are closed: a READ of one names no open file.
if fids["kept.txt"] is not None:
    r = send(0x0A, struct.pack("<HHIH", fids["kept.txt"], 10, 0, 0), pid=0x51)
    ck.check(r is not None and r.status == 0xC0000008, "READ of an exited PID's FID: %s" %
             (r and hex(r.status)))
ck.done()
