# Offsets above 31 and 32 bits on a sparse file with the file-size limit off (MaxFilesizeInKB
# 0x400000), through the crafted client: WRITE_ANDX with OffsetHigh (WordCount 14) at 2^32 + 4096
# and at 2^33 + 2^31 + 8, core WRITE at 0x80001000, READ_ANDX with OffsetHigh (WordCount 12)
# reading them back; the low offsets a masked or truncated offset would hit stay zero, and a
# range ending beyond 2^63 - 1 is refused without touching the file.
# ozkbed-args: --reg SYSTEM\\CurrentControlSet\\Services\\QuorvaneServer\\FileServiceParameters:MaxFilesizeInKB=dword:4194304
import os
import struct

import bed

ck = bed.Checks()
disk = bed.path("shares", "disk")
name = "sparse64.bin"
path = os.path.join(disk, name)
with open(path, "wb"):
    pass
os.chmod(path, 0o666)


def W(*ws):
    return struct.pack("<%dH" % len(ws), *ws)


s, r = bed.logged_on("SPARSE01")
uid = r.uid
t = bed.exchange(s, bed.smb(0x75, W(0xFF, 0, 0, 1), b"\0\\\\TESTSRV\\DISK\0?????\0", uid=uid))
tid = t.tid
o = bed.exchange(s, bed.smb(0x2D, W(0xFF, 0, 0, 0x42, 0x16, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0),
                            name.encode() + b"\0", tid=tid, uid=uid))
if not ck.check(o is not None and o.status == 0 and o.wc >= 15, "OPEN_ANDX of the sparse file"):
    ck.done()
fid = o.word(2)
mid = [10]


def call(cmd, words, data=b""):
    mid[0] += 1
    return bed.exchange(s, bed.smb(cmd, words, data, tid=tid, uid=uid, mid=mid[0]))


def writex(off, data):
    # 14 words; the data follows one pad byte: 32 + 1 + 28 + 2 + 1 = 64 from the header.
    words = W(0xFF, 0, fid, off & 0xFFFF, (off >> 16) & 0xFFFF, 0, 0, 0x0001, 0, 0, len(data), 64,
              (off >> 32) & 0xFFFF, (off >> 48) & 0xFFFF)
    return call(0x2F, words, b"\0" + data)


def readx(off, n):
    words = W(0xFF, 0, fid, off & 0xFFFF, (off >> 16) & 0xFFFF, n, n, 0, 0, 0,
              (off >> 32) & 0xFFFF, (off >> 48) & 0xFFFF)
    r = call(0x2E, words)
    if r is None or r.status != 0 or r.wc != 12:
        return None
    doff, dlen = r.word(6), r.word(5)
    return r.raw[4 + doff:4 + doff + dlen]


def local(off, n):
    with open(path, "rb") as f:
        f.seek(off)
        return f.read(n)


rows = [
    # (what, offset, data, low offsets a lost high part or bit 31 would hit)
    ("WRITE_ANDX at 2^32 + 4096", (1 << 32) + 4096, b"H" * 32, (4096,)),
    ("WRITE_ANDX at 2^33 + 2^31 + 8", (1 << 33) + (1 << 31) + 8, b"J" * 40, (8, (1 << 31) + 8)),
]
for what, off, data, lows in rows:
    r = writex(off, data)
    ck.check(r is not None and r.status == 0 and r.word(2) == len(data),
             "%s: answer %s" % (what, hex(r.status) if r else None))
    ck.check(local(off, len(data)) == data, "%s: the data is not at its offset" % what)
    for low in lows:
        ck.check(local(low, len(data)) == b"\0" * len(data),
                 "%s: the data reached %d" % (what, low))
    ck.check(readx(off, len(data)) == data, "%s: READ_ANDX with OffsetHigh does not read it" % what)

# Core WRITE at 0x80001000: the 32-bit offset unmasked (written behind the reply).
data = b"C" * 24
r = call(0x0B, W(fid, len(data), 0x1000, 0x8000, 0), b"\x01" + struct.pack("<H", len(data)) + data)
ck.check(r is not None and r.status == 0 and r.word(0) == len(data), "core WRITE at 0x80001000")
ck.check(bed.wait_for(lambda: local(0x80001000, len(data)) == data),
         "core WRITE: the data is not at 0x80001000")
ck.check(readx(0x80001000, len(data)) == data, "core WRITE: READ_ANDX does not read it back")
ck.check(local(0x1000, len(data)) == b"\0" * len(data), "core WRITE: the data reached 0x1000")

# The first 8 KiB were never written.
ck.check(local(0, 8192) == b"\0" * 8192, "bytes 0-8191 of the sparse file were written")
size = os.stat(path).st_size
ck.check(size == (1 << 33) + (1 << 31) + 8 + 40, "file size %d" % size)

# A range ending beyond 2^63 - 1: refused, nothing written, the size unchanged.
r = writex((1 << 63) - 8, b"X" * 16)
ck.check(r is not None and (r.status == 0xC000000D or (r.eclass, r.ecode) == (2, 1)),
         "WRITE_ANDX past 2^63 - 1: %s" % (hex(r.status) if r else None))
ck.check(os.stat(path).st_size == size, "WRITE_ANDX past 2^63 - 1 changed the size")
r = call(0x2E, W(0xFF, 0, fid, 0xFFF8, 0xFFFF, 16, 16, 0, 0, 0, 0xFFFF, 0x7FFF))
ck.check(r is not None and (r.status == 0xC000000D or (r.eclass, r.ecode) == (2, 1)),
         "READ_ANDX past 2^63 - 1: %s" % (hex(r.status) if r else None))

r = call(0x04, W(fid, 0xFFFF, 0xFFFF))
ck.check(r is not None and r.status == 0, "CLOSE")
s.close()
ck.done()
