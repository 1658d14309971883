# A full file system under the share (a tmpfs of 2 MiB): a write-behind WRITE_ANDX past the free
# space answers success and the next request on the FID reports 0xC000007F once; CLOSE reports a
# failure nobody picked up; WRITE_RAW without write-through is reported by the next request too.
import os
import subprocess
import sys

import bed
from impacket.smb import SessionError

ck = bed.Checks()
disk = bed.path("shares", "disk")
small = os.path.join(disk, "small")
os.makedirs(small, exist_ok=True)
if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m,mode=0777", "ozkfull", small]).returncode:
    print("cannot mount a tmpfs here")
    sys.exit(77)

DISK_FULL = 0xC000007F


def code(e):
    return bed.status_of(e)


c = bed.impacket_conn("IMPFULL1", timeout=30)
c.login("tuser", bed.PASSWORD, "TESTDOM")
s = c.getSMBServer()
tid = s.tree_connect_andx("\\\\TESTSRV\\disk")
piece = b"f" * 61440


def fill(fid, how):
    """Writes until the next request on the FID reports the failure; (writes that answered
    success, the failure code, whether the request after that succeeded)."""
    off, ok = 0, 0
    for _ in range(100):
        try:
            if how == "write_andx":
                s.write_andx(tid, fid, piece, off)
            else:
                s.write_raw(tid, fid, piece, off)
        except SessionError as e:
            return ok, ("write", code(e)), None
        ok += 1
        off += len(piece)
        try:
            s.read_andx(tid, fid, 0, 1)
        except SessionError as e:
            try:
                s.read_andx(tid, fid, 0, 1)
                after = True
            except SessionError:
                after = False
            return ok, ("read", code(e)), after
    return ok, None, None


for how in ("write_andx", "write_raw"):
    fid = s.open_andx(tid, "small\\%s.bin" % how, 0x12, 0x42)[0]
    ok, failure, after = fill(fid, how)
    ck.check(ok > 0 and failure == ("read", DISK_FULL),
             "%s past the free space: %d successes, then %r" % (how, ok, failure))
    ck.check(after is True, "%s: the failure was reported more than once" % how)
    # One more deferred failure, left for CLOSE.
    try:
        s.write_andx(tid, fid, piece, 10 * 1024 * 1024)
        closed = None
        try:
            s.close(tid, fid)
        except SessionError as e:
            closed = code(e)
        ck.check(closed == DISK_FULL, "%s: CLOSE reported %r" % (how, closed))
    except SessionError as e:
        ck.check(False, "%s: the deferred write answered %s" % (how, e))
    for n in os.listdir(small):
        os.unlink(os.path.join(small, n))
c.close()
subprocess.run(["umount", "-l", small])
ck.done()
