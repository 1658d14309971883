# Crafted NT TRANSACT requests against the running server: a query sent in three pieces, refused
# primaries and secondaries, ioctl, the query's buffer-too-small answer, notify change with its
# unanswered repeat and NT CANCEL, rename with and without replacing the target, and a descriptor
# query answered in several messages under a MaxMessageSize of 1024.
import os
import socket
import struct
import time

import bed

ck = bed.Checks()
disk = bed.path("shares", "disk")
F2 = 0x4001  # long names, NT status codes; ASCII


def align4(n):
    return (n + 3) & ~3


class Client:
    def __init__(self, calling):
        self.s, self.uid, self.tid = bed.nt_logon(calling, F2)
        self.mid = 10

    def next_mid(self):
        self.mid += 1
        return self.mid

    def msg(self, cmd, words=b"", data=b"", mid=None, **kw):
        kw.setdefault("uid", self.uid)
        kw.setdefault("tid", self.tid)
        kw.setdefault("flags2", F2)
        return bed.smb(cmd, words, data, mid=self.next_mid() if mid is None else mid, **kw)

    def ask(self, cmd, words=b"", data=b"", **kw):
        return bed.exchange(self.s, self.msg(cmd, words, data, **kw))

    def open(self, name, access=0x12019F, disposition=1, options=0, share=7):
        n = name.encode()
        words = struct.pack("<BBHBHIIIQIIIIIB", 0xFF, 0, 0, 0, len(n), 0, 0, access, 0, 0x80,
                            share, disposition, options, 2, 0)
        r = self.ask(0xA2, words, n + b"\0")
        if r is None or r.status or r.wc < 34:
            return None
        return struct.unpack_from("<H", r.words, 5)[0]

    def close(self, fid):
        return self.ask(0x04, struct.pack("<HI", fid, 0xFFFFFFFF))

    def wait(self, timeout):
        """The next message, or None when nothing comes within timeout seconds."""
        self.s.settimeout(timeout)
        try:
            m = bed.recv_message(self.s)
        finally:
            self.s.settimeout(5)
        return bed.Reply(m) if m else None


def nttrans(function, setup=b"", params=b"", data=b"", maxsetup=0, maxparam=1024, maxdata=65536,
            totparam=None, totdata=None, wc=None):
    """Words and bytes of an NT TRANSACT primary."""
    n = 19 + len(setup) // 2 if wc is None else wc
    hdr = 32 + 1 + 2 * n + 2
    poff = align4(hdr)
    doff = align4(poff + len(params))
    tp = len(params) if totparam is None else totparam
    td = len(data) if totdata is None else totdata
    words = struct.pack("<BHIIIIIIIIBH", maxsetup, 0, tp, td, maxparam, maxdata, len(params),
                        poff if params else 0, len(data), doff if data else 0, len(setup) // 2,
                        function) + setup
    words = words[:2 * n]
    body = b"\0" * (poff - hdr) + params + b"\0" * (doff - poff - len(params)) + data
    return words, body


def nttrans2(totparam, totdata, params=b"", pdisp=0, data=b"", ddisp=0):
    """Words and bytes of an NT TRANSACT SECONDARY."""
    hdr = 32 + 1 + 36 + 2
    poff = align4(hdr)
    doff = align4(poff + len(params))
    words = struct.pack("<3xIIIIIIIIx", totparam, totdata, len(params), poff if params else 0,
                        pdisp, len(data), doff if data else 0, ddisp)
    body = b"\0" * (poff - hdr) + params + b"\0" * (doff - poff - len(params)) + data
    return words, body


def fields(r):
    """totparam, totdata, params, data of an NT TRANSACT response."""
    if r.wc < 18:
        return None
    tp, td, pc, po, pd, dc, do, dd, ns = struct.unpack_from("<3xIIIIIIIIB", r.words)
    raw = r.raw[4:]
    return tp, td, raw[po:po + pc], raw[do:do + dc]


def interim(r):
    return r is not None and r.status == 0 and r.wc == 0 and r.bc == 0


def show(r):
    if r is None:
        return "no answer"
    return "status %#x (%d/%d) cmd %#x mid %d wc %d bc %d" % (r.status, r.eclass, r.ecode, r.cmd,
                                                             r.mid, r.wc, r.bc)


def qparams(fid, info):
    return struct.pack("<HHI", fid, 0, info)


for name, content in (("f1", b"one"), ("ra.txt", b"AAAA"), ("rb.txt", b"BB")):
    with open(os.path.join(disk, name), "wb") as f:
        f.write(content)
    os.chmod(os.path.join(disk, name), 0o666)
os.makedirs(os.path.join(disk, "nd"), exist_ok=True)
os.chmod(os.path.join(disk, "nd"), 0o777)

c = Client("NTTCRAFT")
fid = c.open("f1", access=0x20089)
ck.check(fid is not None, "NT CREATE ANDX of f1 failed")

# ---- A query in three pieces ----------------------------------------------------------------


