# Malformed messages, each on a fresh and on a negotiated connection: the error reply, the drop
# of a connection that never negotiated, and that no process stops and other sessions keep
# working.
import time

import bed

ck = bed.Checks()
BADPARSE = (2, 1)
DIALECTS = b"\x02NT LM 0.12\0"


def neg(**kw):
    return bed.smb(0x72, data=DIALECTS, **kw)


rows = [
    # name, message
    ("preamble", bed.frame(b"\xfeSMB" + neg()[8:])),
    ("WordCount 25", bed.smb(0x72, words=b"\0" * 50, data=DIALECTS)),
    ("ByteCount past the frame", bed.smb(0x72, data=DIALECTS, bytecount=len(DIALECTS) + 2)),
    ("unterminated string", bed.smb(0x72, data=b"\x02NT LM 0.12")),
    ("format code 0", bed.smb(0x72, data=b"\x00NT LM 0.12\0")),
    ("format code 6", bed.smb(0x72, data=b"\x06NT LM 0.12\0")),
    ("12 elements", bed.smb(0x72, data=b"\x02FOO\0" * 11 + DIALECTS)),
    ("length 1 block past the end", bed.smb(0x72, data=b"\x01\x10\x00abc")),
    ("short header", bed.frame(b"\xffSMB\x72" + b"\0" * 20)),
]

held, r = bed.logged_on("HELDCLI")
ck.check(r is not None and r.status == 0, "the held session did not log on")
before = bed.pids()


def alive_and_answers(s, what):
    """The connection is open and answers a tree disconnect of an unknown TID without error."""
    x = bed.exchange(s, bed.smb(0x71, tid=0x7777))
    return ck.check(x is not None and x.status == 0, "%s: no clean answer afterwards" % what)


for name, msg in rows:
    for negotiated in (False, True):
        what = "%s (%s)" % (name, "negotiated" if negotiated else "fresh")
        s, a = bed.session("MALCLI")
        if negotiated:
            ck.check(bed.nt_negotiate(s) is not None, "%s: negotiate failed" % what)
        r = bed.exchange(s, msg)
        if not ck.check(r is not None, "%s: no reply" % what):
            s.close()
            continue
        ck.check((r.eclass, r.ecode) == BADPARSE and r.wc == 0 and r.bc == 0,
                 "%s: class %d code %d wc %d bc %d" % (what, r.eclass, r.ecode, r.wc, r.bc))
        if negotiated:
            alive_and_answers(s, what)
        else:
            s.settimeout(3)
            ck.check(bed.recv_message(s) is None, "%s: not dropped" % what)
        s.close()

# Only a negotiate may claim one byte more than the frame holds.
s, a = bed.session("PLUSONE")
x = bed.exchange(s, bed.smb(0x72, data=DIALECTS, bytecount=len(DIALECTS) + 1))
ck.check(x is not None and x.wc == 17, "negotiate with ByteCount + 1 refused")
x = bed.exchange(s, bed.smb(0x71, tid=0x7777, data=b"", bytecount=1))
ck.check(x is not None and (x.eclass, x.ecode) == BADPARSE,
         "0x71 with ByteCount + 1: %s" % str(x and (x.eclass, x.ecode)))
s.close()

# AndX offsets of a session setup chained to a tree connect: at itself, backwards, past the end.
for name, off in [("AndX at itself", 32), ("AndX backwards", 20), ("AndX past the end", 0x7000)]:
    s, a = bed.session("ANDXCLI")
    n = bed.nt_negotiate(s)
    r = bed.session_setup(s, "tuser", bed.PASSWORD, n.challenge, andx=(0x75, off),
                          tail=b"\x04\xff\0\0\0\0\0\x01\0\0")
    ck.check(r is not None and (r.eclass, r.ecode) == BADPARSE and r.wc == 0 and r.bc == 0,
             "%s: %s" % (name, r and (r.eclass, r.ecode, r.wc, r.bc)))
    alive_and_answers(s, name)
    s.close()

# Status rows on a logged-on session.
s, r = bed.logged_on("STATCLI")
uid = r.uid
for name, msg, want in [
    ("unknown TID", bed.smb(0x2E, tid=0x7777, uid=uid), (2, 5)),
    ("0x71 with unknown TID", bed.smb(0x71, tid=0x7777, uid=uid), (0, 0)),
    ("unsupported command", bed.smb(0xFE, uid=uid), (2, 22)),
]:
    x = bed.exchange(s, msg)
    ck.check(x is not None and (x.eclass, x.ecode) == want and x.wc == 0 and x.bc == 0,
             "%s: %s" % (name, x and (x.eclass, x.ecode, x.wc, x.bc)))
s.close()
ck.check(bed.wait_for(lambda: any(e[0] == 6280 for e in bed.events("System"))),
         "no event 6280")

# A refused logon leaves no usable UID: neither the failed reply's nor 0 (only a tree connect
# with UID 0 runs, to log on with its own password).
s, r = bed.logged_on("FAILCLI", password=bed.WRONG)
ck.check(r is not None and r.status != 0, "wrong password accepted")
for u, cmd in ((r.uid, 0x75), (r.uid, 0x71), (0, 0x71), (0, 0x2D)):
    x = bed.exchange(s, bed.smb(cmd, uid=u))
    ck.check(x is not None and (x.eclass, x.ecode) in ((2, 4), (2, 91)),
             "0x%02x uid %d after a refused logon: %s" % (cmd, u, x and (x.eclass, x.ecode)))
s.close()

# A message written in small writes with pauses between them is put together.
s, a = bed.session("SLOWCLI")
m = neg()
for i in range(0, len(m), 5):
    s.sendall(m[i:i + 5])
    time.sleep(0.05)
x = bed.recv_message(s)
ck.check(x is not None and bed.Reply(x).wc == 17, "the split negotiate was not answered")
s.close()

# A frame over 0x10000 ends the connection.
s, a = bed.session("BIGCLI")
body = b"\xffSMB\x72" + b"\0" * 0x10100
try:
    s.sendall(bytes([0, 1, 0x01, 0x05]) + body)
except OSError:
    pass
s.settimeout(5)
ck.check(bed.recv_message(s) is None, "an oversized frame did not end the connection")
s.close()

# Half-sent messages hold workers, yet a new client is served within a second.
halves = []
for i in range(50):
    h, a = bed.session("HALF%02d" % i)
    h.sendall(neg()[:20])
    halves.append(h)
t0 = time.time()
rc, out = bed.smbclient(name="AFTERHALF")
ck.check(bed.served(rc, out), "logon after 50 half messages: %r" % out)
ck.check(time.time() - t0 < 5, "logon after 50 half messages took %.1f s" % (time.time() - t0))
for h in halves:
    h.close()

ck.check(set(before) <= set(bed.pids()), "a server process ended: %s -> %s" % (before, bed.pids()))
alive_and_answers(held, "the held session")
held.close()
rc, out = bed.smbclient(name="LASTCLI")
ck.check(bed.served(rc, out), "smbclient at the end: %r" % out)
ck.done()
