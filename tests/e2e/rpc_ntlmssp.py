# ozkbed-args: --capture
# NTLMSSP binds against rpctestsrv -a: impacket at levels CONNECT and PKT with NTLMv2 and NTLMv1
# reaches the caller's identity through operation 4; a wrong password or an auth3 at another level
# leaves the call unauthenticated but run; crafted binds for the refused types, levels and flags,
# a requested level 3, an empty domain, and the auth3 sent with the first request.
import pwd
import socket
import struct

from impacket import ntlm
from impacket.dcerpc.v5 import rpcrt, transport
from impacket.uuid import uuidtup_to_bin

import bed

ck = bed.Checks()
IF1 = uuidtup_to_bin(("6f7a6b01-7270-4374-8001-000000000001", "1.0"))
NDR = uuidtup_to_bin(("8a885d04-1ceb-11c9-9fe8-08002b104860", "2.0"))
try:
    TUSER_UID = pwd.getpwnam("tuser").pw_uid
except KeyError:
    TUSER_UID = None


def whoami(d):
    d.call(4, b"")
    r = d.recv()
    st, level, service, uid = struct.unpack_from("<IIII", r)
    user = r[16:].split(b"\0")[0].decode()
    return st, level, service, uid, user


def dce(port, level, password=None, domain="TESTDOM"):
    t = transport.DCERPCTransportFactory("ncacn_ip_tcp:127.0.0.1[%d]" % port)
    t.set_credentials("tuser", bed.PASSWORD if password is None else password, domain)
    d = t.get_dce_rpc()
    d.set_auth_type(rpcrt.RPC_C_AUTHN_WINNT)
    d.set_auth_level(level)
    d.connect()
    return d


# ---- crafted PDUs ----

def pdu(ptype, body, auth=b"", call_id=1):
    return struct.pack("<BBBBIHHI", 5, 0, ptype, 3, 0x10, 16 + len(body) + len(auth),
                       max(len(auth) - 8, 0), call_id) + body + auth


def trailer(atype, level, ctx_id=7, pad=0):
    return struct.pack("<BBBBI", atype, level, pad, 0, ctx_id)


def negotiate(flags):
    return b"NTLMSSP\0" + struct.pack("<II", 1, flags) + b"\0" * 16


def bind_body():
    # 28-byte bind with one context: a multiple of 4, so the trailer needs no pad.
    return struct.pack("<HHIB3x", 4280, 4280, 0, 1) + struct.pack("<HBB", 0, 1, 0) + IF1 + NDR


def recv_pdu(s):
    b = b""
    while len(b) < 16 or len(b) < struct.unpack_from("<H", b, 8)[0]:
        c = s.recv(65536)
        if not c:
            return None
        b += c
    return b


def raw_bind(port, atype, level, neg):
    s = socket.create_connection(("127.0.0.1", port))
    s.settimeout(30)
    s.sendall(pdu(11, bind_body(), trailer(atype, level) + neg))
    return s, recv_pdu(s)


def ack_auth(r):
    """The bind_ack's trailer (type, level, context id) and challenge message."""
    alen = struct.unpack_from("<H", r, 10)[0]
    t = r[len(r) - alen - 8:len(r) - alen]
    return struct.unpack("<BBBBI", t), r[len(r) - alen:]


def nak_reason(r):
    return struct.unpack_from("<H", r, 16)[0] if r and r[2] == 13 else None


# Before any registration every authenticated bind is refused with reason 8.
plain, pport = bed.start_rpctestsrv()
s, r = raw_bind(pport, 10, 2, negotiate(0x201))
ck.check(nak_reason(r) == 8, "unregistered server: %r" % r[:20])
s.close()
bed.end_rpctestsrv(plain)

srv, port = bed.start_rpctestsrv("-a")

# impacket: NTLMv2 and NTLMv1 at levels CONNECT and PKT.
for v2 in (True, False):
    ntlm.USE_NTLMv2 = v2
    for level in (rpcrt.RPC_C_AUTHN_LEVEL_CONNECT, rpcrt.RPC_C_AUTHN_LEVEL_PKT):
        what = "NTLMv%d level %d" % (2 if v2 else 1, level)
        d = dce(port, level)
        d.bind(IF1)
        got = whoami(d)
        ck.check(got[:3] == (0, level, 10) and got[4] == "TUSER", "%s: %r" % (what, got))
        ck.check(TUSER_UID is None or got[3] == TUSER_UID, "%s uid %r" % (what, got[3]))
        d.get_rpc_transport().disconnect()
ntlm.USE_NTLMv2 = True

