# Named-pipe transactions against a local pipe server echoing "\PIPE\ozktest" (two instances of
# the server program, so that one is still listening while the other is in use), opened with
# impacket's OPEN_ANDX on IPC$: transact, wait, peek, query state and info, set state, a
# subcommand that does not exist, a fid under an unknown tree, a reply split over two responses,
# and the one-way flags. The split needs the built-in 4356-byte server buffer.
# ozkbed-args: --reg SYSTEM\\CurrentControlSet\\Services\\QuorvaneServer\\Parameters:MaxMessageSize=dword:4356
import os
import struct
import time
from struct import pack, unpack_from

import bed

ck = bed.Checks()
PIPESRV = bed.pipesrv_program()

servers = [bed.start_pipesrv(PIPESRV), bed.start_pipesrv(PIPESRV)]

c = bed.impacket_conn("IMPPIPE1")
c.login("tuser", bed.PASSWORD, "TESTDOM")
srv = c.getSMBServer()
tid = c.connectTree("IPC$")
fid = srv.open_andx(tid, "\\PIPE\\ozktest", 1, 0x42)[0]


def trans(setup, params=b"", data=b"", name="\\PIPE\\\x00", t=None):
    srv.send_trans(tid if t is None else t, setup, name, params, data)
    return reply(srv.recvSMB())


def reply(pkt):
    r = bed.Reply(b"\0\0\0\0" + pkt.getData())
    r.params = r.tdata = b""
    if r.wc >= 10:
        body = r.raw[4:]
        r.params = body[r.word(4):r.word(4) + r.word(3)]
        r.tdata = body[r.word(7):r.word(7) + r.word(6)]
    return r


# Transact: the message goes to the pipe server and its echo comes back as the reply.
msg = os.urandom(300)
try:
    got = c.transactNamedPipe(tid, fid, msg)
    ck.check(got == msg, "transact returned %d bytes, not the echo" % len(got or b""))
except Exception as e:
    ck.check(False, "transactNamedPipe: %s" % e)

# Wait: the second instance is listening, so the wait ends at once.
t0 = time.time()
try:
    c.waitNamedPipe(tid, "\\ozktest")
    ck.check(time.time() - t0 < 3, "waitNamedPipe took %.1f s" % (time.time() - t0))
except Exception as e:
    ck.check(False, "waitNamedPipe: %s" % e)

# Query state: a message pipe read in message mode.
r = trans(pack("<HH", 0x21, fid))
state = unpack_from("<H", r.params)[0] if len(r.params) >= 2 else None
ck.check(r.status == 0 and state is not None and state & 0x0400 and state & 0x0100,
         "query state: %#x %r" % (r.status, r.params))

# Set state: non-blocking on, then off again; query state shows each.
for want in (0x8100, 0x0100):
    r = trans(pack("<HH", 0x01, fid), pack("<H", want))
    ck.check(r.status == 0, "set state %#x: %#x" % (want, r.status))
    q = trans(pack("<HH", 0x21, fid))
    s = unpack_from("<H", q.params)[0] if len(q.params) >= 2 else 0
    ck.check(s & 0x8100 == want, "state after set %#x: %#x" % (want, s))
# Message read mode on a byte pipe would be refused; on this message pipe it stays.
r = trans(pack("<HH", 0x01, fid), b"")
ck.check(r.status != 0, "set state without its parameter word passed")

# Query info: the server's buffer sizes and instance counts, then the upper-cased name.
r = trans(pack("<HH", 0x22, fid), pack("<H", 1))
name = b"\\PIPE\\OZKTEST"
ck.check(r.status == 0 and len(r.tdata) == 7 + len(name) and r.tdata[6] == len(name) and
         r.tdata[7:] == name, "query info: %#x %r" % (r.status, r.tdata))

# Peek: an echo waiting in the pipe is seen and stays there.
c.writeFile(tid, fid, b"hello")
end = time.time() + 5
while True:  # the echo takes its time on a loaded machine
    r = trans(pack("<HH", 0x23, fid))
    if time.time() > end or (len(r.params) == 6 and unpack_from("<H", r.params)[0] > 0):
        break
    time.sleep(0.05)
if ck.check(r.status == 0 and len(r.params) == 6, "peek: %#x %r" % (r.status, r.params)):
    avail, left, st = struct.unpack("<HHH", r.params)
    ck.check(avail == 5 and st == 3 and r.tdata == b"hello",
             "peek: avail %d left %d state %d data %r" % (avail, left, st, r.tdata))
ck.check(c.readFile(tid, fid, 0, 100) == b"hello", "the peeked echo was not left in the pipe")

