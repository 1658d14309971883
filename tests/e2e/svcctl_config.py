# ozkbed-args: --capture
# Service configuration and object security over \PIPE\svcctl with impacket's scmr as the
# Administrator: REPLICATOR from demand to automatic start appends "replicator" to srvservices
# (the configuration and lanman.ini show it) and back removes it; the object security query
# (information 0x10: 87; one byte short: 122 with the bytes needed and a cleared buffer), a set of
# the owner from a descriptor without one (87), and a DACL change that the next open obeys.
import re
import struct

from impacket.dcerpc.v5 import scmr
from impacket.dcerpc.v5.dtypes import DWORD
from impacket.dcerpc.v5.ndr import NDRCALL
from impacket.dcerpc.v5.rpcrt import DCERPCException

import bed

ck = bed.Checks()


def code(e):
    return getattr(e, "error_code", None)


def srvservices():
    with open(bed.LANMAN_INI) as f:
        m = re.search(r"(?im)^\s*srvservices\s*=\s*(.*)$", f.read())
    return [e.strip().lower() for e in re.split(r"[,\s]+", m.group(1)) if e.strip()] if m else None


def start_type(d, svc):
    return scmr.hRQueryServiceConfigW(d, svc)["lpServiceConfig"]["dwStartType"]


def query_sd(d, svc, info, size):
    req = scmr.RQueryServiceObjectSecurity()
    req["hService"] = svc
    req["dwSecurityInformation"] = info
    req["cbBufSize"] = size
    try:
        r = d.request(req)
        return 0, r["pcbBytesNeeded"], b"".join(r["lpSecurityDescriptor"])
    except DCERPCException as e:
        p = e.get_packet()
        return code(e), p["pcbBytesNeeded"], b"".join(p["lpSecurityDescriptor"])


class SetServiceObjectSecurity(NDRCALL):
    """RSetServiceObjectSecurity with its descriptor as the conformant array that the interface
    sends (impacket's own request puts a pointer in front of it)."""
    opnum = 5
    structure = (
        ("hService", scmr.SC_RPC_HANDLE),
        ("dwSecurityInformation", scmr.SECURITY_INFORMATION),
        ("lpSecurityDescriptor", scmr.BYTE_ARRAY),
        ("cbBufSize", DWORD),
    )


class SetServiceObjectSecurityResponse(NDRCALL):
    structure = (("ErrorCode", DWORD),)


def set_sd(d, svc, info, sd):
    req = SetServiceObjectSecurity()
    req["hService"] = svc
    req["dwSecurityInformation"] = info
    req["lpSecurityDescriptor"] = list(sd)
    req["cbBufSize"] = len(sd)
    return d.request(req, checkError=False)["ErrorCode"]


def open_service(d, db, name, access):
    try:
        return 0, scmr.hROpenServiceW(d, db, name + "\x00", access)["lpServiceHandle"]
    except DCERPCException as e:
        return code(e), None


d = bed.rpc("svcctl", scmr.MSRPC_UUID_SCMR, admin=True, name="IMPSVC03")
db = scmr.hROpenSCManagerW(d)["lpScHandle"]

# Start type: demand to automatic and back, in the running server and in lanman.ini.
rep = scmr.hROpenServiceW(d, db, "REPLICATOR\x00")["lpServiceHandle"]
ck.check(start_type(d, rep) == 3, "REPLICATOR starts on demand: %r" % start_type(d, rep))
scmr.hRChangeServiceConfigW(d, rep, dwStartType=2)
ck.check(start_type(d, rep) == 2, "automatic now: %r" % start_type(d, rep))
ck.check(srvservices() is not None and "replicator" in srvservices(),
         "srvservices with replicator: %r" % srvservices())
scmr.hRChangeServiceConfigW(d, rep, dwStartType=3)
ck.check(start_type(d, rep) == 3, "on demand again: %r" % start_type(d, rep))
ck.check("replicator" not in (srvservices() or []),
         "srvservices without replicator: %r" % srvservices())
scmr.hRCloseServiceHandle(d, rep)

# Object security of NVALERT.
nv = scmr.hROpenServiceW(d, db, "NVALERT\x00")["lpServiceHandle"]
rc, _, _ = query_sd(d, nv, 0x10, 100)
ck.check(rc == 87, "information 0x10: %r" % rc)
rc, needed, _ = query_sd(d, nv, 0x4, 0)
ck.check(rc == 122 and needed > 20, "size 0: %r, needed %r" % (rc, needed))
rc, needed2, buf = query_sd(d, nv, 0x4, needed - 1)
ck.check(rc == 122 and needed2 == needed and buf == b"\0" * (needed - 1),
         "one byte short: %r, needed %r, cleared %r" % (rc, needed2, buf == b"\0" * (needed - 1)))
rc, _, original = query_sd(d, nv, 0x4, needed)
ck.check(rc == 0 and len(original) == needed and original[0] == 1,
         "the DACL: %r, %d bytes" % (rc, len(original)))
owner_at = struct.unpack_from("<I", original, 4)[0] if len(original) >= 20 else None
ck.check(owner_at == 0, "a DACL-only descriptor has no owner: %r" % owner_at)
rc = set_sd(d, nv, 0x1, original)
ck.check(rc == 87, "owner from a descriptor without one: %r" % rc)

# Administrators may query status, read and write the DACL, no more: the next open for the
# configuration is refused; the handle held keeps what it was granted and puts the DACL back.
admins = bytes.fromhex("0102000000000005") + struct.pack("<II", 32, 544)
ace = struct.pack("<BBHI", 0, 0, 8 + len(admins), 0x60004) + admins
dacl = struct.pack("<BBHHH", 2, 0, 8 + len(ace), 1, 0) + ace
sd = struct.pack("<BBHIIII", 1, 0, 0x8004, 0, 0, 0, 20) + dacl
ck.check(set_sd(d, nv, 0x4, sd) == 0, "DACL set")
rc, h = open_service(d, db, "NVALERT", 0x1)
ck.check(rc == 5, "open for the configuration after the change: %r" % rc)
rc, h = open_service(d, db, "NVALERT", 0x4)
ck.check(rc == 0, "open for the status after the change: %r" % rc)
if h is not None:
    scmr.hRCloseServiceHandle(d, h)
ck.check(set_sd(d, nv, 0x4, original) == 0, "DACL put back")
rc, h = open_service(d, db, "NVALERT", 0x1)
ck.check(rc == 0, "open for the configuration again: %r" % rc)
if h is not None:
    scmr.hRCloseServiceHandle(d, h)
scmr.hRCloseServiceHandle(d, nv)
scmr.hRCloseServiceHandle(d, db)
d.disconnect()

bed.wait_for(lambda: "SetServiceObjectSecurity response" in bed.tshark("-Y", "svcctl"), 30)
bad = bed.tshark("-Y", "svcctl && _ws.malformed")
ck.check(not bad.strip(), "malformed svcctl frames:\n" + bad)
ck.done()
