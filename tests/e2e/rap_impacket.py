# Remote administration over \PIPE\LANMAN with impacket's send_trans on IPC$: the anonymous rule
# (a status-only reply with 5, except for the APIs marked for it), the status of the rows not
# built yet, API numbers beyond the table, the unsupported APIs with their System event, API 42,
# descriptor checks, and the names a client may give the pipe.
import glob
import os
from struct import pack, unpack_from

import bed

ck = bed.Checks()
NAME = "\\PIPE\\LANMAN\x00"
EVENT_UNSUPPORTED = 6280


def rap(srv, tid, params, data=b"", name=NAME):
    """One TRANSACTION; the raw reply as a bed.Reply, with .params and .tdata."""
    srv.send_trans(tid, b"", name, params, data)
    pkt = srv.recvSMB()
    r = bed.Reply(b"\0\0\0\0" + pkt.getData())
    r.params = r.tdata = b""
    if r.status == 0 and r.wc >= 10:
        body = r.raw[4:]
        pcount, poff = r.word(3), r.word(4)
        dcount, doff = r.word(6), r.word(7)
        r.params = body[poff:poff + pcount]
        r.tdata = body[doff:doff + dcount]
    return r


def api(n, pdesc, ddesc, rest=b""):
    return pack("<H", n) + pdesc + b"\0" + ddesc + b"\0" + rest


def debug_has(what):
    for f in glob.glob(os.path.join(bed.ROOT, "debug", "Debug-*")):
        with open(f, errors="replace") as fh:
            if what in fh.read():
                return True
    return False


def status_word(r):
    return unpack_from("<H", r.params)[0] if len(r.params) >= 2 else None


SHARE_ENUM = api(0, b"WrLeh", b"B13BWz", pack("<HH", 1, 0xFFE0))
SERVER_ENUM2 = api(104, b"WrLehDz", b"B16BBDz", pack("<HHI", 1, 0xFFE0, 0xFFFFFFFF) + b"TESTDOM\0")
PASSWORD_SET = api(58, b"zb16b16W", b"", b"tuser\0" + b"o" * 16 + b"n" * 16 + pack("<H", 0))

# ---- Anonymous ---------------------------------------------------------------------------------
a = bed.impacket_conn("IMPRAPAN")
a.login("", "")
asrv = a.getSMBServer()
atid = a.connectTree("IPC$")
r = rap(asrv, atid, SHARE_ENUM)
ck.check(r.status == 0 and r.word(0) == 2 and r.word(1) == 0 and status_word(r) == 5 and
         r.tdata == b"",
         "anonymous share enum: status %#x totals %s params %r data %r" %
         (r.status, r.words[:4].hex(), r.params, r.tdata))
for what, params in (("server enum II", SERVER_ENUM2), ("user password set", PASSWORD_SET)):
    r = rap(asrv, atid, params)
    ck.check(r.status == 0 and status_word(r) not in (None, 5),
             "anonymous %s not let through: status %#x word %r" % (what, r.status,
                                                                  status_word(r)))
r = rap(asrv, atid, api(213, b"", b""))
ck.check(r.status == 0xC0000022, "anonymous API 213: %#x" % r.status)
a.close()

# ---- tuser ---------------------------------------------------------------------------------------
c = bed.impacket_conn("IMPRAP01")
c.login("tuser", bed.PASSWORD, "TESTDOM")
srv = c.getSMBServer()
tid = c.connectTree("IPC$")
r = rap(srv, tid, SHARE_ENUM)
ck.check(r.status == 0 and status_word(r) == 0, "tuser share enum: %#x word %r" %
         (r.status, status_word(r)))
r = rap(srv, tid, api(213, b"", b""))
ck.check(r.status == 0xC00000BB, "API 213: %#x" % r.status)


def unsupported_events():
    return [e for e in bed.events("System") if e[0] == EVENT_UNSUPPORTED]


base = len(unsupported_events())
rows = (
    # (API, parameters, expected status word, event written)
    (24, api(24, b"zWrLeh", b"B13", b"queue\0" + pack("<HH", 0, 0x1000)), 2337, True),
    (117, api(117, b"zzzrLe", b"", b"\0lanman.ini\0server\0" + pack("<H", 0x400)), 2142, True),
    (17, api(17, b"h", b""), 50, True),
    (42, api(42, b"zWWrLeh", b"z", b"C:\0" + pack("<HHH", 0, 0, 0x1000)), 50, False),
)
for n, params, want, event in rows:
    r = rap(srv, tid, params)
    ck.check(r.status == 0 and status_word(r) == want,
             "API %d: status %#x word %r (want %d)" % (n, r.status, status_word(r), want))
    now = unsupported_events()
    added = len(now) - base
    if event:
        ck.check(added == 1, "API %d: %d events %d" % (n, added, EVENT_UNSUPPORTED))
        if added >= 1:
            ck.check("IMPRAP01" in " ".join(now[-1][2]),
                     "API %d: event insertion %r" % (n, now[-1][2]))
    else:
        ck.check(added == 0, "API %d wrote %d events" % (n, added))
    base = len(now)

# The client's parameter descriptor must fit the row's: "W" passes, "D" is refused.
r = rap(srv, tid, api(12, b"W", b"", pack("<H", 7)))
ck.check(r.status == 0 and status_word(r) is not None, "API 12 \"W\": %#x" % r.status)
r = rap(srv, tid, api(12, b"D", b"", pack("<I", 7)))
ck.check(r.status == 0xC000000D, "API 12 \"D\": %#x" % r.status)

# The pipe may be named through this server or its domain; another server's name is refused.
for name, ok in (("\\\\TESTSRV\\PIPE\\LANMAN\x00", True), ("\\\\TESTDOM\\PIPE\\LANMAN\x00", True),
                 ("\\\\OTHER\\PIPE\\LANMAN\x00", False)):
    r = rap(srv, tid, SHARE_ENUM, name=name)
    if ok:
        ck.check(r.status == 0 and status_word(r) == 0,
                 "%r: status %#x word %r" % (name, r.status, status_word(r)))
    else:
        ck.check(r.status == 0xC000000D, "%r: status %#x" % (name, r.status))
ck.check(debug_has("funky transaction name <\\\\OTHER\\PIPE\\LANMAN>"),
         "the foreign server's name was not logged")

# Nothing of the above took the server down.
rc, out = bed.smbclient(name="IMPRAP02")
ck.check(bed.served(rc, out), "not served afterwards:\n" + out)
ck.done()
