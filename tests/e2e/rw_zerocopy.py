# Reads answered straight from the file, and what must stay as it was with them: smbclient get and
# put with signing off and on (the signing client checks every reply, so a signed reply must never
# take the file path); crafted READ_ANDX of a whole range, across and at the end of file, past the
# largest message and near 2^63, READ_RAW, a WRITE_ANDX near 2^63, and reads of a range another
# client has locked. Last, a client that stops reading its socket while large replies are sent:
# the process goes on serving another session meanwhile, that session shrinks the file under the
# reply being sent, and the stalled client then gets whole replies of the bytes that exist or a
# connection that ends, never a dead server.
# ozkbed-args: --reg SYSTEM\\CurrentControlSet\\Services\\QuorvaneServer\\FileServiceParameters:MaxFilesizeInKB=dword:4194304 --reg SYSTEM\\CurrentControlSet\\Services\\QuorvaneServer\\ProcessParameters:MinVCPerProc=dword:2 --reg SYSTEM\\CurrentControlSet\\Services\\QuorvaneServer\\ProcessParameters:MaxVCPerProc=dword:2
import os
import struct
import subprocess

import bed

ck = bed.Checks()
disk = bed.path("shares", "disk")
SIGNING = r"SYSTEM\CurrentControlSet\Services\LanmanServer\Parameters"
NEAR_END = 0x7FFFFFFFFFFFFF00


def W(*ws):
    return struct.pack("<%dH" % len(ws), *ws)


def make(name, data):
    p = os.path.join(disk, name)
    with open(p, "wb") as f:
        f.write(data)
    os.chmod(p, 0o666)


def local(name):
    with open(os.path.join(disk, name), "rb") as f:
        return f.read()


def small_session(calling):
    """A session socket whose receive buffer is small, so that the server's sends fill up."""
    return bed.session(calling, timeout=10, rcvbuf=4096)[0]


class Conn(bed.DiskConn):
    """A logged-on connection with a tree on the disk share."""

    def open(self, name, func=0x01, access=0x42):
        b = name.encode() + b"\0"
        if len(b) % 2 == 0:
            b = b"\0" + b
        r = self.x(0x2D, W(0xFF, 0, 0, access, 0x16, 0, 0, 0, func, 0, 0, 0, 0, 0, 0), b)
        return r.word(2) if r and r.status == 0 else None

    def readx_msg(self, fid, off, count, high=0, mid=1):
        words = W(0xFF, 0, fid, off & 0xFFFF, (off >> 16) & 0xFFFF, count & 0xFFFF, 0,
                  high & 0xFFFF, high >> 16, 0, (off >> 32) & 0xFFFF, off >> 48)
        return self.msg(0x2E, words, mid=mid)

    def readx(self, fid, off, count, high=0):
        return bed.exchange(self.s, self.readx_msg(fid, off, count, high))

    def writex(self, fid, off, data):
        words = W(0xFF, 0, fid, off & 0xFFFF, (off >> 16) & 0xFFFF, 0, 0, 0, 0, 0, len(data),
                  64, (off >> 32) & 0xFFFF, off >> 48)
        return self.x(0x2F, words, b"\0" + data)

    def readraw(self, fid, off, count):
        self.s.sendall(self.msg(0x1A, W(fid, off & 0xFFFF, off >> 16, count, count, 0, 0, 0)))
        m = bed.recv_message(self.s)
        return m[4:] if m is not None else None

    def lock(self, fid, off, n):
        return self.x(0x24, W(0xFF, 0, fid, 0, 0, 0, 0, 1), struct.pack("<HII", 1, off, n))

    def alive(self):
        r = self.x(0x2B, W(1), b"ping")
        return r is not None and r.status == 0


def readx_data(r):
    b = r.raw[4:]
    n = r.word(5) | (r.word(7) << 16)
    return b[r.word(6):r.word(6) + n]


def err(r):
    return (r.eclass, r.ecode) if r else None


SIZE = 4 << 20
base = os.urandom(SIZE)
make("zc.bin", base)

# ---- smbclient, signing off and on ------------------------------------------------------------
for enable in (0, 1):
    bed.restart(reg={(SIGNING, "EnableSecuritySignature"): enable,
                     (SIGNING, "RequireSecuritySignature"): enable})
    variant = "sign" if enable else None
    got = bed.path("got.bin")
    rc, out = bed.smbclient(["-c", "get zc.bin %s; put %s back.bin" % (got, got)],
                            variant=variant, share="disk", name="ZCSMBC", timeout=120)
    ck.check(bed.served(rc, out) and "BAD SIG" not in out,
             "signing %d: smbclient get and put: %s" % (enable, out.strip()[-300:]))
    ck.check(os.path.exists(got) and open(got, "rb").read() == base,
             "signing %d: the file smbclient got differs" % enable)
    ck.check(os.path.exists(os.path.join(disk, "back.bin")) and local("back.bin") == base,
             "signing %d: the file smbclient put differs" % enable)
    for p in (got, os.path.join(disk, "back.bin")):
        if os.path.exists(p):
            os.unlink(p)
bed.restart(reg={(SIGNING, "EnableSecuritySignature"): 0,
                 (SIGNING, "RequireSecuritySignature"): 0})

