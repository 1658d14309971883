# TRANSACTION in pieces and the mailslot route with the crafted client (DOS error codes): the
# interim response of an incomplete primary, silence after the first secondary and one reply
# after the last; secondaries nobody waits for; the mailslot names a client may not write and a
# mailslot that does not exist.
import os
import socket
from struct import pack, unpack_from

import bed

ck = bed.Checks()
SHARE_ENUM = pack("<H", 0) + b"WrLeh\0B13BWz\0" + pack("<HH", 1, 0xFFE0)


def primary(uid, name, params, data=b"", totdata=None, setup=(), maxparam=8, mid=5, tid=0):
    name = name.encode("latin-1") + b"\0"
    wc = 14 + len(setup)
    off = 32 + 1 + 2 * wc + 2 + len(name)
    words = pack("<HHHHBBHIHHHHHBB", len(params), len(data) if totdata is None else totdata,
                 maxparam, 1024, 0, 0, 0, 0, 0, len(params), off, len(data),
                 off + len(params), len(setup), 0)
    words += b"".join(pack("<H", s) for s in setup)
    return bed.smb(0x25, words, name + params + data, uid=uid, mid=mid, tid=tid)


def secondary(uid, data, disp, totdata, totparam, mid=5, tid=0):
    off = 32 + 1 + 16 + 2
    words = pack("<HHHHHHHH", totparam, totdata, 0, 0, 0, len(data), off, disp)
    return bed.smb(0x26, words, data, uid=uid, mid=mid, tid=tid)


def quiet(s, t=0.7):
    s.settimeout(t)
    try:
        return bed.recv_message(s) is None
    finally:
        s.settimeout(5)


def params_of(r):
    body = r.raw[4:]
    return body[r.word(4):r.word(4) + r.word(3)]


s, setup = bed.logged_on("CRAFTRAP")
uid = setup.uid

# In pieces: 200 data bytes announced, none in the primary, 100 in each secondary.
r = bed.exchange(s, primary(uid, "\\PIPE\\LANMAN", SHARE_ENUM, totdata=200))
ck.check(r is not None and r.status == 0 and r.wc == 0 and r.bc == 0,
         "interim response: %s" % str(r and (r.status, r.wc, r.bc)))
s.sendall(secondary(uid, b"a" * 100, 0, 200, len(SHARE_ENUM)))
ck.check(quiet(s), "the first secondary was answered")
r = bed.exchange(s, secondary(uid, b"b" * 100, 100, 200, len(SHARE_ENUM)))
ck.check(r is not None and r.cmd == 0x25 and r.status == 0 and
         unpack_from("<H", params_of(r))[0] == 0,
         "reply after the last secondary (the share list): %s" % str(r and (hex(r.status), r.words.hex(),
                                                            params_of(r))))

# A secondary nobody waits for, and one of another mid while a transaction is pending.
r = bed.exchange(s, secondary(uid, b"x" * 10, 0, 10, len(SHARE_ENUM), mid=9))
ck.check(r is not None and (r.eclass, r.ecode) == (2, 65) or
         r is not None and (r.eclass, r.ecode) == (2, 1),
         "secondary without its primary: %s" % str(r and (r.eclass, r.ecode)))
r = bed.exchange(s, primary(uid, "\\PIPE\\LANMAN", SHARE_ENUM, totdata=50, mid=11))
ck.check(r is not None and r.wc == 0 and r.status == 0, "second interim response")
r = bed.exchange(s, secondary(uid, b"y" * 50, 0, 50, len(SHARE_ENUM), mid=12))
ck.check(r is not None and r.status != 0 and r.cmd == 0x26,
         "a secondary of another mid completed a pending transaction: %s" %
         str(r and (r.cmd, hex(r.status))))
r = bed.exchange(s, secondary(uid, b"z" * 50, 0, 50, len(SHARE_ENUM), mid=11))
ck.check(r is not None and r.cmd == 0x25 and r.status == 0,
         "the pending transaction lost its own secondary: %s" % str(r and (r.cmd, hex(r.status),
                                                                            r.raw.hex())))

# Mailslots: names the route refuses, with nothing written anywhere under the mailslot
# directory; a lower-case prefix is no mailslot name; a missing mailslot answers 2.
slots = os.path.join(bed.ROOT, "mailslot")
before = sorted(os.listdir(slots)) if os.path.isdir(slots) else []
refused = ["\\MAILSLOT\\OZKSERVICE", "\\MAILSLOT\\OzkAlert", "\\MAILSLOT\\ozkwins",
           "\\MAILSLOT\\\\OZKSERVICE\\", "\\MAILSLOT\\..\\x", "\\MAILSLOT\\a\\.\\b"]
for name in refused:
    r = bed.exchange(s, primary(uid, name, b"", b"hello", setup=(1, 1, 2), maxparam=0))
    ck.check(r is not None and (r.eclass, r.ecode) == (1, 5),
             "%s: %s" % (name, str(r and (r.eclass, r.ecode))))
ck.check((sorted(os.listdir(slots)) if os.path.isdir(slots) else []) == before,
         "the mailslot directory changed")
r = bed.exchange(s, primary(uid, "\\mailslot\\x", b"", b"hello", setup=(1, 1, 2)))
ck.check(r is not None and (r.eclass, r.ecode) == (2, 65),
         "lower-case prefix: %s" % str(r and (r.eclass, r.ecode)))
r = bed.exchange(s, primary(uid, "\\MAILSLOT\\NOSUCHSLOT", b"", b"hello", setup=(1, 1, 2),
                            maxparam=2))
ck.check(r is not None and r.status == 0 and params_of(r) == pack("<H", 2),
         "missing mailslot: %s" % str(r and (hex(r.status), params_of(r))))
# Too few setup words for a mailslot.
r = bed.exchange(s, primary(uid, "\\MAILSLOT\\NOSUCHSLOT", b"", b"hello", setup=(1, 1)))
ck.check(r is not None and (r.eclass, r.ecode) == (2, 1),
         "two setup words: %s" % str(r and (r.eclass, r.ecode)))
s.close()
ck.done()