# A subcommand the server does not have: DOS class 1 code 50, to a client of DOS errors too.
r = trans(pack("<HH", 0x52, fid))
ck.check(r.status != 0, "subcommand 0x52 answered %#x" % r.status)
raw, _ = bed.logged_on("TPIPEDOS")
uid = _.uid
name = b"\\PIPE\\\0"
off = 32 + 1 + 2 * 16 + 2 + len(name)
words = pack("<HHHHBBHIHHHHHBB", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, off, 0, off, 2, 0)
words += pack("<HH", 0x52, fid)
r = bed.exchange(raw, bed.smb(0x25, words, name, uid=uid, mid=3))
ck.check(r is not None and r.eclass == 1 and r.ecode == 50,
         "subcommand 0x52 (DOS errors): %r" % ((r.eclass, r.ecode, r.status) if r else None,))
raw.close()

# A fid under a tree id that is not connected: invalid handle, and the pipe is untouched.
r = trans(pack("<HH", 0x21, fid), t=0x7777)
ck.check(r.status == 0xC0000008, "unknown tid: %#x" % r.status)
try:
    ck.check(c.transactNamedPipe(tid, fid, b"still") == b"still", "pipe lost after bad tid")
except Exception as e:
    ck.check(False, "transact after bad tid: %s" % e)

# A 6000-byte echo does not fit one response of 4356 bytes: two responses, the second placed
# after the first; reassembled they are the message.
big = os.urandom(6000)
srv.send_trans(tid, pack("<HH", 0x26, fid), "\\PIPE\\\x00", b"", big)
first = reply(srv.recvSMB())
parts = [first]
if first.status == 0 and first.word(6) < first.word(1):
    parts.append(reply(srv.recvSMB()))
ck.check(len(parts) == 2, "6000-byte echo came in %d response(s): status %#x %d bytes, words %s" %
         (len(parts), first.status, len(first.raw), first.words.hex()))
if len(parts) == 2:
    ck.check(parts[1].word(8) == parts[0].word(6),
             "second DataDisplacement %d, first DataCount %d" % (parts[1].word(8),
                                                                parts[0].word(6)))
    ck.check(parts[0].tdata + parts[1].tdata == big, "reassembled echo differs")
    ck.check(parts[0].mid == parts[1].mid, "responses of one request with different mids")

# One-way: no response (the next request's reply is the next thing that arrives).
lanman = pack("<H", 0) + b"WrLeh\0B13BWz\0" + pack("<HH", 1, 0xFFE0)
srv.send_trans(tid, b"", "\\PIPE\\LANMAN\x00", lanman, b"", noAnswer=1)
r = trans(pack("<HH", 0x21, fid))
ck.check(r.cmd == 0x25 and r.status == 0 and len(r.params) == 2 and
         unpack_from("<H", r.params)[0] & 0x0400,
         "the one-way transaction was answered (or the next one was not): %#x %r" %
         (r.status, r.params))
# One-way with the disconnect bit: the tree is gone for the next request on it.
tid2 = c.connectTree("IPC$")
import impacket.smb  # noqa: E402

pkt = impacket.smb.NewSMBPacket()
pkt["Tid"] = tid2
cmd = impacket.smb.SMBCommand(impacket.smb.SMB.SMB_COM_TRANSACTION)
cmd["Parameters"] = impacket.smb.SMBTransaction_Parameters()
cmd["Data"] = impacket.smb.SMBTransaction_Data()
name = "\\PIPE\\LANMAN\x00"
cmd["Parameters"]["Setup"] = b""
cmd["Parameters"]["TotalParameterCount"] = len(lanman)
cmd["Parameters"]["TotalDataCount"] = 0
cmd["Parameters"]["ParameterCount"] = len(lanman)
cmd["Parameters"]["ParameterOffset"] = 32 + 3 + 28 + len(name)
cmd["Parameters"]["DataCount"] = 0
cmd["Parameters"]["DataOffset"] = 32 + 3 + 28 + len(name) + len(lanman)
cmd["Parameters"]["Flags"] = 3
cmd["Data"]["Name"] = name
cmd["Data"]["Trans_Parameters"] = lanman
cmd["Data"]["Trans_Data"] = b""
pkt.addCommand(cmd)
srv.sendSMB(pkt)
close = impacket.smb.NewSMBPacket()
close["Tid"] = tid2
cmd = impacket.smb.SMBCommand(impacket.smb.SMB.SMB_COM_CLOSE)
cmd["Parameters"] = pack("<HI", fid, 0)
cmd["Data"] = b""
close.addCommand(cmd)
srv.sendSMB(close)
r = reply(srv.recvSMB())
ck.check(r.cmd == 0x04 and r.status == 0x00050002,  # class 2 code 5: no such tree
         "request on the disconnected tree: %#x" % r.status)

c.close()
for p in servers:
    bed.end_pipesrv(p)
ck.done()
