# ozkbed-args: --capture
# In-process RPC pipes with the echo add-on: impacket binds to \PIPE\ozkecho over an NT1 session
# to TESTSRV and calls Echo with 100 and 100,000 bytes (the reply's fragments of the 4280 bytes
# impacket offers, read whole and in pieces with the more-data status) and Who (the manager sees the SMB user); many calls on
# one pipe and eight pipes at once. A broker pipe server of the same name never sees a client,
# while \PIPE\ozktest still goes to the broker. tshark decodes every PDU, and nothing the server
# sent is malformed.
import os
import struct
import subprocess

import bed
from impacket import nt_errors
from impacket import smb as ismb
from impacket.dcerpc.v5 import transport
from impacket.uuid import uuidtup_to_bin

ck = bed.Checks()
ECHO_IF = uuidtup_to_bin(("6f7a6b45-6368-6f01-8001-000000000045", "1.0"))

# A broker server of \PIPE\ozkecho: the in-process endpoint must win, so it never sees a client.
shadow = bed.Nmpsrv("\\PIPE\\ozkecho", "-p", "0x85FF", "-n", "2")
ck.check(shadow.wait("listening") == "listening", "shadow nmpsrv: %s" % shadow.seen)
brokered = bed.Nmpsrv("\\PIPE\\ozktest", "-p", "0x85FF", "-n", "2", "-m", "echo")
ck.check(brokered.wait("listening") == "listening", "ozktest nmpsrv: %s" % brokered.seen)


def connect(name="RPCPIPE1"):
    c = bed.impacket_conn(name, timeout=30)
    c.login("tuser", bed.PASSWORD, "TESTDOM")
    return c


def bound(c):
    t = transport.SMBTransport("127.0.0.1", 139, r"\ozkecho", smb_connection=c)
    d = t.get_dce_rpc()
    d.connect()
    d.bind(ECHO_IF)
    return t, d


def echo_stub(data):
    pad = b"\0" * (-len(data) % 4)
    return struct.pack("<LL", len(data), len(data)) + data + pad


def echo_reply(stub, n):
    """The data of an Echo reply stub, or None when it is not one for n bytes."""
    if len(stub) < 8 or struct.unpack_from("<L", stub)[0] != n:
        return None
    end = 4 + n + (-n % 4)
    if len(stub) != end + 4 or struct.unpack_from("<L", stub, end)[0] != 0:
        return None
    return stub[4:4 + n]


def echo(d, data):
    d.call(0, echo_stub(data))
    return echo_reply(d.recv(), len(data))


c = connect()
t, d = bound(c)
small = os.urandom(100)
ck.check(echo(d, small) == small, "echo of 100 bytes")
big = os.urandom(100000)
ck.check(echo(d, big) == big, "echo of 100,000 bytes")
for i in range(20):
    m = ("call %d" % i).encode() * (i + 1)
    if not ck.check(echo(d, m) == m, "call %d on one pipe" % i):
        break

# Who: the SMB user as the manager sees it through the request the worker adopted, and as the
# transport reported it to the run time.
d.call(1, struct.pack("<L", 64))
r = d.recv()
n = struct.unpack_from("<L", r, 4 + 64)[0] if len(r) >= 76 else 0
who = r[4:4 + n].decode(errors="replace")
ck.check(who.lower() == "tuser|user:tuser", "who: %r" % who)

# The bed's rpc() helper binds the same way, here logged on as the Administrator.
da = bed.rpc("ozkecho", ECHO_IF, admin=True, name="RPCPIPE2")
ck.check(echo(da, small) == small, "echo through bed.rpc")
da.call(1, struct.pack("<L", 64))
r = da.recv()
n = struct.unpack_from("<L", r, 4 + 64)[0] if len(r) >= 76 else 0
who = r[4:4 + n].decode(errors="replace")
ck.check(who.lower() == "administrator|user:administrator", "who through bed.rpc: %r" % who)
da.disconnect()

# A reply larger than the client's buffer: a transaction with room for 500 bytes carrying an
# Echo call of 1500 bytes gets 500 with the more-data status; reads take the rest of it.
srv = c.getSMBServer()
tid = c.connectTree("IPC$")
fid = c.openFile(tid, r"\ozkecho")


def transact(data, room):
    p = ismb.NewSMBPacket()
    p["Tid"] = tid
    cmd = ismb.SMBCommand(ismb.SMB.SMB_COM_TRANSACTION)
    cmd["Parameters"] = ismb.SMBTransaction_Parameters()
    cmd["Data"] = ismb.SMBTransaction_Data()
    setup, name = struct.pack("<HH", 0x26, fid), "\\PIPE\\\x00"
    q = cmd["Parameters"]
    q["Setup"] = setup
    q["TotalParameterCount"] = q["ParameterCount"] = 0
    q["TotalDataCount"] = q["DataCount"] = len(data)
    q["MaxDataCount"] = room
    q["ParameterOffset"] = q["DataOffset"] = 32 + 3 + 28 + len(setup) + len(name)
    cmd["Data"]["Name"] = name
    cmd["Data"]["Trans_Parameters"] = b""
    cmd["Data"]["Trans_Data"] = data
    p.addCommand(cmd)
    srv.sendSMB(p)
    r = bed.Reply(b"\0\0\0\0" + srv.recvSMB().getData())
    body = r.raw[4:]
    return r.status, (body[r.word(7):r.word(7) + r.word(6)] if r.wc >= 10 else b"")


