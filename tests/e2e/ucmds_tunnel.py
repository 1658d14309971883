# ozkbed-args: --capture
# SMBs carried in a TRANSACTION on "\UCMDS" (setup count 0) of a "UNIX SERVER 1.0" session: a
# 0xFF listing of DISK named in the carried header bytes 10-21 comes back as the transaction's
# data (TotalDataCount its length); a carried NEGOTIATE keeps its own multiplex id; an unconnected
# share, a first byte other than 0xFF, other carried commands and a TRANSACTION without data are
# carried errors while the TRANSACTION succeeds; the reply data buffer bounds the carried listing, and one too small for
# an error reply fails the TRANSACTION. tshark decodes every reply with the error and data count
# read, no frame malformed.
import os
import struct

import bed

ck = bed.Checks()
disk = bed.path("shares", "disk")
os.makedirs(os.path.join(disk, "ten"))
for i in range(10):
    with open(os.path.join(disk, "ten", "f%02d" % i), "w") as f:
        f.write("x")


class Conn:
    """A "UNIX SERVER 1.0" session of tuser with a tree on DISK (core level: the session setup
    carries the password itself)."""

    def __init__(self, name):
        self.s, _ = bed.session(name)
        n = bed.exchange(self.s, bed.negotiate(["UNIX SERVER 1.0"]))
        ck.check(n is not None and n.wc == 1 and n.word(0) == 0, "negotiate")
        pw = bed.PASSWORD.encode() + b"\0"
        words = struct.pack("<BBHHHHIHI", 0xFF, 0, 0, 4356, 2, 0, 0, len(pw), 0)
        r = bed.exchange(self.s, bed.smb(0x73, words, pw + b"TUSER\0TESTDOM\0Unix\0bed\0"))
        ck.check(r is not None and r.status == 0, "session setup")
        self.uid, self.tid = (r.uid if r else 0), 0
        t = bed.exchange(self.s, bed.smb(0x75, struct.pack("<4H", 0xFF, 0, 0, 1),
                                         b"\0\\\\TESTSRV\\DISK\0?????\0", uid=self.uid))
        ck.check(t is not None and t.status == 0, "tree connect")
        self.tid = t.tid if t else 0

    def ucmds(self, carried, maxdata=4000):
        """TRANSACTION "\\UCMDS" carrying the bytes; (reply, TotalDataCount, data)."""
        name = b"\\UCMDS\0"
        base = 32 + 1 + 14 * 2 + 2
        doff = base + len(name)
        doff += (4 - doff % 4) % 4
        words = struct.pack("<HHHHBBHIHHHHHBB", 0, len(carried), 0, maxdata, 0, 0, 0, 0, 0, 0,
                            doff, len(carried), doff, 0, 0)
        data = name + b"\0" * (doff - base - len(name)) + carried
        r = bed.exchange(self.s, bed.smb(0x25, words, data, tid=self.tid, uid=self.uid,
                                         flags2=0))
        if r is None or r.status != 0 or r.wc < 10:
            seen.append(dos(r.raw[4:]) + (None,) if r else None)
            return r, None, b""
        seen.append((0, 0, r.word(6)))
        body = r.raw[4:]
        return r, r.word(1), body[r.word(7):r.word(7) + r.word(6)]


seen = []  # (class, code, data count) of every TRANSACTION reply, for tshark's decoding


def carried(cmd, words=b"", data=b"", share=b"DISK", sub=0, mid=9):
    m = bytearray(bed.smb(cmd, words, data, mid=mid)[4:])
    m[6] = sub
    m[10:22] = share.ljust(12, b"\0")
    return bytes(m)


def dos(m):
    return (m[5], struct.unpack_from("<H", m, 7)[0]) if len(m) >= 9 else None


c = Conn("UCMDS1")
listing = carried(0xFF, struct.pack("<HH", 100, 0), b"\x04\\ten\\*\0", sub=0x85)
# MaxCount 7: seven records, then the rest from the resume index.
r, total, d = c.ucmds(carried(0xFF, struct.pack("<HH", 7, 0), b"\x04\\ten\\*\0", sub=0x85),
                      maxdata=8000)
