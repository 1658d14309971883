# The read and write commands impacket does not send, from crafted SMBs: WRITE_AND_CLOSE,
# WRITE_AND_UNLOCK, LOCK_AND_READ, READ_MPX, WRITE_RAW with and without write-through,
# WRITE_MPX with its secondaries, NEW_FILE_SIZE, READ_RAW failures and the large READ_ANDX by
# dialect; then the malformed rows, each on its own connection, after which the file is unchanged
# and the server still serves. The server's buffer is the built-in 4356 bytes, which a 60000-byte
# read does not fit below the large-read dialects.
# ozkbed-args: --reg SYSTEM\\CurrentControlSet\\Services\\QuorvaneServer\\Parameters:MaxMessageSize=dword:4356
import hashlib
import os
import socket
import struct

import bed

ck = bed.Checks()
disk = bed.path("shares", "disk")


def W(*ws):
    return struct.pack("<%dH" % len(ws), *ws)


def local(name):
    with open(os.path.join(disk, name), "rb") as f:
        return f.read()


def make(name, data):
    p = os.path.join(disk, name)
    with open(p, "wb") as f:
        f.write(data)
    os.chmod(p, 0o666)


class Conn(bed.DiskConn):
    """A logged-on connection with a tree on the disk share."""

    def send(self, m):
        self.s.sendall(m)

    def recv(self, timeout=5):
        self.s.settimeout(timeout)
        m = bed.recv_message(self.s)
        self.s.settimeout(5)
        return m

    def silent(self, timeout=0.5):
        """Nothing arrives within the time."""
        return self.recv(timeout) is None

    def open(self, name, func=0x12, access=0x42):
        b = name.encode() + b"\0"
        if len(b) % 2 == 0:
            b = b"\0" + b
        r = self.x(0x2D, W(0xFF, 0, 0, access, 0x16, 0, 0, 0, func, 0, 0, 0, 0, 0, 0), b)
        return r.word(2) if r and r.status == 0 else None

    def close(self, fid):
        return self.x(0x04, W(fid, 0, 0))

    def readx(self, fid, off, count, high=0, wc12=True):
        words = W(0xFF, 0, fid, off & 0xFFFF, (off >> 16) & 0xFFFF, count & 0xFFFF, 0,
                  high & 0xFFFF, high >> 16, 0)
        if wc12:
            words += W((off >> 32) & 0xFFFF, off >> 48)
        self.send(self.msg(0x2E, words))
        m = self.recv()
        return bed.Reply(m) if m else None

    def alive(self):
        r = self.x(0x2B, W(1), b"ping")
        return r is not None and r.status == 0


def readx_data(r):
    b = r.raw[4:]
    n = r.word(5) | (r.word(7) << 16)
    return b[r.word(6):r.word(6) + n]


def write_core(c, fid, off, data, cmd=0x0B):
    return c.x(cmd, W(fid, len(data), off & 0xFFFF, off >> 16, 0),
               b"\x01" + struct.pack("<H", len(data)) + data)


def lockingx(c, fid, off, n, unlock=False):
    rec = struct.pack("<HII", 1, off, n)
    return c.x(0x24, W(0xFF, 0, fid, 0, 0, 0, 1 if unlock else 0, 0 if unlock else 1), rec,
               pid=1)


base = os.urandom(100000)
c = Conn("CRAFT01")
ck.check(c.tid is not None, "tree connect to DISK failed")

# WRITE_AND_CLOSE: the count comes back and the FID is gone.
make("wc.bin", base)
fid = c.open("wc.bin", func=0x01)
r = c.x(0x2C, W(fid, 5, 1000, 0, 0, 0), b"\0hello")
ck.check(r and r.status == 0 and r.wc == 1 and r.word(0) == 5, "WRITE_AND_CLOSE reply %r"
         % ((r and (hex(r.status), r.wc)),))
