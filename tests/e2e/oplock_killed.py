# A batch oplock holder whose server process is killed (one VC per process): the opener in the
# other process, which waits for the break, is woken by ozk.ctrl's clean-up of the dead process
# and its open succeeds. OplockTimeout is an hour, so only that wake can let the open through.
import os
import signal
import struct
import time

import bed

ck = bed.Checks()
FILE_PARAMS = r"SYSTEM\CurrentControlSet\Services\QuorvaneServer\FileServiceParameters"
NAME = "killed_holder.dat"


def open_msg(flags):
    """OPEN_ANDX, open existing for reading and writing, deny none; flags 0x06 asks for a batch
    oplock."""
    return struct.pack("<BBHHHHHIHIII", 0xFF, 0, 0, flags, 0x42, 0x16, 0, 0, 0x01, 0, 0, 0), \
        NAME.encode() + b"\0"


bed.restart(reg={(bed.PROC_PARAMS, "MinVCPerProc"): 1, (bed.PROC_PARAMS, "MaxVCPerProc"): 1,
                 (FILE_PARAMS, "OplockTimeout"): 3600})
p = bed.path("shares", "disk", NAME)
with open(p, "wb") as f:
    f.write(b"k" * 100)
os.chmod(p, 0o666)

a, b = bed.BreakClient("OPLKILLA"), bed.BreakClient("OPLKILLB")
ck.check(a.tid and b.tid, "tree connects failed")
pa, pb = bed.serving_pid("OPLKILLA"), bed.serving_pid("OPLKILLB")
ck.check(pa and pb and pa != pb, "the clients are not served by two processes: %s %s" % (pa, pb))

x = a.send(0x2D, *open_msg(0x06))
ck.check(x is not None and x.status == 0 and x.word(11) & 0x8000,
         "the holder's open got no batch oplock: %r" % ((hex(x.status), x.word(11)) if x else None,))

# The second client's open waits for the break the holder is asked for; the holder dies.
b.mid += 1
b.s.sendall(bed.smb(0x2D, *open_msg(0), flags2=b.flags2, tid=b.tid, pid=7, uid=b.uid,
                    mid=b.mid))
a.s.settimeout(10)
m = bed.recv_message(a.s)
ck.check(m is not None and bed.Reply(m).cmd == 0x24, "the holder was not asked for the break")
os.kill(pa, signal.SIGKILL)
killed = time.time()
b.s.settimeout(120)
r = bed.recv_message(b.s)
took = time.time() - killed
ok = r is not None and bed.Reply(r).status == 0
ck.check(ok, "the waiter's open after the holder was killed: %s" %
         (r and hex(bed.Reply(r).status)))
print("the waiter's open completed %.3f s after the holder's process was killed" % took)
if ok:
    ck.check(b.close(bed.Reply(r).word(2)) is not None, "the waiter's close failed")
a.s.close()
b.s.close()
ck.done()
