# Acknowledged writes survive the serving process: with WriteBehind 0 the serving ozk.srv is
# killed with SIGKILL right after each of 200 WRITE_ANDX replies, and every acknowledged byte is in
# the file.
# ozkbed-args: --reg SYSTEM\\CurrentControlSet\\Services\\QuorvaneServer\\FileServiceParameters:WriteBehind=dword:0
import os
import signal
import struct
import time

import bed

ck = bed.Checks()
disk = bed.path("shares", "disk")
name = "crash.bin"
path = os.path.join(disk, name)
with open(path, "wb"):
    pass
os.chmod(path, 0o666)


def W(*ws):
    return struct.pack("<%dH" % len(ws), *ws)


ROUNDS, SIZE = 200, 100
acked = []
for i in range(ROUNDS):
    client = "CRASH%03d" % i
    s, r = bed.logged_on(client)
    uid = r.uid
    t = bed.exchange(s, bed.smb(0x75, W(0xFF, 0, 0, 1), b"\0\\\\TESTSRV\\DISK\0?????\0", uid=uid))
    tid = t.tid
    o = bed.exchange(s, bed.smb(0x2D, W(0xFF, 0, 0, 0x42, 0x16, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0),
                                b"\0" + name.encode() + b"\0", tid=tid, uid=uid))
    if not ck.check(o is not None and o.status == 0, "round %d: open failed" % i):
        break
    fid = o.word(2)
    data = bytes([i & 0xFF]) * SIZE
    off = i * SIZE
    words = W(0xFF, 0, fid, off & 0xFFFF, off >> 16, 0, 0, 0, SIZE, 0, SIZE, 32 + 1 + 24 + 2 + 1)
    w = bed.exchange(s, bed.smb(0x2F, words, b"\0" + data, tid=tid, uid=uid))
    pid = bed.serving_pid(client)
    if w is not None and w.status == 0 and w.word(2) == SIZE:
        acked.append(i)
    if pid:
        os.kill(pid, signal.SIGKILL)
        bed.wait_for(lambda: pid not in bed.pids(), 5)
    s.close()

with open(path, "rb") as f:
    got = f.read()
lost = [i for i in acked if got[i * SIZE:(i + 1) * SIZE] != bytes([i & 0xFF]) * SIZE]
ck.check(len(acked) == ROUNDS, "%d of %d writes acknowledged" % (len(acked), ROUNDS))
ck.check(not lost, "acknowledged writes lost: %s" % lost[:10])
ck.done()
