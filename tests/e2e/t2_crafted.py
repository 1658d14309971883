# Crafted TRANSACTION2 requests on the disk share and on IPC$: refused subcommands, the printer
# ioctls, the information levels that are refused, name checks, TRANS2 open and mkdir, a
# SET_PATH_INFO whose EA list comes in two secondaries, an orphan secondary, and a seeded
# mutation loop over these requests after which the server still answers.
# ozkbed-args: --reg SYSTEM\\CurrentControlSet\\Services\\QuorvaneServer\\FileServiceParameters:UseEAs=dword:1
import os
import random
import struct

import bed

ck = bed.Checks()
disk = bed.path("shares", "disk")
with open(os.path.join(disk, "f1"), "wb") as f:
    f.write(b"z" * 5000)
os.chmod(os.path.join(disk, "f1"), 0o666)


class Client:
    """A logged-on crafted client (DOS error classes) with trees on disk and IPC$."""

    def __init__(self, name):
        self.s, a = bed.session(name)
        n = bed.nt_negotiate(self.s)
        resp = bed.ntlmv1(bed.PASSWORD, n.challenge)
        words = struct.pack("<BBHHHHIHHII", 0xFF, 0, 0, 4356, 2, 0, 0, len(resp), len(resp), 0,
                            0)
        data = resp + resp + b"tuser\0TESTDOM\0Unix\0bed\0"
        r = bed.exchange(self.s, bed.smb(0x73, words, data, mid=2))
        self.uid = r.uid if r else 0
        self.mid = 10
        self.disk = self.tcon("DISK")
        self.ipc = self.tcon("IPC$")

    def tcon(self, share):
        x = self.send(0x75, struct.pack("<BBHHH", 0xFF, 0, 0, 0, 1),
                      b"\0\\\\TESTSRV\\" + share.encode() + b"\0?????\0", tid=0)
        return x.tid if x and x.status == 0 else 0

    def send(self, cmd, words=b"", data=b"", tid=None, mid=None, wait=True):
        if mid is None:
            self.mid += 1
            mid = self.mid
        m = bed.smb(cmd, words, data, tid=self.disk if tid is None else tid, uid=self.uid,
                    mid=mid)
        if not wait:
            self.s.sendall(m)
            return None
        return bed.exchange(self.s, m)

    def trans2(self, setup, params=b"", data=b"", maxparam=64, maxdata=4096, tid=None,
               totparam=None, totdata=None, mid=None, flags=0):
        """A TRANSACTION2 primary; the parameters and data follow the words, 4-aligned."""
        nw = 14 + len(setup)
        base = 32 + 1 + 2 * nw + 2
        pad1 = (4 - base % 4) % 4
        poff = base + pad1
        pad2 = (4 - (poff + len(params)) % 4) % 4
        doff = poff + len(params) + pad2
        words = struct.pack("<HHHHBBHIHHHHHBB", len(params) if totparam is None else totparam,
                            len(data) if totdata is None else totdata, maxparam, maxdata, 0, 0,
                            flags, 0, 0, len(params), poff, len(data), doff, len(setup), 0)
        words += b"".join(struct.pack("<H", w) for w in setup)
        body = b"\0" * pad1 + params + b"\0" * pad2 + data
        return self.send(0x32, words, body, tid=tid, mid=mid)

    def secondary(self, totparam, totdata, data, ddisp, mid, tid=None, wait=True):
        base = 32 + 1 + 18 + 2
        pad = (4 - base % 4) % 4
        doff = base + pad
        words = struct.pack("<HHHHHHHHH", totparam, totdata, 0, 0, 0, len(data), doff, ddisp,
                            0xFFFF)
        return self.send(0x33, words, b"\0" * pad + data, tid=tid, mid=mid, wait=wait)


def err(x):
    return (x.eclass, x.ecode) if x else None


c = Client("T2CRAFT1")
ck.check(c.disk and c.ipc, "tree connects failed")

# Refused subcommands.
for sub, want in ((15, (2, 1)), (16, (2, 1)), (14, (2, 1)), (4, (2, 0xFFFF)), (9, (2, 0xFFFF)),
                  (11, (2, 0xFFFF)), (12, (2, 0xFFFF))):
    x = c.trans2([sub], b"\0" * 8)
    # 0xC0982001 always goes out as its own DOS error (2, 1); DOS clients see (2, 65) otherwise.
    ok = err(x) == want or (want == (2, 1) and err(x) == (2, 65))
    ck.check(ok, "subcommand %d: %r" % (sub, err(x)))


def ioctl_setup(category, function):
    b = bytes([10, 0, 0, 0, 0]) + struct.pack("<HH", category, function) + b"\0"
    return [struct.unpack_from("<H", b, i)[0] for i in range(0, 10, 2)]


x = c.trans2(ioctl_setup(5, 0x48))
ck.check(x and x.status == 0 and x.wc == 10 and x.bc == 0, "ioctl 5/0x48: %r" % (err(x),))
x = c.trans2(ioctl_setup(5, 0x40))
ck.check(err(x) == (2, 0xFFFF), "ioctl 5/0x40: %r" % (err(x),))


def qpath(level, name, tid=None, maxdata=4096):
    return c.trans2([5], struct.pack("<HI", level, 0) + name.encode() + b"\0", maxdata=maxdata,
                    tid=tid)