def counts():
    return bed.scnts(*[bed.SC_NTTRANSCOUNTS + 4 * i for i in range(7)])


before = counts()
p = qparams(fid, 7)
mid = c.next_mid()
w, b = nttrans(6, params=p[:3], totparam=8)
r = c.ask(0xA0, w, b, mid=mid)
ck.check(interim(r), "primary of three: %s" % show(r))
w, b = nttrans2(8, 0, params=p[3:6], pdisp=3)
r = c.ask(0xA1, w, b, mid=mid)
ck.check(interim(r), "first secondary: %s" % show(r))
w, b = nttrans2(8, 0, params=p[6:], pdisp=6)
r = c.ask(0xA1, w, b, mid=mid)
f = r and fields(r)
ck.check(r is not None and r.status == 0 and f is not None, "answer after the pieces: %s" %
         (r and hex(r.status)))
if f:
    length = struct.unpack("<I", f[2])[0] if len(f[2]) == 4 else -1
    ck.check(f[0] == 4 and length == len(f[3]) == f[1] and length >= 20,
             "query in pieces: totals %d/%d, length %d, %d data bytes" % (f[0], f[1], length,
                                                                         len(f[3])))
    sdlen = length

after = counts()
ck.check([a - b for a, b in zip(after, before)] == [0, 0, 0, 0, 0, 0, 1],
         "NT transact counters moved by %s" % [a - b for a, b in zip(after, before)])

# ---- Refusals ---------------------------------------------------------------------------------
w, b = nttrans2(8, 0, params=b"xx", pdisp=0)
r = c.ask(0xA1, w, b)
ck.check(r is not None and r.status == 0xC0000212, "secondary without a pending transact: %s" %
         (r and hex(r.status)))
for what, (w, b) in (("function 7", nttrans(7)), ("word count 18", nttrans(0, wc=18))):
    r = c.ask(0xA0, w, b)
    ck.check(r is not None and (r.eclass, r.ecode) == (2, 1) and r.wc == 0,
             "%s: %s" % (what, show(r)))
r = c.ask(0xA0, *nttrans(0))
ck.check(r is not None and r.status == 0xC00000BB, "function 0: %s" % (r and hex(r.status)))

# ---- Ioctl, query refusals, buffer too small ----------------------------------------------------
for what, f_, want in (("known", fid, 0xC00000BB), ("unknown", fid ^ 0x4000, 0xC0000008)):
    r = c.ask(0xA0, *nttrans(2, setup=struct.pack("<IHBB", 0x90028, f_, 1, 0)))
    ck.check(r is not None and r.status == want, "ioctl on a %s fid: %s" % (what,
                                                                          r and hex(r.status)))
r = c.ask(0xA0, *nttrans(6, params=qparams(fid, 0x10), maxparam=4))
ck.check(r is not None and r.status == 0xC0000022, "query 0x10: %s" % (r and hex(r.status)))
r = c.ask(0xA0, *nttrans(6, params=qparams(fid, 7), maxparam=4, maxdata=8))
f = r and fields(r)
ck.check(r is not None and r.status == 0xC0000023 and f is not None,
         "query with MaxDataCount 8: %s" % (r and hex(r.status)))
if f:
    ck.check(f[1] == 0 and len(f[3]) == 0, "buffer too small: data total %d" % f[1])
    ck.check(len(f[2]) == 4 and struct.unpack("<I", f[2])[0] == sdlen,
             "buffer too small: parameters %r, descriptor %d" % (f[2], sdlen))

# ---- Notify change and NT CANCEL --------------------------------------------------------------
n = Client("NTTNOTIF")
ffid = n.open("f1", access=0x120089)
dfid = n.open("nd", access=0x100081, options=1)
ck.check(dfid is not None, "directory open of nd failed")


def notify(fid_, mid_):
    return n.msg(0xA0, *nttrans(4, setup=struct.pack("<IHBB", 0x17, fid_, 0, 0)), mid=mid_)


n.s.sendall(notify(ffid, 500))
r = n.wait(5)
ck.check(r is not None and r.status == 0xC0000008, "notify on a file: %s" % (r and hex(r.status)))
quiet = None
for attempt in range(5):
    n.s.sendall(notify(dfid, 600 + 2 * attempt))
    r = n.wait(5)
    ck.check(r is not None and r.status == 0xC00000BB and r.mid == 600 + 2 * attempt,
             "first notify: %s" % (r and hex(r.status)))
    n.s.sendall(notify(dfid, 601 + 2 * attempt))
    r = n.wait(1.5)
    if r is None:
        quiet = 601 + 2 * attempt
        break
    # The second crossed into the next second: it was a first one again.
    ck.check(r.status == 0xC00000BB, "repeated notify: %s" % hex(r.status))