ck.check(local("wc.bin") == base[:1000] + b"hello" + base[1005:], "WRITE_AND_CLOSE data")
r = c.x(0x0A, W(fid, 10, 0, 0, 0))
ck.check(r and (r.eclass, r.ecode) == (1, 6), "FID still open after WRITE_AND_CLOSE")

# WRITE_AND_UNLOCK and LOCK_AND_READ (ERRDOS 33 is the lock conflict of the DOS errors these
# sessions take).
make("lk.bin", base)
fid = c.open("lk.bin", func=0x01)
r = write_core(c, fid, 10, b"abc", cmd=0x14)
ck.check(r and (r.eclass, r.ecode) == (1, 33), "WRITE_AND_UNLOCK of an unlocked range: %s"
         % (r and hex(r.status)))
ck.check(local("lk.bin")[10:13] == b"abc", "WRITE_AND_UNLOCK did not write before failing")
r = lockingx(c, fid, 100, 3)
ck.check(r and r.status == 0, "LOCKING_ANDX: %s" % (r and hex(r.status)))
r = c.x(0x14, W(fid, 3, 100, 0, 0), b"\x01\x03\x00XYZ", pid=1)
ck.check(r and r.status == 0 and r.word(0) == 3, "WRITE_AND_UNLOCK of a held lock: %s"
         % (r and hex(r.status)))
r = c.x(0x14, W(fid, 3, 100, 0, 0), b"\x01\x03\x00XYZ", pid=1)
ck.check(r and (r.eclass, r.ecode) == (1, 33), "the lock was not removed after the reply")
# A write-behind lands after its reply; the next request on the connection comes after it.
ck.check(local("lk.bin")[100:103] == b"XYZ", "WRITE_AND_UNLOCK data")
r = c.x(0x13, W(fid, 50, 200, 0, 0), pid=1)
ck.check(r and r.status == 0 and r.word(0) == 50 and r.data[3:53] == base[200:250],
         "LOCK_AND_READ: %s" % (r and hex(r.status)))
d = Conn("CRAFT02")
fid2 = d.open("lk.bin", func=0x01)
for name, m in [("READ", d.msg(0x0A, W(fid2, 10, 210, 0, 0))),
                ("WRITE", d.msg(0x0B, W(fid2, 1, 220, 0, 0), b"\x01\x01\x00q")),
                ("READ_ANDX", d.msg(0x2E, W(0xFF, 0, fid2, 210, 0, 10, 0, 0, 0, 0, 0, 0)))]:
    x = bed.exchange(d.s, m)
    ck.check(x and (x.eclass, x.ecode) == (1, 33), "%s of another client's lock: %s"
             % (name, x and hex(x.status)))
x = d.x(0x13, W(fid2, 10, 210, 0, 0))
ck.check(x and (x.eclass, x.ecode) == (1, 33), "LOCK_AND_READ over another client's lock: %s"
         % (x and hex(x.status)))
r = c.x(0x0D, W(fid, 50, 0, 200, 0), pid=1)
ck.check(r and r.status == 0, "UNLOCK_BYTE_RANGE after LOCK_AND_READ: %s" % (r and hex(r.status)))
x = d.x(0x0A, W(fid2, 10, 210, 0, 0))
ck.check(x and x.status == 0 and x.word(0) == 10, "READ after the unlock")
d.close(fid2)

# READ_MPX: a series of 0x1C responses; Count is the total in the last one.
make("mpx.bin", base)
fid = c.open("mpx.bin", func=0x01)
for off, maxcount, want in [(0, 20000, 20000), (99000, 0xFFFF, 1000)]:
    c.send(c.msg(0x1B, W(fid, off & 0xFFFF, off >> 16, maxcount, 0, 0, 0, 0)))
    got, ok, n = b"", True, 0
    while True:
        m = c.recv()
        if not m:
            ok = False
            break
        p = bed.Reply(m)
        n += 1
        ok = ok and p.cmd == 0x1C and p.wc == 8 and len(m) - 4 == 51 + p.word(6)
        got += m[4 + p.word(7):4 + p.word(7) + p.word(6)]
        if p.word(2) == len(got) and (p.word(2) != maxcount or len(got) == maxcount):
            break
        if n > 100:
            ok = False
            break
    ck.check(ok and got == base[off:off + want], "READ_MPX at %d: %d bytes in %d responses"
             % (off, len(got), n))
