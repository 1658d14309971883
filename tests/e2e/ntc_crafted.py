# Crafted NT CREATE ANDX, NT transact create and NT CANCEL requests: a READ_ANDX chained behind
# the create reads the file just opened; the reply's sizes for a 1-byte, an empty and a 5 GiB
# sparse file; NameLength 0 opens the share root; an unknown disposition and a 4 GiB allocation
# are refused; the transact create opens by a Unicode name and refuses an unknown tree; a cancel
# that matches nothing still answers "cancelled" under NT TRANSACT.
import os
import struct

import bed

ck = bed.Checks()
disk = bed.path("shares", "disk")
F2 = 0x4001  # long names, NT status codes; ASCII
F2U = F2 | 0x8000


def align4(n):
    return (n + 3) & ~3


class Client:
    def __init__(self, calling):
        self.s, self.uid, self.tid = bed.nt_logon(calling, F2)
        self.mid = 10

    def send(self, cmd, words=b"", data=b"", tail=b"", **kw):
        """The raw reply (without the session-message header) of one message."""
        kw.setdefault("uid", self.uid)
        kw.setdefault("tid", self.tid)
        kw.setdefault("flags2", F2)
        self.mid += 1
        m = bed.smb(cmd, words, data, mid=self.mid, **kw)
        self.s.sendall(bed.frame(m[4:] + tail))
        r = bed.recv_message(self.s)
        return r[4:] if r else None

    def close(self, fid):
        self.send(0x04, struct.pack("<HI", fid, 0xFFFFFFFF))


def create_words(namelen, access=0x12019F, disposition=1, options=0, share=7, alloc=0,
                 andx=(0xFF, 0)):
    return struct.pack("<BBHBHIIIQIIIIIB", andx[0], 0, andx[1], 0, namelen, 0, 0, access, alloc,
                       0x80, share, disposition, options, 2, 0)


def status(r):
    return struct.unpack_from("<I", r, 5)[0]


def created(r):
    """FID, action, attributes, AllocationSize, EndOfFile, directory flag of a create reply."""
    w = r[33:33 + 68]
    fid, action = struct.unpack_from("<HI", w, 5)
    attrs, alloc, eof = struct.unpack_from("<IQQ", w, 43)
    return fid, action, attrs, alloc, eof, w[67]


c = Client("NTCRAFT1")

# A chained READ_ANDX reads the file just opened.
with open(os.path.join(disk, "chain.txt"), "wb") as f:
    f.write(b"chained read works")
name = b"chain.txt"
readoff = 32 + 1 + 48 + 2 + len(name)
read = bytes([12]) + struct.pack("<BBHHIHHIHI", 0xFF, 0, 0, 0xFFFF, 0, 100, 0, 0, 0, 0) + b"\0\0"
r = c.send(0xA2, create_words(len(name), access=0x120089, andx=(0x2E, readoff)), name, tail=read)
ck.check(r is not None and status(r) == 0, "create + read: %s" % (r and hex(status(r))))
if r and status(r) == 0:
    ck.check(r[32] == 34 and r[33] == 0x2E, "create reply block: wc %d, next %#x" % (r[32], r[33]))
    nxt = struct.unpack_from("<H", r, 35)[0]
    ck.check(r[nxt] == 12, "chained read reply word count %d" % r[nxt])
    dlen, doff = struct.unpack_from("<HH", r, nxt + 1 + 10)
    ck.check(r[doff:doff + dlen] == b"chained read works", "chained read got %r" % r[doff:doff + dlen])
    c.close(created(r)[0])

# Sizes: 1 byte, empty, 5 GiB sparse.
for fname, size, alloc in [("one", 1, 512), ("empty", 0, 0), ("big", 5 << 30, 5 << 30)]:
    with open(os.path.join(disk, fname), "wb") as f:
        f.truncate(size)
    n = fname.encode()
    r = c.send(0xA2, create_words(len(n), access=0x120089), n)
    ck.check(r is not None and status(r) == 0, "%s: %s" % (fname, r and hex(status(r))))
    if r and status(r) == 0:
        fid, action, attrs, a, e, d = created(r)
        ck.check((a, e) == (alloc, size), "%s: AllocationSize %d EndOfFile %d" % (fname, a, e))
        ck.check(action == 1 and d == 0, "%s: action %d directory %d" % (fname, action, d))
        c.close(fid)

# NameLength 0: the share root.
r = c.send(0xA2, create_words(0, access=0x80, options=1), b"")
ck.check(r is not None and status(r) == 0, "root: %s" % (r and hex(status(r))))
if r and status(r) == 0:
    fid, action, attrs, a, e, d = created(r)
    ck.check(d == 1 and attrs & 0x10, "root: directory %d attributes %#x" % (d, attrs))
    c.close(fid)

# Refusals; nothing is made.
r = c.send(0xA2, create_words(5, disposition=6), b"x.txt")
ck.check(r is not None and status(r) == 0xC000000D, "disposition 6: %s" % (r and hex(status(r))))
r = c.send(0xA2, create_words(5, disposition=2, alloc=1 << 32), b"y.txt")
ck.check(r is not None and status(r) == 0xC0000205, "4 GiB allocation: %s" % (r and hex(status(r))))
ck.check(not os.path.exists(os.path.join(disk, "x.txt")) and
         not os.path.exists(os.path.join(disk, "y.txt")), "a refused create made a file")


# NT transact create (function 1) with a Unicode name.
def txcreate(name, disposition=2, tid=None):
    u = name.encode("utf-16le")
    params = struct.pack("<IIIQIIIIIIIIB", 0, 0, 0x12019F, 0, 0x80, 7, disposition, 0, 0, 0,
                         len(u), 2, 0) + b"\0" + u
    n = 19
    poff = align4(32 + 1 + 2 * n + 2)
    words = struct.pack("<BHIIIIIIIIBH", 0, 0, len(params), 0, 1024, 0, len(params), poff, 0,
                        poff + len(params), 0, 1)
    pad = b"\0" * (poff - (32 + 1 + 2 * n + 2))
    kw = {} if tid is None else {"tid": tid}
    return c.send(0xA0, words, pad + params, flags2=F2U, **kw)


r = txcreate("tx.txt")
ck.check(r is not None and status(r) == 0, "transact create: %s" % (r and hex(status(r))))
if r and status(r) == 0:
    pc, po = struct.unpack_from("<II", r, 33 + 3 + 8)
    ck.check(pc == 69, "transact create: %d parameter bytes" % pc)
    p = r[po:po + pc]
    fid, action = struct.unpack_from("<HI", p, 2)
    ck.check(action == 2, "transact create action %d" % action)
    ck.check(os.path.exists(os.path.join(disk, "tx.txt")), "tx.txt not made")
    c.close(fid)
r = txcreate("notree.txt", tid=0x7777)
ck.check(r is not None and r[5] == 2 and struct.unpack_from("<H", r, 7)[0] == 5,
         "transact create, unknown tree: %s" % (r and r[5:9].hex()))
ck.check(not os.path.exists(os.path.join(disk, "notree.txt")), "unknown tree made a file")

# NT CANCEL matching nothing.
r = c.send(0xA4)
ck.check(r is not None and status(r) == 0xC0000120 and r[4] == 0xA0,
         "cancel: %s" % str(r and (hex(status(r)), r[4])))
ck.done()
