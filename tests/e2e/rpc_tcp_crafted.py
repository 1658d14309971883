# ozkbed-args: --capture
# Raw connection-oriented PDUs against the RPC server over TCP: two PDUs in one send, a header
# over three sends, pipelined request fragments, and the hostile rows (request before bind,
# unknown group, version 4.0, short and oversized fragments, unknown context, group joins).
import socket
import struct

from impacket.uuid import uuidtup_to_bin

import bed

ck = bed.Checks()
IF1 = uuidtup_to_bin(("6f7a6b01-7270-4374-8001-000000000001", "1.0"))
NDR = uuidtup_to_bin(("8a885d04-1ceb-11c9-9fe8-08002b104860", "2.0"))


def pdu(ptype, body, flags=3, call_id=1, frag_len=None, version=5):
    n = 16 + len(body) if frag_len is None else frag_len
    return struct.pack("<BBBBIHHI", version, 0, ptype, flags, 0x10, n, 0, call_id) + body


def bind(group=0, cid=0, iface=IF1):
    return pdu(11, struct.pack("<HHIB3x", 4280, 4280, group, 1) +
               struct.pack("<HBB", cid, 1, 0) + iface + NDR)


def request(op, stub, flags=3, call_id=1, ctx=0, hint=None):
    return pdu(0, struct.pack("<IHH", len(stub) if hint is None else hint, ctx, op) + stub,
               flags, call_id)


def recv_pdu(s):
    h = b""
    while len(h) < 16:
        c = s.recv(16 - len(h))
        if not c:
            return None
        h += c
    n = struct.unpack_from("<H", h, 8)[0]
    b = h
    while len(b) < n:
        c = s.recv(n - len(b))
        if not c:
            return None
        b += c
    return b


def conn():
    s = socket.create_connection(("127.0.0.1", port))
    s.settimeout(10)
    return s


def answer(s, data):
    s.sendall(data)
    return recv_pdu(s)


def kind(p):
    """(type, fault status or bind_nak reason) of an answer; None when the connection closed."""
    if p is None:
        return None
    t = p[2]
    if t == 3:
        return (3, struct.unpack_from("<I", p, 24)[0])
    if t == 13:
        return (13, struct.unpack_from("<H", p, 16)[0])
    return (t, None)


srv, port = bed.start_rpctestsrv()

s = conn()
ck.check(kind(answer(s, bind()))[0] == 12, "bind accepted")
# Two PDUs in one send: both answered.
s.sendall(request(0, b"one", call_id=2) + request(0, b"two", call_id=3))
a, b = recv_pdu(s), recv_pdu(s)
ck.check(a and b and a[24:] == b"one" and b[24:] == b"two", "two PDUs in one send: %r %r" % (a, b))
# A header over three sends.
q = request(0, b"split", call_id=4)
for part in (q[:5], q[5:11], q[11:]):
    s.sendall(part)
r = recv_pdu(s)
ck.check(r and r[24:] == b"split", "header over three sends: %r" % r)
# Pipelined fragments of one call, all in one send.
stub = bytes(range(256)) * 40
frags = b""
chunk = 4000
for off in range(0, len(stub), chunk):
    fl = (1 if off == 0 else 0) | (2 if off + chunk >= len(stub) else 0)
    frags += request(0, stub[off:off + chunk], fl, 5, hint=len(stub))
s.sendall(frags)
got = b""
while True:
    r = recv_pdu(s)
    if r is None:
        break
    got += r[24:]
    if r[3] & 2:
        break
ck.check(got == stub, "pipelined fragments echoed (%d of %d bytes)" % (len(got), len(stub)))
r = answer(s, request(0, b"x", ctx=9, call_id=6))
ck.check(kind(r) == (3, 0x1c010003), "unknown context: %r" % (kind(r),))
# Another connection of the same peer joins this connection's group by its id.
s2 = conn()
ack = answer(s2, bind())
gid = struct.unpack_from("<I", ack, 20)[0] if ack else 0
s3 = conn()
ack = answer(s3, bind(group=gid))
ck.check(kind(ack) == (12, None) and struct.unpack_from("<I", ack, 20)[0] == gid,
         "joined another connection's group %d: %r" % (gid, kind(ack)))
r = answer(s3, request(0, b"shared", ctx=0))
ck.check(r and r[24:] == b"shared", "the joined group's context serves the call")
for x in (s, s2, s3):
    x.close()

rows = [
    ("request before any bind", [request(0, b"x")], (13, 4), False),
    ("alter context before any bind", [pdu(14, bind()[16:])], (13, 4), False),
    ("version 4.0", [pdu(11, bind()[16:], version=4)], (13, 4), False),
    ("unknown group 7000", [bind(group=7000)], (13, 0), False),
    ("bind shorter than its fixed part", [pdu(11, b"\0" * 8)], (13, 0), True),
    ("oversized fragment", [pdu(11, b"\0" * 100, frag_len=9000)], (13, 2), True),
    ("fragment length below the header", [pdu(11, b"", frag_len=12)], (13, 0), True),
]
for what, sends, want, ends in rows:
    c = conn()
    r = None
    for p in sends:
        r = answer(c, p)
    ck.check(kind(r) == want, "%s: %r" % (what, kind(r)))
    if ends:
        c.settimeout(5)
        try:
            tail = c.recv(10)
        except socket.timeout:
            tail = b"timeout"
        except ConnectionResetError:
            tail = b""
        ck.check(tail == b"", "%s: the connection is ended (%r)" % (what, tail))
    c.close()

# The server still serves after all of that.
s = conn()
answer(s, bind())
r = answer(s, request(0, b"still"))
ck.check(r and r[24:] == b"still", "served after the hostile rows")
s.close()
bed.end_rpctestsrv(srv)

text = bed.dcerpc_capture_showing(port, ("Bind_ack", "Bind_nak", "Fault"), "-Y", "dcerpc")
ck.check("Bind_ack" in text and "Bind_nak" in text and "Fault" in text,
         "tshark does not show the PDUs:\n" + text[-2000:])
ck.done()