# ---- Crafted reads and writes -----------------------------------------------------------------
c = Conn("ZCCRAFT")
ck.check(c.tid is not None, "tree connect to DISK failed")
fid = c.open("zc.bin")
rows = [
    # label, offset, MaxCount, MaxCountHigh, the data (bytes) or the DOS error
    ("a whole range", 1000, 61440, 0, base[1000:62440]),
    ("64 KiB by MaxCountHigh", 4096, 0, 1, base[4096:4096 + 65536]),
    ("across the end of file", SIZE - 1000, 61440, 0, base[SIZE - 1000:]),
    ("at the end of file", SIZE, 61440, 0, b""),
    ("past the largest message", 0, 0xFFFF, 1, (2, 1)),
    ("near 2^63", NEAR_END, 61440, 0, (2, 1)),
]
for label, off, count, high, want in rows:
    r = c.readx(fid, off, count, high)
    if isinstance(want, tuple):
        ck.check(r is not None and err(r) == want, "READ_ANDX %s: %r" % (label, err(r)))
    else:
        ck.check(r is not None and r.status == 0 and readx_data(r) == want,
                 "READ_ANDX %s: status %s, %d bytes" %
                 (label, r and hex(r.status), len(readx_data(r)) if r else -1))
ck.check(c.readraw(fid, 100, 60000) == base[100:60100], "READ_RAW of a whole range")
ck.check(c.readraw(fid, SIZE - 500, 60000) == base[SIZE - 500:], "READ_RAW across the end of file")
wfid = c.open("zc.bin", access=0x42)
for off in (NEAR_END, 0x7FFFFFFFFFFFFFFF):
    r = c.writex(wfid, off, b"w" * 512)
    ck.check(r is not None and err(r) == (2, 1), "WRITE_ANDX at %#x: %r" % (off, err(r),))
ck.check(local("zc.bin") == base, "a write near 2^63 changed the file")

# A range another client has locked: READ_ANDX fails with the lock conflict, READ_RAW sends an
# empty message; outside the range both read.
holder = Conn("ZCLOCK")
hfid = holder.open("zc.bin")
r = holder.lock(hfid, 0, 200000)
ck.check(r is not None and r.status == 0, "LOCKING_ANDX: %r" % (err(r),))
r = c.readx(fid, 100000, 61440)
ck.check(r is not None and err(r) == (1, 33), "READ_ANDX of a locked range: %r" % (err(r),))
ck.check(c.readraw(fid, 100000, 61440) == b"", "READ_RAW of a locked range sent data")
r = c.readx(fid, 300000, 61440)
ck.check(r is not None and r.status == 0 and readx_data(r) == base[300000:361440],
         "READ_ANDX beside the lock: %r" % (err(r),))
holder.s.close()
ck.check(c.alive(), "the crafted connection stopped answering")
c.s.close()

# ---- A client that stops reading -------------------------------------------------------------
big = os.urandom(16 << 20)
make("stall.bin", big)
stalled = Conn("ZCSTALL", small_session("ZCSTALL"))
other = Conn("ZCOTHER")
spid, opid = bed.serving_pid("ZCSTALL"), bed.serving_pid("ZCOTHER")
ck.check(spid != 0 and spid == opid, "the two sessions are served by %d and %d" % (spid, opid))
sfid = stalled.open("stall.bin")
ofid = other.open("stall.bin", access=0x42)
N, BLOCK, NEW = 256, 61440, 24 * 4096  # more than the socket buffers of both ends hold
stalled.s.sendall(b"".join(stalled.readx_msg(sfid, i * BLOCK, BLOCK, mid=10 + i)
                           for i in range(N)))
port = stalled.s.getsockname()[1]


def send_queue():
    """The server's unsent bytes on the stalled connection."""
    out = subprocess.run(["ss", "-tnH", "state", "established", "( sport = :139 )"],
                         capture_output=True, text=True).stdout
    for line in out.splitlines():
        f = line.split()
        if len(f) >= 4 and f[3].endswith(":%d" % port):
            return int(f[1])
    return 0


ck.check(bed.wait_for(lambda: send_queue() > 0, 20), "the server's send never filled up")
ck.check(other.alive(), "the process stopped serving while one client did not read")
# Shrink the file under the replies not yet sent.
r = other.x(0x0B, W(ofid, 0, NEW & 0xFFFF, NEW >> 16, 0), b"\x01\x00\x00")
ck.check(r is not None and r.status == 0, "WRITE of count 0 (truncate): %r" % (err(r),))
ck.check(other.alive(), "no answer after the truncation")
whole, bad = 0, []
stalled.s.settimeout(20)
while True:
    try:
        m = bed.recv_message(stalled.s)
    except OSError:
        m = None
    if m is None:
        break
    r = bed.Reply(m)
    i = r.mid - 10
    if r.status == 0:
        # Bytes below the new end are the file's. A reply already handed to the socket before the
        # truncation is sent from the page cache as it is at sending: beyond the new end it holds
        # the old bytes, or zeros where the truncation cleared the page the new end falls in.
        d = readx_data(r)
        off = i * BLOCK
        keep = max(0, min(len(d), NEW - off))
        old = big[off:off + len(d)]
        pages = [(d[p:p + 4096], old[p:p + 4096]) for p in range(keep, len(d), 4096)]
        if len(d) > BLOCK or d[:keep] != old[:keep] or \
                any(a != b and a != bytes(len(a)) for a, b in pages):
            bad.append(i)
    whole += 1
    if whole == N:
        break
ck.check(not bad, "replies with bytes the file never had: %s" % bad)
ck.check(os.path.exists("/proc/%d" % spid), "the serving process died")
ck.check(other.alive(), "the other session is no longer served")
stalled.s.close()
other.s.close()
ck.done()
