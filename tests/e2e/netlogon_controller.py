# ozkbed-args: --capture
# The netlogon interface on \pipe\netlogon of the bed's domain controller, with impacket: the
# down-level logon, logoff and NetrGetDCName answer 5, the down-level replication 0xC0000022, the
# later operations (NetrDatabaseSync2, NetrDatabaseRedo, NetrLogonControl2Ex) 0xC00000BB; a logon
# of level 4 is refused with 0xC0000017; opnums 20 and 26 are not served (1745); the trusted-domain
# list is one NUL with no trust and "A", "BB" after they are made through lsarpc; logon control
# query level 1 answers, function 9 carries no string; NetrGetAnyDCName names this server. Then
# rpcclient's netlogon commands. tshark decodes every call without a malformed frame.
import os
import struct

from impacket.dcerpc.v5 import lsad, ndr, nrpc, rpcrt
from impacket.dcerpc.v5.dtypes import MAXIMUM_ALLOWED, NULL

import bed

ck = bed.Checks()


def status_of(dce, req):
    """The operation's status (the reply's last word), or the fault's code or text."""
    try:
        dce.call(req.opnum, req)
        return struct.unpack("<I", dce.recv()[-4:])[0]
    except rpcrt.DCERPCException as e:
        return e.get_error_code() if e.get_error_code() is not None else str(e)


def refused(got):
    return got in (0x6D1, 0x1C010002) or "op_rng" in str(got)


class Raw(ndr.NDRCALL):
    """A request of hand-made bytes."""
    structure = (("Data", ":"),)

    def __init__(self, opnum, data):
        ndr.NDRCALL.__init__(self)
        self.opnum = opnum
        self["Data"] = data


d = bed.rpc("netlogon", nrpc.MSRPC_UUID_NRPC)

req = nrpc.NetrLogonUasLogon()
req["ServerName"] = NULL
req["UserName"] = "tuser\x00"
req["Workstation"] = "WKS1\x00"
ck.check(status_of(d, req) == 5, "NetrLogonUasLogon: 5")
req = nrpc.NetrGetDCName()
req["ServerName"] = "\\\\TESTSRV\x00"
req["DomainName"] = "TESTDOM\x00"
ck.check(status_of(d, req) == 5, "NetrGetDCName: 5")

# NetrLogonUasLogoff (1): no server, account, workstation.
def wstr(text):
    units = (text + "\0").encode("utf-16-le")
    n = len(units) // 2
    body = struct.pack("<III", n, 0, n) + units
    return body + b"\0" * (-len(body) % 4)


ck.check(status_of(d, Raw(1, struct.pack("<I", 0) + wstr("tuser") + wstr("WKS1"))) == 5,
         "NetrLogonUasLogoff: 5")
# NetrAccountDeltas (9) and NetrAccountSync (10): no server, a computer, zero authenticators.
auth = b"\0" * 12
uas = b"\0" * 24
ck.check(status_of(d, Raw(9, struct.pack("<I", 0) + wstr("WKS1") + auth + auth + uas +
                          struct.pack("<III", 1, 0, 64))) == 0xC0000022, "NetrAccountDeltas")
ck.check(status_of(d, Raw(10, struct.pack("<I", 0) + wstr("WKS1") + auth + auth +
                          struct.pack("<III", 0, 0, 64))) == 0xC0000022, "NetrAccountSync")

# The later operations: not supported on any server.
# NetrDatabaseSync2 (16): primary and computer names, two authenticators, database 0, restart
# state 0, context 0, preferred length; NetrDatabaseRedo (17): a change-log entry of 8 bytes.
names = wstr("\\\\TESTSRV") + wstr("BDC1")
got = status_of(d, Raw(16, names + auth + auth + struct.pack("<IHHII", 0, 0, 0, 0, 0xFFFF)))
ck.check(got == 0xC00000BB, "NetrDatabaseSync2: %r" % (got,))
got = status_of(d, Raw(17, names + auth + auth + struct.pack("<I", 8) + b"\0" * 8 +
                       struct.pack("<I", 8)))
ck.check(got == 0xC00000BB, "NetrDatabaseRedo: %r" % (got,))
# NetrLogonControl2Ex (18): no server, function 1, level 1, no data (function 1 carries none).
ck.check(status_of(d, Raw(18, struct.pack("<IIII", 0, 1, 1, 1))) == 0xC00000BB,
         "NetrLogonControl2Ex")

# A logon of level 4: no server, no computer, no authenticators, level 4, its (empty) arm,
# validation level 2.
ck.check(status_of(d, Raw(2, struct.pack("<IIIIHHH", 0, 0, 0, 0, 4, 4, 2))) == 0xC0000017,
         "NetrLogonSamLogon level 4")