for level in (0x105, 0x106):
    x = qpath(level, "f1")
    ck.check(err(x) == (1, 124), "qpathinfo 0x%x: %r" % (level, err(x)))
x = qpath(6, "dir\\" + "a" * 300)
ck.check(err(x) == (1, 206), "level 6, long component: %r" % (err(x),))
x = qpath(6, "dir\\")
ck.check(err(x) == (1, 123), "level 6, trailing separator: %r" % (err(x),))
x = qpath(0x101, "f1", tid=c.ipc)
ck.check(err(x) == (2, 7), "qpathinfo on IPC$: %r" % (err(x),))
x = c.trans2([1], struct.pack("<HHHHI", 0x16, 10, 0, 0x104, 0) + b"*\0", tid=c.ipc)
ck.check(err(x) == (2, 7), "find first on IPC$: %r" % (err(x),))

# Level 0x107 in the layout clients parse: EndOfFile at 48, name length at 68.
x = qpath(0x107, "f1")
if ck.check(x and x.status == 0, "qpathinfo 0x107: %r" % (err(x),)):
    off, cnt = x.word(7), x.word(6)
    d = x.raw[4 + off:4 + off + cnt]
    ck.check(len(d) == 72 + 6 and struct.unpack_from("<Q", d, 48)[0] == 5000
             and struct.unpack_from("<I", d, 68)[0] == 6, "0x107 layout: %r" % d)

# TRANS2 open: flags 0 give only the fid, the action and the EA error offset.
op = struct.pack("<HHHHIHI", 0, 0x40, 0x16, 0, 0, 1, 0) + b"\0" * 10 + b"f1\0"
x = c.trans2([0], op, maxparam=30)
if ck.check(x and x.status == 0, "trans2 open: %r" % (err(x),)):
    p = x.raw[4 + x.word(4):4 + x.word(4) + x.word(3)]
    ck.check(len(p) == 30 and p[2:18] == b"\0" * 16 and p[20:30] == b"\0" * 10,
             "open reply bytes %r" % p)
    c.send(0x04, struct.pack("<HI", struct.unpack_from("<H", p)[0], 0))
op8 = struct.pack("<HHHHIHI", 8, 0x40, 0x16, 0, 0, 1, 0) + b"\0" * 10 + b"f1\0"
x = c.trans2([0], op8, maxparam=29)
ck.check(err(x) == (2, 1), "open with 29 parameter bytes: %r" % (err(x),))

x = c.trans2([13], struct.pack("<I", 1) + b"newdir\0")
ck.check(err(x) == (1, 87), "mkdir reserved 1: %r" % (err(x),))
ck.check(not os.path.exists(os.path.join(disk, "newdir")), "mkdir with reserved 1 made it")

# An orphan secondary.
x = c.secondary(0, 10, b"abc", 0, mid=999)
ck.check(err(x) == (2, 1), "orphan secondary: %r" % (err(x),))

# SET_PATH_INFO level 2 with its FEA list in two secondaries.
fea_entry = bytes([0, 6]) + struct.pack("<H", 2) + b"user.x\0vv"
fea = struct.pack("<I", 4 + len(fea_entry)) + fea_entry
params = struct.pack("<HI", 2, 0) + b"f1\0"
x = c.trans2([6], params, b"", totdata=len(fea), mid=500)
ck.check(x and x.status == 0 and x.wc == 0 and x.bc == 0, "interim response: %r" % (err(x),))
c.secondary(len(params), len(fea), fea[:5], 0, mid=500, wait=False)
x = c.secondary(len(params), len(fea), fea[5:], 5, mid=500)
ck.check(x is not None and x.mid == 500, "no final reply")
ck.check(x is not None and x.status == 0, "set EAs in pieces: %r" % (err(x),))
g = qpath(4, "f1")
d = g.raw[4 + g.word(7):4 + g.word(7) + g.word(6)] if g else b""
ck.check(d == fea, "EA list read back: %r" % d)

# Seeded mutations of the requests above: every one answered or dropped, the server alive.
rnd = random.Random(2606)
samples = [
    struct.pack("<HI", 0x107, 0) + b"f1\0",
    struct.pack("<HHHHI", 0x16, 100, 0, 0x104, 0) + b"*\0",
    op, struct.pack("<I", 0) + b"x\0", struct.pack("<H", 0x103),
]
subs = [5, 1, 0, 13, 3]
for i in range(300):
    k = rnd.randrange(len(samples))
    p = bytearray(samples[k])
    for _ in range(rnd.randrange(1, 4)):
        if p and rnd.random() < 0.7:
            p[rnd.randrange(len(p))] = rnd.randrange(256)
        elif p and rnd.random() < 0.5:
            del p[rnd.randrange(len(p)):]
        else:
            p += bytes(rnd.randrange(256) for _ in range(rnd.randrange(1, 8)))
    data = bytes(rnd.randrange(256) for _ in range(rnd.randrange(0, 20)))
    c.trans2([subs[k]], bytes(p), data, maxparam=rnd.choice([0, 2, 8, 10, 30, 64]),
             maxdata=rnd.choice([0, 10, 100, 4096]))
x = qpath(0x101, "f1")
ck.check(x and x.status == 0, "server after the mutations: %r" % (err(x),))
ck.check(os.path.exists(os.path.join(disk, "f1")), "f1 gone after the mutations")
ck.done()