ck.check(c.alive(), "no answer after READ_MPX")

# WRITE_RAW: interim response, the raw data, a final 0x20 only with write-through.
for wt in (1, 0):
    make("raw.bin", b"")
    fid = c.open("raw.bin", func=0x01)
    data = os.urandom(50000)
    first = data[:1000]
    words = W(fid, len(data), 0, 0, 0, 0, 0, wt, 0, 0, len(first), 59)
    c.send(c.msg(0x1D, words, first))
    m = c.recv()
    p = bed.Reply(m) if m else None
    ck.check(p and p.cmd == 0x1D and p.wc == 1 and p.word(0) == 0xFFFF,
             "WRITE_RAW interim: %r" % ((p and (hex(p.status), p.wc)),))
    c.send(bed.frame(data[1000:]))
    if wt:
        m = c.recv()
        p = bed.Reply(m) if m else None
        ck.check(p and p.cmd == 0x20 and p.word(0) == len(data) and p.status == 0,
                 "WRITE_RAW final: %r" % ((p and (p.cmd, p.word(0), hex(p.status))),))
    else:
        ck.check(c.silent(), "WRITE_RAW without write-through answered twice")
    c.close(fid)
    ck.check(local("raw.bin") == data, "WRITE_RAW (write-through %d) data" % wt)

# WRITE_MPX and its secondaries: no replies to secondaries, the final only with write-through.
for wt in (1, 0):
    make("wm.bin", b"")
    fid = c.open("wm.bin", func=0x01)
    parts = [os.urandom(1000) for _ in range(3)]
    total = 3000
    c.send(c.msg(0x1E, W(fid, total, 0, 0, 0, 0, 0, wt, 0, 0, 1000, 59), parts[0]))
    m = c.recv()
    p = bed.Reply(m) if m else None
    ck.check(p and p.wc == 1 and p.word(0) == 0xFFFF, "WRITE_MPX interim")
    r = c.x(0x1E, W(fid, total, 0, 0, 0, 0, 0, wt, 0, 0, 1, 59), b"x")
    ck.check(r and (r.eclass, r.ecode) == (2, 251), "a second WRITE_MPX on the FID: %s"
             % (r and hex(r.status)))
    for i in (2, 1):
        c.send(c.msg(0x1F, W(fid, total, 1000 * i, 0, 0, 0, 1000, 51), parts[i]))
    if wt:
        m = c.recv()
        p = bed.Reply(m) if m else None
        ck.check(p and p.cmd == 0x20 and p.word(0) == total, "WRITE_MPX final")
    else:
        ck.check(c.silent(), "WRITE_MPX without write-through answered")
    c.close(fid)
    ck.check(local("wm.bin") == b"".join(parts), "WRITE_MPX (write-through %d) data" % wt)

# NEW_FILE_SIZE.
make("ns.bin", base)
fid = c.open("ns.bin", func=0x01)
r = c.x(0x30, W(fid, 1234, 0))
ck.check(r and r.status == 0 and os.stat(os.path.join(disk, "ns.bin")).st_size == 1234,
         "NEW_FILE_SIZE: %s" % (r and hex(r.status)))
# WRITE of count 0 at 1000 sets the size to 1000.
write_core(c, fid, 1000, b"")
ck.check(os.stat(os.path.join(disk, "ns.bin")).st_size == 1000, "WRITE of 0 bytes at 1000")
c.close(fid)

