# Crafted FIND_FIRST2/FIND_NEXT2 on the disk share (DOS errors): a MaxParameterCount below 10 and
# a missing name are refused and leave no search behind (the next search takes slot 0 again); a
# find next of a closed search is refused; find next with resume key 0 and the last name goes
# on after that name.
import os
import struct

import bed

ck = bed.Checks()
disk = bed.path("shares", "disk")
os.makedirs(os.path.join(disk, "fd"))
for i in range(30):
    open(os.path.join(disk, "fd", "n%02d" % i), "w").close()

s, a = bed.session("T2FCRAFT")
n = bed.nt_negotiate(s)
resp = bed.ntlmv1(bed.PASSWORD, n.challenge)
words = struct.pack("<BBHHHHIHHII", 0xFF, 0, 0, 4356, 2, 0, 0, len(resp), len(resp), 0, 0)
r = bed.exchange(s, bed.smb(0x73, words, resp + resp + b"tuser\0TESTDOM\0Unix\0bed\0", mid=2))
uid = r.uid
t = bed.exchange(s, bed.smb(0x75, struct.pack("<BBHHH", 0xFF, 0, 0, 0, 1),
                            b"\0\\\\TESTSRV\\DISK\0?????\0", uid=uid, mid=3))
tid = t.tid
mid = [10]


def trans2(sub, params, maxparam=10, maxdata=4096):
    nw = 15
    base = 32 + 1 + 2 * nw + 2
    poff = base + (4 - base % 4) % 4
    words = struct.pack("<HHHHBBHIHHHHHBB", len(params), 0, maxparam, maxdata, 0, 0, 0, 0, 0,
                        len(params), poff, 0, poff + len(params), 1, 0) + struct.pack("<H", sub)
    mid[0] += 1
    return bed.exchange(s, bed.smb(0x32, words, b"\0" * (poff - base) + params, tid=tid,
                                   uid=uid, mid=mid[0]))


def first(name, maxparam=10, count=10, flags=0, level=0x104):
    return trans2(1, struct.pack("<HHHHI", 0x16, count, flags, level, 0) + name + b"\0",
                  maxparam=maxparam)


def next_(sid, key, name, flags, count=10, level=0x104):
    return trans2(2, struct.pack("<HHHIH", sid, count, level, key, flags) + name + b"\0",
                  maxparam=8)


def err(x):
    return (x.eclass, x.ecode) if x else None


def rparams(x):
    return x.raw[4 + x.word(4):4 + x.word(4) + x.word(3)]


def rdata(x):
    return x.raw[4 + x.word(7):4 + x.word(7) + x.word(6)]


x = first(b"fd\\*", maxparam=9)
ck.check(err(x) == (1, 111), "MaxParameterCount 9: %r" % (err(x),))
x = first(b"fd\\nothing")
ck.check(err(x) == (1, 18), "missing name: %r" % (err(x),))
x = first(b"fd\\*", count=5)
if ck.check(x and x.eclass == 0, "find first: %r" % (err(x),)):
    p = rparams(x)
    sid, count, eos = struct.unpack_from("<HHH", p)
    ck.check(sid == 0, "search id %d: a refused search was left open" % sid)
    ck.check(count == 5 and eos == 0, "count %d eos %d" % (count, eos))
    # The last name of the reply, then key 0 with that name: the listing goes on after it.
    d = rdata(x)
    seen = []
    off = 0
    for _ in range(count):
        nl = struct.unpack_from("<I", d, off + 60)[0]
        seen.append(d[off + 94:off + 94 + nl])
        nxt = struct.unpack_from("<I", d, off)[0]
        off += nxt
    y = next_(sid, 0, seen[-1], 0)
    if ck.check(y and y.eclass == 0, "find next by name: %r" % (err(y),)):
        c2, e2 = struct.unpack_from("<HH", rparams(y))
        ck.check(c2 == 10 and e2 == 0, "find next by name: count %d eos %d" % (c2, e2))
        d2 = rdata(y)
        nl = struct.unpack_from("<I", d2, 60)[0]
        ck.check(d2[94:94 + nl] not in seen, "find next repeated %r" % d2[94:94 + nl])
    # Flag 0x01 closes the search after the reply; then its id is refused.
    y = next_(sid, 0, b"", 0x09)
    ck.check(y and y.eclass == 0, "find next with close: %r" % (err(y),))
    y = next_(sid, 0, b"", 0x08)
    ck.check(err(y) == (1, 6), "closed search: %r" % (err(y),))
ck.done()
