# Server instances through ozk.ctrl's broker, made by nmpsrv on the named-pipe calls: an
# instance of "\PIPE\ozktest" with pipe mode 0x8501 listens; impacket opens it on TESTSRV's IPC$
# and writes a message, which nmpsrv's next read returns after completing the connection, with
# the client's user and computer names; the echo comes back. After the client leaves, a second
# client is served on the fresh descriptor. The make refusals of the broker and of the calls
# themselves, a name with a doubled separator, the hang-up mode, and the calls without ozk.ctrl.
import os

import bed
from impacket.smbconnection import SessionError

ck = bed.Checks()


def client(name):
    c = bed.impacket_conn(name)
    c.login("tuser", bed.PASSWORD, "TESTDOM")
    tid = c.connectTree("IPC$")
    return c, tid


def fields(line):
    return dict(f.partition("=")[::2] for f in (line or "").split()[2:])


s = bed.Nmpsrv("\\PIPE\\ozktest", "-p", "0x8501")
if not ck.check(s.wait("listening") == "listening", "nmpsrv does not listen: %s" % s.seen):
    s.end()
    ck.done()

# The one instance is in use: a second make gets 231 from the broker.
busy = bed.Nmpsrv("\\PIPE\\ozktest", "-p", "0x8501")
ck.check(busy.wait("error make") == "error make rc=231", "second make: %s" % busy.seen)
ck.check(busy.end() == 3, "second nmpsrv's status")

# Refused by the calls or the broker, each before anything is made.
for args, want, what in (
        (("\\PIPE\\bytes", "-p", "0x8101"), 87, "message read mode on a byte pipe"),
        (("\\PIPE\\zero", "-p", "0x8500"), 87, "instance count 0"),
        (("\\PIPE\\wide", "-o", "0x0102"), 87, "open mode bit 0x0100"),
        (("\\PIPE\\",), 87, "the prefix alone"),
        (("\\PIPE\\" + "n" * 32,), 87, "a name of 32 characters"),
        (("c:\\notapipe",), 3, "no pipe name")):
    r = bed.Nmpsrv(*args)
    line = r.wait("error make")
    ck.check(line == "error make rc=%d" % want, "%s: %s" % (what, r.seen))
    r.end()

for rnd, name in enumerate(("NMPCLI01", "NMPCLI02")):
    c, tid = client(name)
    fid = c.getSMBServer().open_andx(tid, "\\PIPE\\ozktest", 1, 0x42)[0]
    msg = os.urandom(200 + rnd)
    c.writeNamedPipe(tid, fid, msg)
    con = s.wait("connected")
    f = fields(con)
    ck.check(f.get("user", "").lower() == "tuser" and f.get("wksta") == name,
             "round %d: connect line %r" % (rnd, con))
    ck.check(s.wait("message") is not None and s.seen[-1].endswith("n=%d" % len(msg)),
             "round %d: message line %s" % (rnd, s.seen[-3:]))
    back = c.readNamedPipe(tid, fid, len(msg))
    ck.check(back == msg, "round %d: the echo (%d bytes)" % (rnd, len(back or b"")))
    c.closeFile(tid, fid)
    ck.check(s.wait("disconnected") is not None, "round %d: no disconnect: %s" % (rnd, s.seen))
    c.close()
ck.check(s.end() == 0, "nmpsrv's status")

# "\PIPE\\abc" is made as \pipe\abc.
d = bed.Nmpsrv("\\PIPE\\\\abc", "-p", "0x85FF")
if ck.check(d.wait("listening") == "listening", "doubled separator: %s" % d.seen):
    c, tid = client("NMPCLI03")
    try:
        fid = c.getSMBServer().open_andx(tid, "\\PIPE\\abc", 1, 0x42)[0]
        c.writeNamedPipe(tid, fid, b"abc")
        ck.check(c.readNamedPipe(tid, fid, 3) == b"abc", "echo on \\pipe\\abc")
        c.closeFile(tid, fid)
    except SessionError as e:
        ck.check(False, "open of \\pipe\\abc: %s" % e)
    c.close()
d.end()

# Hang-up mode: the server drops the client after its first message.
h = bed.Nmpsrv("\\PIPE\\hangup", "-p", "0x85FF", "-m", "hangup")
if ck.check(h.wait("listening") == "listening", "hang-up server: %s" % h.seen):
    c, tid = client("NMPCLI04")
    fid = c.getSMBServer().open_andx(tid, "\\PIPE\\hangup", 1, 0x42)[0]
    c.writeNamedPipe(tid, fid, b"bye")
    ck.check(h.wait("disconnected") is not None, "no hang-up: %s" % h.seen)
    # The client's read answers the broken pipe, not an empty success, and it cannot write.
    try:
        got = c.readNamedPipe(tid, fid, 16)
        ck.check(False, "read after the hang-up returned %r" % got)
    except SessionError as e:
        ck.check(e.getErrorCode() == 0xC000014B, "read after the hang-up: %s" % e)
    try:
        c.writeNamedPipe(tid, fid, b"more")
        ck.check(False, "write after the hang-up succeeded")
    except SessionError as e:
        print("write after the hang-up:", e)
    c.close()
h.end()

# Without ozk.ctrl a make gets 2114.
bed.bedtool("ctrl", "stop")
n = bed.Nmpsrv("\\PIPE\\ozktest")
ck.check(n.wait("error make") == "error make rc=2114", "make without ozk.ctrl: %s" % n.seen)
n.end()
bed.bedtool("ctrl", "start")
ck.done()
