# Reads of a message-mode pipe cut short by the client's count, through the whole server: READ_ANDX
# and READ of part of a message answer its first bytes with STATUS_BUFFER_OVERFLOW (0x80000005) to a
# client of NT status codes and with ERRDOS 234 to one of DOS errors (READ_ANDX's Remaining telling
# the rest), and the next reads return the rest of the message; impacket's readFile of part of a
# message sees the same warning. The pipe is a local echo server of "\PIPE\ozktest".
import os
import struct

import bed
from impacket.smb import SMB, NewSMBPacket, SMBCommand, SMBRead_Parameters, SMBReadAndX_Parameters

ck = bed.Checks()
PIPESRV = bed.pipesrv_program()


# One server program per client: each serves one instance at a time.
servers = [bed.start_pipesrv(PIPESRV), bed.start_pipesrv(PIPESRV)]


def W(*ws):
    return struct.pack("<%dH" % len(ws), *ws)


# The client of NT status codes: impacket's SMB1 layer.
c = bed.impacket_conn("RWPIPE01")
c.login("tuser", bed.PASSWORD, "TESTDOM")
srv = c.getSMBServer()
tid = c.connectTree("IPC$")
fid = srv.open_andx(tid, "\\PIPE\\ozktest", 1, 0x42)[0]


def nt_read(cmd, count):
    """One READ_ANDX (0x2E) or READ (0x0A) of count bytes: (reply, data)."""
    smb = NewSMBPacket()
    smb['Tid'] = tid
    if cmd == 0x2E:
        r = SMBCommand(SMB.SMB_COM_READ_ANDX)
        r['Parameters'] = SMBReadAndX_Parameters()
        r['Parameters']['MaxCount'] = count
    else:
        r = SMBCommand(SMB.SMB_COM_READ)
        r['Parameters'] = SMBRead_Parameters()
        r['Parameters']['Count'] = count
    r['Parameters']['Fid'] = fid
    r['Parameters']['Offset'] = 0
    smb.addCommand(r)
    srv.sendSMB(smb)
    return bed.Reply(b"\0\0\0\0" + srv.recvSMB().getData())


def nt_write(msg):
    srv.write_andx(tid, fid, msg)


# The client of DOS errors: a crafted one that asks for no NT status codes at logon.
raw, setup = bed.logged_on("RWPIPE02")
uid = setup.uid
t = bed.exchange(raw, bed.smb(0x75, W(0xFF, 0, 0, 1), b"\0\\\\TESTSRV\\IPC$\0?????\0", uid=uid))
dtid = t.tid if t and t.status == 0 else 0
o = bed.exchange(raw, bed.smb(0x2D, W(0xFF, 0, 0, 0x42, 0x16, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0),
                              b"\\PIPE\\ozktest\0", tid=dtid, uid=uid))
dfid = o.word(2) if o and o.status == 0 else 0
if not ck.check(dtid and dfid,
                "crafted client: tree %r, open %r" % (t and t.status, o and o.status)):
    ck.done()


def dos_read(cmd, count):
    if cmd == 0x2E:
        # MinCount as MaxCount: a MinCount of 0 asks not to wait for the echo server's reply.
        words = W(0xFF, 0, dfid, 0, 0, count, count, 0, 0, 0, 0, 0)
    else:
        words = W(dfid, count, 0, 0, 0)
    return bed.exchange(raw, bed.smb(cmd, words, tid=dtid, uid=uid, mid=7))


def dos_write(msg):
    r = bed.exchange(raw, bed.smb(0x0B, W(dfid, len(msg), 0, 0, 0),
                                  b"\x01" + struct.pack("<H", len(msg)) + msg, tid=dtid, uid=uid))
    ck.check(r is not None and r.status == 0 and r.word(0) == len(msg), "DOS client's write")


def data_of(cmd, rep):
    body = rep.raw[4:]
    if cmd == 0x2E and rep.wc == 12:
        return body[rep.word(6):rep.word(6) + rep.word(5)]
    if cmd == 0x0A and rep.wc == 5:
        return rep.data[3:3 + rep.word(0)]
    return b""


def more_data(rep, nt):
    return rep.status == 0x80000005 if nt else (rep.eclass, rep.ecode) == (1, 234)


for cmd in (0x2E, 0x0A):
    for nt in (True, False):
        what = "%s, %s" % ("READ_ANDX" if cmd == 0x2E else "READ", "NT" if nt else "DOS")
        msg = os.urandom(100)
        (nt_write if nt else dos_write)(msg)
        got = b""
        for rnd in range(3):
            rep = (nt_read if nt else dos_read)(cmd, 40)
            if not ck.check(rep is not None, "%s round %d: no reply" % (what, rnd)):
                break
            data = data_of(cmd, rep)
            left = len(msg) - len(got) - len(data)
            ck.check(len(data) == min(40, len(msg) - len(got)),
                     "%s round %d: %d bytes (%#x)" % (what, rnd, len(data), rep.status))
            if left > 0:
                ck.check(more_data(rep, nt), "%s round %d: %#x / %d %d, not more data" %
                         (what, rnd, rep.status, rep.eclass, rep.ecode))
                if cmd == 0x2E:
                    ck.check(rep.word(2) == left,
                             "%s round %d: Remaining %d, %d left" % (what, rnd, rep.word(2), left))
            else:
                ck.check(rep.status == 0, "%s last round: %#x" % (what, rep.status))
            got += data
            if left <= 0:
                break
        ck.check(got == msg, "%s: the message did not come back whole and in order" % what)

# impacket's readFile over SMB1 with NT status codes: a read shorter than the message raises the
# buffer-overflow warning, as a Windows server answers, and the next read gives the rest.
from impacket.smbconnection import SessionError  # noqa: E402

msg = os.urandom(100)
nt_write(msg)
try:
    c.readFile(tid, fid, bytesToRead=40)
    ck.check(False, "readFile of 40 of 100 bytes: no more-data warning")
except SessionError as e:
    ck.check(e.getErrorCode() == 0x80000005, "readFile of 40 of 100 bytes: %#x" % e.getErrorCode())
try:
    ck.check(c.readFile(tid, fid, bytesToRead=100) == msg[40:], "readFile: the rest of the message")
except Exception as e:
    ck.check(False, "readFile of the rest: %s" % e)

try:
    ck.check(c.transactNamedPipe(tid, fid, b"still") == b"still", "the pipe after the reads")
except Exception as e:
    ck.check(False, "transact after the reads: %s" % e)
raw.close()
c.logoff()
for p in servers:
    bed.end_pipesrv(p)
ck.done()