ck.check(quiet is not None, "a notify repeated within the second was answered")
if quiet is not None:
    # Every later notify of the session stays unanswered too.
    n.s.sendall(notify(dfid, 700))
    ck.check(n.wait(1.5) is None, "a later notify was answered")
    for mid_ in (quiet, 4242):
        n.s.sendall(n.msg(0xA4, mid=mid_))
        r = n.wait(5)
        ck.check(r is not None and r.status == 0xC0000120 and r.cmd == 0xA0 and r.mid == mid_,
                 "NT CANCEL of mid %d: %s" % (mid_, show(r)))
r = n.close(dfid)
ck.check(r is not None and r.status == 0, "close after the notifies: %s" % (r and hex(r.status)))

# ---- Rename -------------------------------------------------------------------------------------
rfid = c.open("ra.txt", access=0x12019F | 0x10000)
ck.check(rfid is not None, "open of ra.txt failed")


def rename(flags, target):
    return c.ask(0xA0, *nttrans(5, params=struct.pack("<HH", rfid, flags) + target + b"\0"))


r = rename(0, b"rb.txt")
ck.check(r is not None and r.status == 0x40000000, "rename onto rb.txt without replace: %s" %
         (r and hex(r.status)))
ck.check(open(os.path.join(disk, "ra.txt"), "rb").read() == b"AAAA" and
         open(os.path.join(disk, "rb.txt"), "rb").read() == b"BB", "files changed by a refusal")
r = rename(1, b"rb.txt")
ck.check(r is not None and r.status == 0, "rename with replace: %s" % (r and hex(r.status)))
ck.check(not os.path.exists(os.path.join(disk, "ra.txt")), "ra.txt still there")
try:
    ck.check(open(os.path.join(disk, "rb.txt"), "rb").read() == b"AAAA", "rb.txt not replaced")
except OSError as e:
    ck.check(False, "rb.txt: %s" % e)
# Another case of its own name is no other file: replacing it keeps the file.
c.close(rfid)
rfid = c.open("rb.txt", access=0x12019F | 0x10000)
r = rename(1, b"RB.TXT")
left = [e for e in os.listdir(disk) if e.lower() == "rb.txt"]
ck.check(len(left) == 1 and open(os.path.join(disk, left[0]), "rb").read() == b"AAAA",
         "rename onto its own name in another case: %s, left %s" % (show(r), left))
r = rename(0, b"..\\..\\escape.txt")
ck.check(r is not None and r.status != 0, "rename out of the share: %s" % (r and hex(r.status)))
c.close(rfid)
c.close(fid)

# ---- A reply split over MaxMessageSize 1024 ------------------------------------------------------
bed.restart(reg={(bed.SERVER_PARAMS, "MaxMessageSize"): 1024})


def sid(rid):
    return struct.pack("<BB6sIIII", 1, 4, b"\0\0\0\0\0\5", 21, 1, 2, rid)


# 44 entries of 32 bytes: a descriptor of about 1,500 bytes once owner and group are added.
aces = b"".join(struct.pack("<BBHI", 0, 0, 32, 0x1200A9) + sid(1000 + i) for i in range(44))
dacl = struct.pack("<BBHHH", 2, 0, 8 + len(aces), 44, 0) + aces
sd = struct.pack("<BBHIIII", 1, 0, 0x8004, 0, 0, 0, 20) + dacl
s = Client("NTTSPLIT")
# Made by tuser, who may then change its DACL.
bfid = s.open("big", access=0x12019F | 0x40000, disposition=2)
ck.check(bfid is not None, "open of big failed")
r = s.ask(0xA0, *nttrans(3, params=qparams(bfid, 4), data=sd, maxparam=0))
ck.check(r is not None and r.status == 0, "set descriptor: %s" % show(r))
s.s.sendall(s.msg(0xA0, *nttrans(6, params=qparams(bfid, 7), maxparam=4, maxdata=4096)))
got, disp, msgs, want = b"", 0, 0, None
while True:
    m = bed.recv_message(s.s)
    if m is None:
        ck.check(False, "split reply ended after %d messages" % msgs)
        break
    r = bed.Reply(m)
    msgs += 1
    ck.check(len(m) - 4 <= 1024, "message %d has %d bytes" % (msgs, len(m) - 4))
    ck.check(r.status == 0, "message %d: %s" % (msgs, show(r)))
    tp, td, pc, po, pd, dc, do, dd, ns = struct.unpack_from("<3xIIIIIIIIB", r.words)
    if msgs == 1:
        want = td
    else:
        ck.check(ns == 0, "setup words in message %d" % msgs)
    ck.check(dd == disp, "message %d: DataDisplacement %d, expected %d" % (msgs, dd, disp))
    got += m[4 + do:4 + do + dc]
    disp = dd + dc
    if r.status or dc == 0 or disp >= td:
        break
ck.check(want is not None and want >= 1400 and len(got) == want and msgs >= 2,
         "descriptor of %s bytes came as %d bytes in %d messages" % (want, len(got), msgs))
ck.check(got[20:].find(sid(1043)) >= 0, "the last entry is not in the descriptor")
s.close(bfid)
ck.done()