if ck.check(r is not None and r.status == 0, "listing transaction: %r" % (r and r.status)):
    ck.check(total == len(d) and len(d) == 35 + 4 + 3 + 7 * 570,
             "TotalDataCount %r, data %d bytes" % (total, len(d)))
    ck.check(d[:4] == b"\xffSMB" and dos(d) == (0, 0) and d[32] == 2, "carried reply header")
    ck.check(struct.unpack_from("<H", d, 30)[0] == 9, "carried MID kept")
    nxt, n = struct.unpack_from("<HH", d, 33)
    ck.check(n == 7 and nxt not in (0xFFFF, 0x7FFF), "seven entries, resume %#x" % nxt)
    r, total, d = c.ucmds(carried(0xFF, struct.pack("<HH", 100, nxt), b"\x04\\ten\\*\0",
                                  sub=0x85), maxdata=8000)
    ck.check(r is not None and len(d) >= 39 and struct.unpack_from("<HH", d, 33) == (0xFFFF, 3),
             "the last three entries")

r, total, d = c.ucmds(carried(0x72, b"", b"\x02UNIX SERVER 1.0\0", mid=77))
ck.check(r is not None and r.status == 0 and len(d) >= 35 and d[4] == 0x72 and
         struct.unpack_from("<H", d, 30)[0] == 77 and dos(d) == (0, 0),
         "carried negotiate: %r" % d[:40])

for what, m, want in (
        ("unconnected share", carried(0xFF, struct.pack("<HH", 9, 0), b"\x04\\*\0",
                                      share=b"NOSUCH", sub=0x85), (2, 5)),
        ("first byte not 0xFF", b"\0" + listing[1:], (2, 1)),
        ("other carried command", carried(0x04, struct.pack("<HI", 1, 0)), (2, 1)),
        ("too short", listing[:34], (2, 1)),
        ("no data at all", b"", (2, 1))):
    r, total, d = c.ucmds(m)
    ck.check(r is not None and r.status == 0, "%s: transaction %r" % (what, r and r.status))
    ck.check(dos(d) == want and len(d) == 35 and total == 35,
             "%s: carried %r, %d bytes" % (what, dos(d), len(d)))

# The reply data buffer bounds the records: 7 short records fit in 600 bytes.
short = carried(0xFF, struct.pack("<HH", 100, 0), b"\x04\\ten\\*\0", sub=0x82)
r, total, d = c.ucmds(short, maxdata=600)
if ck.check(r is not None and r.status == 0 and len(d) >= 39, "600-byte buffer"):
    n = struct.unpack_from("<H", d, 35)[0]
    ck.check(n == 7 and len(d) == 35 + 4 + 3 + 7 * 72 and total == len(d),
             "%d records in %d bytes" % (n, len(d)))
r, total, d = c.ucmds(listing, maxdata=40)
ck.check(r is not None and r.status == 0 and dos(d) == (2, 1) and len(d) == 35,
         "40-byte buffer: carried %r" % (dos(d),))
r, total, d = c.ucmds(listing, maxdata=34)
ck.check(r is not None and (r.raw[4 + 5], struct.unpack_from("<H", r.raw, 4 + 7)[0]) == (2, 1),
         "34-byte buffer fails the transaction: %r" % (r and r.status))

# The replies as tshark decodes them: one TRANSACTION reply for every request on \UCMDS, with
# the DOS error and data count read above, and no malformed frame.
def decoded():
    out = bed.tshark("-Y", "smb.cmd == 0x25 && tcp.srcport == 139", "-T", "fields", "-e",
                     "smb.error_class", "-e", "smb.error_code", "-e", "smb.dc")
    return [(int(f[0], 16), int(f[1], 16), int(f[2]) if f[2] else None)
            for f in (ln.split("\t") for ln in out.splitlines()) if len(f) == 3]


bed.wait_for(lambda: len(decoded()) >= len(seen), 30)
ck.check(decoded() == seen, "tshark decodes %r, the script read %r" % (decoded(), seen))
names = bed.tshark("-Y", "smb.cmd == 0x25 && tcp.dstport == 139", "-T", "fields", "-e",
                   "smb.trans_name").split()
ck.check(names == ["\\UCMDS"] * len(seen), "transaction names %r" % names)
bad = bed.tshark("-Y", "_ws.malformed && tcp.srcport == 139")
ck.check(bad.strip() == "", "malformed frames:\n" + bad)
ck.done()