# Opnums 20 and 26 are not served.
req = nrpc.DsrGetDcName()
req["ComputerName"] = NULL
req["DomainName"] = "TESTDOM\x00"
req["DomainGuid"] = NULL
req["SiteGuid"] = NULL
req["Flags"] = 0
ck.check(refused(status_of(d, req)), "opnum 20 refused")
try:
    nrpc.hNetrServerAuthenticate3(d, NULL, "WKS1$\x00", nrpc.NETLOGON_SECURE_CHANNEL_TYPE.WorkstationSecureChannel,
                                  "WKS1\x00", b"12345678", 0x4004)
    ck.check(False, "opnum 26 served")
except rpcrt.DCERPCException as e:
    ck.check(refused(e.get_error_code() if e.get_error_code() is not None else str(e)),
             "opnum 26 refused: %s" % e)


def trusted_names():
    req = nrpc.NetrEnumerateTrustedDomains()
    req["ServerName"] = NULL
    d.call(req.opnum, req)
    ans = d.recv()
    count, ref = struct.unpack("<II", ans[:8])
    names = ans[12:12 + count] if ref else b""
    return count, names, struct.unpack("<I", ans[-4:])[0]


ck.check(trusted_names() == (2, b"\0\0", 0), "no trust: one NUL")
# Two trusts made through lsarpc: LsarCreateTrustedDomain (12) of names A and BB.
l = bed.rpc("lsarpc", lsad.MSRPC_UUID_LSAD, admin=True)
policy = lsad.hLsarOpenPolicy2(l, MAXIMUM_ALLOWED)["PolicyHandle"]


class LsarCreateTrustedDomain(ndr.NDRCALL):
    opnum = 12
    structure = (("PolicyHandle", lsad.LSAPR_HANDLE),
                 ("TrustedDomainInformation", lsad.LSAPR_TRUST_INFORMATION),
                 ("DesiredAccess", ndr.NDRULONG))


class LsarCreateTrustedDomainResponse(ndr.NDRCALL):
    structure = (("TrustedDomainHandle", lsad.LSAPR_HANDLE), ("ErrorCode", ndr.NDRULONG))


for i, name in enumerate(("A", "BB")):
    req = LsarCreateTrustedDomain()
    req["PolicyHandle"] = policy
    req["TrustedDomainInformation"]["Name"] = name
    req["TrustedDomainInformation"]["Sid"].fromCanonical("S-1-5-21-1-2-%d" % (3 + i))
    req["DesiredAccess"] = MAXIMUM_ALLOWED
    try:
        h = l.request(req)["TrustedDomainHandle"]
        lsad.hLsarClose(l, h)
    except rpcrt.DCERPCException as e:
        ck.check(False, "create trust %s: %s" % (name, e))
l.disconnect()
count, names, st = trusted_names()
ck.check((count, names, st) == (12, "A\0BB\0\0".encode("utf-16-le"), 0),
         "trusts A and BB: %r" % ((count, names, st),))

# Logon control: query level 1 answers; function 9 carries no string.
# No server, function 1 (query), level 1, the data union's discriminant with no arm.
ck.check(status_of(d, Raw(14, struct.pack("<IIII", 0, 1, 1, 1))) == 0,
         "NetrLogonControl2 query level 1")
got = status_of(d, Raw(14, struct.pack("<IIII", 0, 9, 1, 9)))
ck.check(isinstance(got, int) and got < 0x10000, "NetrLogonControl2 function 9: %r" % (got,))
r = nrpc.hNetrGetAnyDCName(d, NULL, "TESTDOM\x00")
ck.check(r["Buffer"].rstrip("\x00").upper() == "\\\\TESTSRV", "any DC: %r" % r["Buffer"])
d.disconnect()

# rpcclient's netlogon commands.
for cmd, want in (("logonctrl", None), ("getanydcname TESTDOM", "TESTSRV"),
                  ("netrenumtrusteddomains", None)):
    rc, out = bed.rpcclient(cmd)
    ck.check(rc == 0 and (want is None or want in out.upper()), "rpcclient %s: %s" % (cmd, out))
# rpcclient's logonctrl2 goes through NetrLogonControl2Ex, which this server does not carry out.
rc, out = bed.rpcclient("logonctrl2 TESTSRV")
ck.check("NOT_SUPPORTED" in out or rc == 0, "rpcclient logonctrl2: %s" % out)
rc, out = bed.rpcclient("getdcname TESTDOM")
ck.check("ACCESS_DENIED" in out or "WERR_ACCESS_DENIED" in out, "getdcname: %s" % out)

if os.path.exists(bed.path("artifacts", "capture.pcapng")):
    ck.check(bed.wait_for(lambda: bed.tshark("-Y", "rpc_netlogon").strip() != "", 10),
             "tshark decodes the netlogon calls")
    # The level-4 logon has an arm in the published interface and none here: tshark reads that
    # request (the script's only NetrLogonSamLogon) as malformed, so it is left out.
    bad = bed.tshark("-Y", "(rpc_netlogon || lsarpc) && _ws.malformed && !(rpc_netlogon.opnum == 2)")
    ck.check(bad.strip() == "", "no malformed frame: %s" % bad)
ck.done()
