# ozkbed-args: --capture
# The connection-oriented RPC server with impacket over TCP: binds with two contexts, alter
# context, calls in several fragments either way, a raised status, call limits, and the stop
# operation ending the server; tshark decodes every PDU without a malformed frame.
import socket
import struct
import time

from impacket.dcerpc.v5 import rpcrt, transport
from impacket.uuid import uuidtup_to_bin

import bed

ck = bed.Checks()
IF1 = uuidtup_to_bin(("6f7a6b01-7270-4374-8001-000000000001", "1.0"))
IF2 = uuidtup_to_bin(("6f7a6b02-7270-4374-8001-000000000002", "3.1"))
UNKNOWN = uuidtup_to_bin(("6f7a6bff-7270-4374-8001-0000000000ff", "1.0"))


def dce(port):
    t = transport.DCERPCTransportFactory("ncacn_ip_tcp:127.0.0.1[%d]" % port)
    d = t.get_dce_rpc()
    d.connect()
    return d


def call(d, op, data=b""):
    d.call(op, data)
    return d.recv()


srv, port = bed.start_rpctestsrv("-m", "2")

# Two-element bind: the first accepted, the unknown one rejected (provider rejection,
# abstract syntax not supported); group ids count up whatever the clients send.
d = dce(port)
d.bind(IF1)
ck.check(call(d, 0, b"hello") == b"hello", "echo")
reply = call(d, 1, struct.pack("<I", 10000))
ck.check(reply == bytes(i & 0xFF for i in range(10000)), "10000-byte reply in fragments")
exact = 2 * (4280 - 24)
ck.check(len(call(d, 1, struct.pack("<I", exact))) == exact, "reply of two whole fragments")
try:
    call(d, 2, struct.pack("<I", 5))
    ck.check(False, "raise 5 gave no fault")
except rpcrt.DCERPCException as e:
    ck.check("rpc_s_access_denied" in str(e), "raise 5: %s" % e)
d.set_max_fragment_size(4096)
ck.check(call(d, 0, b"x" * 10000) == b"x" * 10000, "10000-byte request in 4096-byte fragments")
d2 = d.alter_ctx(IF2)
ck.check(call(d2, 0, b"two") == b"two", "call on the altered context")
try:
    call(d, 7)
    ck.check(False, "opnum 7 gave no fault")
except rpcrt.DCERPCException as e:
    ck.check("nca_s_op_rng_error" in str(e), "opnum 7: %s" % e)

# Two contexts proposed at once: results (0,0) and (2,1).
raw = socket.create_connection(("127.0.0.1", port))


def ctx(cid, iface):
    return struct.pack("<HBB", cid, 1, 0) + iface + uuidtup_to_bin(
        ("8a885d04-1ceb-11c9-9fe8-08002b104860", "2.0"))


def pdu(ptype, body, flags=3, call_id=1):
    return struct.pack("<BBBBIHHI", 5, 0, ptype, flags, 0x10, 16 + len(body), 0, call_id) + body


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


body = struct.pack("<HHIB3x", 4280, 4280, 0, 2) + ctx(0, IF1) + ctx(1, UNKNOWN)
raw.sendall(pdu(11, body))
ack = recv_pdu(raw)
ck.check(ack is not None and ack[2] == 12, "two-element bind answered with a bind_ack")
if ack:
    gid = struct.unpack_from("<I", ack, 20)[0]
    nres = ack[28]
    res = [struct.unpack_from("<HH", ack, 32 + 24 * i) for i in range(nres)]
    ck.check(res == [(0, 0), (2, 1)], "results %r" % res)
    ck.check(struct.unpack_from("<I", ack, 12)[0] == 1 and ack[3] & 3 == 3,
             "bind_ack: the bind's call id 1, first and last fragment")
    ck.check(gid > 0, "group id %d" % gid)
raw.close()

# Maximum calls 2: with two connections open, a third is accepted only after one closes.
d.get_rpc_transport().disconnect()
a = dce(port)
a.bind(IF1)
b = dce(port)
b.bind(IF1)
c = socket.socket()
c.settimeout(1.0)
c.connect(("127.0.0.1", port))
c.sendall(pdu(11, struct.pack("<HHIB3x", 4280, 4280, 0, 1) + ctx(0, IF1)))
try:
    early = c.recv(100)
except socket.timeout:
    early = None
ck.check(not early, "third connection served while two are open: %r" % early)
a.get_rpc_transport().disconnect()
c.settimeout(10)
late = recv_pdu(c)
ck.check(late is not None and late[2] == 12, "third connection served once one closed")
c.close()

# The stop operation ends the server's listen loop with its status.
ck.check(struct.unpack("<I", call(b, 6))[0] == 0, "stop operation returned 0")
b.get_rpc_transport().disconnect()
try:
    out, _ = srv.communicate(timeout=10)
except Exception:
    out = b""
ck.check(b"stopped 0" in (out or b""), "listen loop ended with 0: %r" % out)
bed.end_rpctestsrv(srv)

bed.dcerpc_capture_showing(port, ("Alter_context_resp",))
text = bed.dcerpc_capture_showing(port, ("Bind_ack", "Response", "Fault"), "-Y", "dcerpc")
ck.check("Bind_ack" in text and "Response" in text and "Fault" in text,
         "tshark does not show the PDUs:\n" + text[-2000:])
bad = bed.dcerpc_capture(port, "-Y", "_ws.malformed")
ck.check(bad.strip() == "", "malformed frames:\n" + bad)
ck.done()