# READ_RAW on an unknown FID: a zero-length message and no SMB.
c.send(c.msg(0x1A, W(0x7777, 0, 0, 1000, 1000, 0, 0, 0)))
m = c.recv()
ck.check(m == b"\0\0\0\0", "READ_RAW on an unknown FID sent %r" % (m[:8] if m else m))
ck.check(c.alive(), "no answer after READ_RAW")

# READ_ANDX of 60000 bytes by dialect; 64 KiB with MaxCountHigh 1 and MaxCount 0.
make("big.bin", base)
fid = c.open("big.bin", func=0x01)
r = c.readx(fid, 5, 60000)
ck.check(r and r.status == 0 and readx_data(r) == base[5:60005], "READ_ANDX of 60000 on NT LM")
r = c.readx(fid, 0, 0, high=1)
ck.check(r and r.status == 0 and readx_data(r) == base[:65536], "READ_ANDX MaxCountHigh 1")
r = c.readx(fid, 0, 0xFFFF, high=1)
ck.check(r and (r.eclass, r.ecode) == (2, 1), "READ_ANDX above the largest message")
c.close(fid)
old = Conn("CRAFTLM", dialect="LANMAN2.1")
if old.tid is not None:
    fid = old.open("big.bin", func=0x01)
    r = old.readx(fid, 0, 60000, wc12=False)
    ck.check(r and (r.eclass, r.ecode) == (2, 83), "READ_ANDX of 60000 on LANMAN2.1: %r"
             % ((r and (r.eclass, r.ecode)),))
else:
    ck.check(False, "LANMAN2.1 tree connect failed")

# Malformed rows, each on its own connection; the file stays as it was. The crafted sessions take
# DOS errors: 0xC000000D is ERRSRV 1.
make("bad.bin", base)
rows = [
    ("WRITE_ANDX DataOffset outside the message",
     lambda f: (0x2F, W(0xFF, 0, f, 0, 0, 0, 0, 0, 0, 0, 10, 4000, 0, 0), b"\0" + b"q" * 10),
     (2, 1)),
    ("WRITE_ANDX DataLength past the end",
     lambda f: (0x2F, W(0xFF, 0, f, 0, 0, 0, 0, 0, 0, 0, 11, 64, 0, 0), b"\0" + b"q" * 10),
     (2, 1)),
    ("core WRITE count above the data block",
     lambda f: (0x0B, W(f, 11, 0, 0, 0), b"\x01\x0a\x00" + b"q" * 10), (2, 1)),
    ("WRITE_AND_CLOSE count above the byte area",
     lambda f: (0x2C, W(f, 11, 0, 0, 0, 0), b"\0" + b"q" * 10), (2, 1)),
    ("WRITE_RAW DataOffset outside",
     lambda f: (0x1D, W(f, 100, 0, 0, 0, 0, 0, 1, 0, 0, 10, 6000), b"q" * 10), (2, 1)),
]
for name, build, want in rows:
    b = Conn("BADCLI")
    f = b.open("bad.bin", func=0x01)
    cmd, words, data = build(f)
    r = b.x(cmd, words, data)
    ck.check(r is not None and (r.eclass, r.ecode) == want, "%s: %s" % (name, r and hex(r.status)))
    ck.check(b.alive(), "%s: the connection stopped answering" % name)
    b.s.close()
    ck.check(local("bad.bin") == base, "%s: the file changed" % name)
# A secondary without a WRITE_MPX: nothing is written and nothing answered.
b = Conn("BADCLI")
f = b.open("bad.bin", func=0x01)
b.send(b.msg(0x1F, W(f, 10, 0, 0, 0, 0, 10, 51), b"q" * 10))
ck.check(b.silent(), "WRITE_MPX_SECONDARY without WRITE_MPX answered")
ck.check(b.alive(), "no answer after a lone secondary")
ck.check(local("bad.bin") == base, "a lone secondary wrote")
b.s.close()
ck.check(c.alive(), "the first connection stopped answering")
ck.done()
