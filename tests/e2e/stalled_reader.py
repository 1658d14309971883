# A client that stops reading its socket while large read replies are being sent does not stop
# the process that serves it: the replies wait in the event loop, and another client served by
# the same process goes on being answered (echoes, an open, reads, a close). Once the stalled
# client reads again it gets every reply whole and in order.
import os
import struct
import subprocess

import bed

ck = bed.Checks()
DISK = bed.path("shares", "disk")
N, BLOCK = 128, 61440  # more than the socket buffers of both ends hold


def W(*ws):
    return struct.pack("<%dH" % len(ws), *ws)


def make(name, data):
    p = os.path.join(DISK, name)
    with open(p, "wb") as f:
        f.write(data)
    os.chmod(p, 0o666)


class Conn(bed.DiskConn):
    def open(self, name):
        """OPEN_ANDX of an existing file for reading, deny none; its FID or None."""
        b = name.encode() + b"\0"
        if len(b) % 2 == 0:
            b = b"\0" + b
        r = self.x(0x2D, W(0xFF, 0, 0, 0x40, 0x16, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0), b)
        return r.word(2) if r and r.status == 0 else None

    def readx_msg(self, fid, off, count, mid):
        return self.msg(0x2E, W(0xFF, 0, fid, off & 0xFFFF, off >> 16, count, 0, 0, 0, 0, 0, 0),
                        mid=mid)

    def read(self, fid, off, count):
        r = bed.exchange(self.s, self.readx_msg(fid, off, count, mid=3))
        if not r or r.status != 0:
            return None
        b = r.raw[4:]
        return b[r.word(6):r.word(6) + r.word(5)]

    def echo(self, data):
        r = self.x(0x2B, W(1), data)
        return r is not None and r.status == 0 and r.data == data


def send_queue(port):
    """The server's unsent bytes on the connection from port."""
    out = subprocess.run(["ss", "-tnH", "state", "established", "( sport = :139 )"],
                         capture_output=True, text=True).stdout
    for line in out.splitlines():
        f = line.split()
        if len(f) >= 4 and f[3].endswith(":%d" % port):
            return int(f[1])
    return 0


bed.restart(reg={(bed.PROC_PARAMS, "MinVCPerProc"): 2, (bed.PROC_PARAMS, "MaxVCPerProc"): 2})
big = os.urandom(N * BLOCK)
make("stall.bin", big)
make("other.bin", big[:200000])
stalled = Conn("STALLED", bed.session("STALLED", timeout=10, rcvbuf=4096)[0])
other = Conn("OTHER")
sp, op = bed.serving_pid("STALLED"), bed.serving_pid("OTHER")
ck.check(sp and sp == op, "the sessions are served by %s and %s, not one process" % (sp, op))
sfid = stalled.open("stall.bin")
ck.check(sfid is not None, "the stalled client's open failed")
stalled.s.sendall(b"".join(stalled.readx_msg(sfid, i * BLOCK, BLOCK, mid=100 + i)
                           for i in range(N)))
port = stalled.s.getsockname()[1]
ck.check(bed.wait_for(lambda: send_queue(port) > 0, 20),
         "the server's send to the stalled client never filled up")

# The other client of the process is answered while the stalled one reads nothing.
other.s.settimeout(20)
for i in range(20):
    if not ck.check(other.echo(b"ping %d" % i), "echo %d of the other client" % i):
        break
ofid = other.open("other.bin")
if ck.check(ofid is not None, "the other client's open failed"):
    for off in (0, 60000, 150000):
        ck.check(other.read(ofid, off, 30000) == big[off:off + 30000],
                 "the other client's read at %d" % off)
    r = other.x(0x04, struct.pack("<HI", ofid, 0))
    ck.check(r is not None and r.status == 0, "the other client's close")

# The stalled client reads again: every reply whole, in order.
stalled.s.settimeout(20)
mids, bad = [], []
while len(mids) < N:
    m = bed.recv_message(stalled.s)
    if m is None:
        break
    r = bed.Reply(m)
    i = r.mid - 100
    b = r.raw[4:]
    if r.status != 0 or b[r.word(6):r.word(6) + r.word(5)] != big[i * BLOCK:(i + 1) * BLOCK]:
        bad.append(i)
    mids.append(i)
ck.check(mids == list(range(N)) and not bad,
         "%d replies, out of order or not whole: %s" % (len(mids), bad[:8]))
ck.check(stalled.echo(b"after") and other.echo(b"after"), "a session stopped answering")
stalled.s.close()
other.s.close()
ck.done()
