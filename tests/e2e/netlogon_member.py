# ozkbed-args: --ini server:ProductType=ServerNT
# The netlogon interface on a member server: it makes no secure channel (NetrServerReqChallenge
# 0xC00000BB), lists no trusted domain and answers the controller's down-level calls with
# 0xC00000BB, while NetrLogonSamLogon still reaches the library (which refuses a caller with no
# channel) and the later operations stay 0xC00000BB as on every server.
import struct

import bed
from impacket.dcerpc.v5 import ndr, nrpc, rpcrt, transport
from impacket.dcerpc.v5.dtypes import NULL

ck = bed.Checks()
NOT_SUPPORTED = 0xC00000BB


def status_of(dce, req):
    """The operation's status (the reply's last word), or the fault's code or text."""
    try:
        dce.call(req.opnum, req)
        return struct.unpack("<I", dce.recv()[-4:])[0]
    except rpcrt.DCERPCException as e:
        return e.get_error_code() if e.get_error_code() is not None else str(e)


class Raw(ndr.NDRCALL):
    """A request of hand-made bytes."""
    structure = (("Data", ":"),)

    def __init__(self, opnum, data):
        ndr.NDRCALL.__init__(self)
        self.opnum = opnum
        self["Data"] = data


ck.check(bed.scnts(bed.SC_PRODUCTTYPE) == 3, "product type %d" % bed.scnts(bed.SC_PRODUCTTYPE))
# A member's accounts are its own domain's (the server's name): tuser logs on to TESTSRV.
c = bed.impacket_conn()
c.login("tuser", bed.PASSWORD, "TESTSRV")
t = transport.SMBTransport("127.0.0.1", 139, "\\netlogon", smb_connection=c)
d = t.get_dce_rpc()
d.connect()
d.bind(nrpc.MSRPC_UUID_NRPC)

req = nrpc.NetrServerReqChallenge()
req["PrimaryName"] = NULL
req["ComputerName"] = "WKS1\x00"
req["ClientChallenge"] = b"12345678"
got = status_of(d, req)
ck.check(got == NOT_SUPPORTED, "NetrServerReqChallenge: %r" % (got,))

req = nrpc.NetrEnumerateTrustedDomains()
req["ServerName"] = NULL
got = status_of(d, req)
ck.check(got == NOT_SUPPORTED, "NetrEnumerateTrustedDomains: %r" % (got,))

req = nrpc.NetrLogonUasLogon()
req["ServerName"] = NULL
req["UserName"] = "tuser\x00"
req["Workstation"] = "WKS1\x00"
got = status_of(d, req)
ck.check(got == NOT_SUPPORTED, "NetrLogonUasLogon: %r" % (got,))

# NetrLogonControl2Ex (18): not carried out on any server.
got = status_of(d, Raw(18, struct.pack("<IIII", 0, 1, 1, 1)))
ck.check(got == NOT_SUPPORTED, "NetrLogonControl2Ex: %r" % (got,))

# A network logon from a computer that has no channel: passed on, and the library refuses it.
req = nrpc.NetrLogonSamLogon()
req["LogonServer"] = NULL
req["ComputerName"] = "WKS1\x00"
req["Authenticator"]["Credential"] = b"\0" * 8
req["Authenticator"]["Timestamp"] = 0
req["ReturnAuthenticator"]["Credential"] = b"\0" * 8
req["ReturnAuthenticator"]["Timestamp"] = 0
req["LogonLevel"] = nrpc.NETLOGON_LOGON_INFO_CLASS.NetlogonNetworkInformation
req["LogonInformation"]["tag"] = nrpc.NETLOGON_LOGON_INFO_CLASS.NetlogonNetworkInformation
info = req["LogonInformation"]["LogonNetwork"]
info["Identity"]["LogonDomainName"] = "TESTDOM"
info["Identity"]["ParameterControl"] = 0
info["Identity"]["UserName"] = "tuser"
info["Identity"]["Workstation"] = "WKS1"
info["LmChallenge"] = b"\x11" * 8
info["NtChallengeResponse"] = b"\0" * 24
info["LmChallengeResponse"] = b""
req["ValidationLevel"] = nrpc.NETLOGON_VALIDATION_INFO_CLASS.NetlogonValidationSamInfo
got = status_of(d, req)
ck.check(got == 0xC0000022, "NetrLogonSamLogon on a member: %r" % (got,))
d.disconnect()
ck.done()