pdu = lambda t, flags, body, call: (struct.pack("<BBBBL", 5, 0, t, flags, 0x10) +
                                    struct.pack("<HHL", 16 + len(body), 0, call) + body)
bindbody = (struct.pack("<HHLBxxx", 2048, 2048, 0, 1) + struct.pack("<HBx", 0, 1) + ECHO_IF +
            uuidtup_to_bin(("8a885d04-1ceb-11c9-9fe8-08002b104860", "2.0")))
st, ack = transact(pdu(11, 3, bindbody, 1), 1024)
ck.check(st == 0 and len(ack) > 2 and ack[2] == 12, "bind by transaction: %x %r" % (st, ack[:4]))
payload = os.urandom(1500)
stub = echo_stub(payload)
st, first = transact(pdu(0, 3, struct.pack("<LHH", len(stub), 0, 0) + stub, 2), 500)
ck.check(st == nt_errors.STATUS_BUFFER_OVERFLOW and len(first) == 500,
         "first piece: status %x, %d bytes" % (st, len(first)))



def read_piece(room):
    p = ismb.NewSMBPacket()
    p["Tid"] = tid
    cmd = ismb.SMBCommand(ismb.SMB.SMB_COM_READ_ANDX)
    cmd["Parameters"] = ismb.SMBReadAndX_Parameters()
    cmd["Parameters"]["Fid"] = fid
    cmd["Parameters"]["Offset"] = 0
    cmd["Parameters"]["MaxCount"] = room
    p.addCommand(cmd)
    srv.sendSMB(p)
    r = bed.Reply(b"\0\0\0\0" + srv.recvSMB().getData())
    body = r.raw[4:]
    return r.status, (body[r.word(6):r.word(6) + r.word(5)] if r.wc >= 12 else b"")


# The rest in reads of 500: each but the last says more data follows.
whole, statuses = first, []
for _ in range(10):
    if len(whole) >= 10 and len(whole) >= struct.unpack_from("<H", whole, 8)[0]:
        break
    st, piece = read_piece(500)
    statuses.append(st)
    whole += piece
    if not piece:
        break
ck.check(len(whole) >= 24 and whole[2] == 2 and echo_reply(whole[24:], 1500) == payload,
         "the pieces make the reply (%d bytes)" % len(whole))
ck.check(statuses and statuses[-1] == 0 and all(s != 0 for s in statuses[:-1]),
         "read statuses: %s" % ["%x" % s for s in statuses])
c.closeFile(tid, fid)

# Eight pipes at once on eight sessions, their calls interleaved.
conns = [connect("RPCPIPE%d" % (i + 2)) for i in range(8)]
pipes = [bound(x) for x in conns]
msgs = [os.urandom(300 + 700 * i) for i in range(8)]
for (_, dd), m in zip(pipes, msgs):
    dd.call(0, echo_stub(m))
got = [echo_reply(dd.recv(), len(m)) for (_, dd), m in zip(pipes, msgs)]
ck.check(got == msgs, "eight pipes at once")
for x in conns:
    x.close()

# \PIPE\ozktest still goes to the broker; the shadow server of ozkecho saw no client.
tid = c.connectTree("IPC$")
fid = c.openFile(tid, r"\ozktest")
ck.check(brokered.wait("connected") is not None, "ozktest reached no broker server: %s" %
         brokered.seen)
c.closeFile(tid, fid)
ck.check(shadow.wait("connected", timeout=1) is None, "the broker served ozkecho: %s" % shadow.seen)
c.close()
shadow.end()
brokered.end()

cap = bed.path("artifacts", "capture.pcapng")


def tshark(*args):
    if not os.path.exists(cap):
        return ""
    return subprocess.run(["tshark", "-r", cap, "-o", "tcp.analyze_sequence_numbers:FALSE"] +
                          list(args), capture_output=True, text=True).stdout


def pdu_types():
    return tshark("-Y", "dcerpc && tcp.srcport == 139", "-T", "fields", "-e",
                  "dcerpc.pkt_type").split()


bed.wait_for(lambda: {"12", "2"} <= set(x for l in pdu_types() for x in l.split(",")), 30)
types = [x for l in pdu_types() for x in l.split(",")]
ck.check("12" in types and "2" in types, "PDUs decoded from the server: %s" % sorted(set(types)))
acks = tshark("-Y", "dcerpc.pkt_type == 12", "-T", "fields", "-e", "dcerpc.cn_max_xmit").split()
# Each bind_ack takes the client's offer: 4280 from impacket, 2048 from the crafted bind.
ck.check(acks.count("2048") == 1 and set(acks) == {"2048", "4280"},
         "bind_ack fragment sizes: %s" % acks)
lens = [int(x) for l in tshark("-Y", "dcerpc.pkt_type == 2", "-T", "fields", "-e",
                               "dcerpc.cn_frag_len").split() for x in l.split(",")]
ck.check(lens and max(lens) == 4280, "response fragment lengths up to %s" % (lens and max(lens)))
bad = tshark("-Y", "_ws.malformed && tcp.srcport == 139")
ck.check(bad.strip() == "", "malformed frames:\n" + bad)
ck.done()
