# The 0x85 long listing of a "UNIX SERVER 1.0" session against FIND_FIRST2/FIND_NEXT2 (level
# 0x104) of an NT LM 0.12 session over the same directory of 10,000 entries owned by three
# users, the two interleaved round by round; prints ozk.srv CPU per entry of each and their ratio.
# Both sessions use the 4356-byte buffer, so a 0x85 request carries 7 records and a find request
# about 36. Run by hand inside the bed of a release tree:
#   build/<tree>/tests/bed/ozkbed run -- /usr/bin/python3 bench/trans/xsmb_ls.py [entries] [rounds]
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "bed"))
import bed  # noqa: E402

n = int(sys.argv[1]) if len(sys.argv) > 1 else 10000
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
disk = bed.path("shares", "disk")
# tuser, ozkadmin, root; XSMB_ONE_OWNER=1 gives every entry to tuser (no owner changes).
OWNERS = (4006,) * 3 if os.environ.get("XSMB_ONE_OWNER") else (4006, 4004, 0)

d = os.path.join(disk, "xls")
os.makedirs(d)
for i in range(n):
    p = os.path.join(d, "file%06d.txt" % i)
    open(p, "w").close()
    # Three runs of one owner each in name order.
    os.chown(p, OWNERS[i * 3 // n], OWNERS[i * 3 // n])


def cpu():
    tick = os.sysconf("SC_CLK_TCK")
    total = 0
    for p in bed.pids():
        try:
            with open("/proc/%d/stat" % p) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total / tick


class Unix:
    """A "UNIX SERVER 1.0" session of tuser on DISK (the core-level setup carries the password)."""

    def __init__(self):
        self.s, _ = bed.session("XSMBBENU")
        bed.exchange(self.s, bed.negotiate(["UNIX SERVER 1.0"]))
        pw = bed.PASSWORD.encode() + b"\0"
        words = struct.pack("<BBHHHHIHI", 0xFF, 0, 0, 4356, 2, 0, 0, len(pw), 0)
        r = bed.exchange(self.s, bed.smb(0x73, words, pw + b"TUSER\0TESTDOM\0Unix\0bed\0"))
        self.uid = r.uid
        t = bed.tree_connect(self.s, self.uid)
        self.tid = t.tid

    def listing(self):
        resume, listed = 0, 0
        while True:
            m = bytearray(bed.smb(0xFF, struct.pack("<HH", 1000, resume), b"\x04\\xls\\*\0",
                                  flags2=0, tid=self.tid, uid=self.uid))
            m[4 + 6] = 0x85
            r = bed.exchange(self.s, bytes(m))
            if r is None or r.raw[4 + 5] != 0:
                sys.exit("0x85 listing failed")
            listed += r.word(1)
            resume = r.word(0)
            if resume == 0xFFFF:
                return listed


class Nt:
    """An NT LM 0.12 session of tuser on DISK, ASCII names and DOS errors."""

    def __init__(self):
        self.s, self.uid, self.tid = bed.nt_logon("XSMBBENT", flags2=0x0001)
        self.mid = 10

    def trans2(self, sub, params):
        base = 32 + 1 + 2 * 15 + 2
        poff = base + (4 - base % 4) % 4
        words = struct.pack("<HHHHBBHIHHHHHBB", len(params), 0, 10, 4000, 0, 0, 0, 0, 0,
                            len(params), poff, 0, poff + len(params), 1, 0) + struct.pack("<H", sub)
        self.mid += 1
        r = bed.exchange(self.s, bed.smb(0x32, words, b"\0" * (poff - base) + params, tid=self.tid,
                                         uid=self.uid, mid=self.mid, flags2=0x0001))
        if r is None or r.status != 0:
            sys.exit("find failed")
        p = r.raw[4 + r.word(4):4 + r.word(4) + r.word(3)]
        data = r.raw[4 + r.word(7):4 + r.word(7) + r.word(6)]
        return p, data

    def listing(self):
        p, data = self.trans2(1, struct.pack("<HHHHI", 0x16, 1366, 0x06, 0x104, 0) + b"\\xls\\*\0")
        sid, count, eos, _, last = struct.unpack_from("<HHHHH", p)
        listed = count
        while not eos and count:
            e = data[last:]
            key = struct.unpack_from("<I", e, 4)[0]
            name = e[94:94 + struct.unpack_from("<I", e, 60)[0]].rstrip(b"\0")
            p, data = self.trans2(2, struct.pack("<HHHIH", sid, 1366, 0x104, key, 0x06) + name +
                                  b"\0")
            count, eos, _, last = struct.unpack_from("<HHHH", p)
            listed += count
        return listed


u, t = Unix(), Nt()
u.listing()  # warms the page cache and both serving processes
t.listing()
res = {"0x85": [], "find2": []}
for rnd in range(rounds):
    for k, c in (("0x85", u), ("find2", t)):
        before = cpu()
        got = c.listing()
        used = cpu() - before
        # FIND_FIRST2 lists "." and ".." besides the entries.
        if got != n + (2 if k == "find2" else 0):
            sys.exit("%s listed %d of %d" % (k, got, n))
        res[k].append(1e6 * used / n)
for k, v in res.items():
    print("%-6s %d entries: ozk.srv CPU us/entry %s (best %.1f)"
          % (k, n, " ".join("%.1f" % x for x in v), min(v)), flush=True)
print("0x85 / FIND_FIRST2 per entry = %.2f (best of each)" % (min(res["0x85"]) / min(res["find2"])))