# A wrong password: the call still runs, unauthenticated (1746).
d = dce(port, rpcrt.RPC_C_AUTHN_LEVEL_CONNECT, password=bed.WRONG)
d.bind(IF1)
ck.check(whoami(d)[0] == 1746, "wrong password")
d.call(0, b"still")
ck.check(d.recv() == b"still", "call after a wrong password")
d.get_rpc_transport().disconnect()

# Level CALL: the bind_ack says 4, impacket's auth3 says 3, so the auth3 is ignored.
d = dce(port, rpcrt.RPC_C_AUTHN_LEVEL_CALL)
d.bind(IF1)
ck.check(whoami(d)[0] == 1746, "level CALL authenticated")
d.get_rpc_transport().disconnect()

# Integrity and privacy are not provided: refused like a bad level, as is 7; type 9 gets 8.
for atype, level, reason in [(9, 2, 8), (10, 5, 0), (10, 6, 0), (10, 7, 0), (10, 1, 0)]:
    s, r = raw_bind(port, atype, level, negotiate(0x201))
    ck.check(nak_reason(r) == reason, "type %d level %d: %r" % (atype, level, r[:20]))
    s.close()

# Flags: 0x100 without 0x200 refused; 0x201 comes back in the challenge.
s, r = raw_bind(port, 10, 2, negotiate(0x100))
ck.check(nak_reason(r) == 0, "flags 0x100: %r" % r[:20])
s.close()
s, r = raw_bind(port, 10, 2, negotiate(0x201))
(tt, tl, _, _, tctx), chal = ack_auth(r)
cflags = struct.unpack_from("<I", chal, 20)[0]
ck.check(r[2] == 12 and chal[:8] == b"NTLMSSP\0" and struct.unpack_from("<I", chal, 8)[0] == 2,
         "no challenge in the bind_ack")
ck.check(cflags & 0x201 == 0x201 and not cflags & 0x80, "challenge flags 0x%x" % cflags)
ck.check((tt, tl, tctx) == (10, 2, 7), "bind_ack trailer %r" % ((tt, tl, tctx),))
s.close()

# A requested level 3 comes back as 4.
s, r = raw_bind(port, 10, 3, negotiate(0x201))
ck.check(ack_auth(r)[0][1] == 4, "level 3 answered with %r" % (ack_auth(r)[0],))
s.close()


def exchange(level, domain, first_request=None, v2=False):
    """A crafted exchange: bind, auth3 (with the first request in the same send when given);
    operation 4's report."""
    type1 = ntlm.getNTLMSSPType1("", "", signingRequired=False, use_ntlmv2=v2)
    s = socket.create_connection(("127.0.0.1", port))
    s.settimeout(30)
    s.sendall(pdu(11, bind_body(), trailer(10, level) + type1.getData()))
    r = recv_pdu(s)
    (_, alevel, _, _, _), chal = ack_auth(r)
    type3, _ = ntlm.getNTLMSSPType3(type1, chal, "tuser", bed.PASSWORD, domain, use_ntlmv2=v2)
    auth3 = pdu(16, b"    ", trailer(10, alevel) + type3.getData(), call_id=1)
    req = pdu(0, struct.pack("<IHH", 0, 0, 4), call_id=2)
    if first_request:
        s.sendall(auth3 + req)
    else:
        s.sendall(auth3)
        s.sendall(req)
    r = recv_pdu(s)
    s.close()
    if not r or r[2] != 2:
        return None
    body = r[24:]
    st, lv, sv, uid = struct.unpack_from("<IIII", body)
    return st, lv, sv, uid, body[16:].split(b"\0")[0].decode()


got = exchange(2, "TESTDOM", first_request=True)
ck.check(got and got[0] == 0 and got[4] == "TUSER", "auth3 and request in one send: %r" % (got,))
got = exchange(2, "")
ck.check(got and got[0] == 0 and got[4] == "TUSER", "empty domain: %r" % (got,))
got = exchange(3, "TESTDOM")
ck.check(got and got[0] == 0 and got[1] == 4, "level 3 then auth3 at 4: %r" % (got,))

bed.end_rpctestsrv(srv)

bed.wait_for(lambda: "Bind_ack" in bed.dcerpc_capture(port), 30)
text = bed.dcerpc_capture(port, "-Y", "ntlmssp.messagetype == 0x00000002")
ck.check(text.strip() != "", "no NTLMSSP challenge dissected")
bad = bed.dcerpc_capture(port, "-Y", "_ws.malformed")
ck.check(bad.strip() == "", "malformed frames:\n" + bad)
ck.done()
