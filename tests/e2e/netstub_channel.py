# ozkbed-args: --capture
# A backup controller's secure channel through libnetstub's netlogon client (rpccli), with the
# credentials computed here: BDC2$ (a server trust account made over samr) asks a challenge,
# authenticates with the strong key (flags 0x4004), logs tuser on over the network (an NTLM
# response to a chosen challenge) and off, replicates the account database from nothing and then
# the changes since serial 1, each call with the next authenticator of the chain and each return
# authenticator the stored credential plus one. The validation's LogoffTime and KickOffTime come
# back as UNIX seconds while LogonTime of a network logon stays an NT time. tshark decodes every
# netlogon frame without a malformed one.
import os
import struct

import bed
from Cryptodome.Hash import MD4
from impacket import crypto, ntlm
from impacket.dcerpc.v5 import nrpc, samr
from impacket.dcerpc.v5.dtypes import NULL

ck = bed.Checks()
SRV = "\\\\TESTSRV"
NAME, PASSWORD = "BDC2", "Bdc2Machine!"

# The machine account, over impacket's samr as the Administrator (class 18 under the NT1 logon's
# user session key, MD4 of the NT one-way form).
s = bed.rpc("samr", samr.MSRPC_UUID_SAMR, admin=True)
server = samr.hSamrConnect(s)["ServerHandle"]
dom_sid = samr.hSamrLookupDomainInSamServer(s, server, "TESTDOM")["DomainId"]
domain = samr.hSamrOpenDomain(s, server, domainId=dom_sid)["DomainHandle"]
h = samr.hSamrCreateUser2InDomain(s, domain, NAME + "$", samr.USER_SERVER_TRUST_ACCOUNT,
                                  samr.MAXIMUM_ALLOWED)["UserHandle"]
key = MD4.new(ntlm.compute_nthash(bed.ADMIN_PASSWORD)).digest()
req = samr.SamrSetInformationUser()
req["UserHandle"] = h
req["UserInformationClass"] = samr.USER_INFORMATION_CLASS.UserInternal1Information
req["Buffer"]["tag"] = samr.USER_INFORMATION_CLASS.UserInternal1Information
internal = req["Buffer"]["Internal1"]
internal["EncryptedNtOwfPassword"] = crypto.SamEncryptNTLMHash(ntlm.compute_nthash(PASSWORD), key)
internal["EncryptedLmOwfPassword"] = NULL
internal["NtPasswordPresent"] = 1
internal["LmPasswordPresent"] = 0
s.request(req)
req = samr.SamrSetInformationUser()
req["UserHandle"] = h
req["UserInformationClass"] = samr.USER_INFORMATION_CLASS.UserControlInformation
req["Buffer"]["tag"] = samr.USER_INFORMATION_CLASS.UserControlInformation
req["Buffer"]["Control"]["UserAccountControl"] = samr.USER_SERVER_TRUST_ACCOUNT
s.request(req)
samr.hSamrCloseHandle(s, h)
tuser_rid = samr.hSamrLookupNamesInDomain(s, domain, ("tuser",))["RelativeIds"]["Element"][0]
tuser_rid = tuser_rid["Data"]


def run(lines):
    out = bed.rpccli(["logon tuser %s TESTDOM" % bed.PASSWORD] + lines)
    ck.check(out and out[0].get("rc") == "0", "logon: %s" % out[:1])
    return out[1:]


cc = os.urandom(8)
r = run(["net.reqchallenge %s %s %s" % (SRV, NAME, cc.hex())])
ck.check(len(r) == 1 and r[0].get("rc") == "0x00000000", "challenge: %s" % r)
sc = bytes.fromhex(r[0]["server"]) if r else b"\0" * 8
skey = nrpc.ComputeSessionKeyStrongKey(PASSWORD, cc, sc)
cred = nrpc.ComputeNetlogonCredential(cc, skey)


def step(c, n):
    low = (struct.unpack("<I", c[:4])[0] + n) & 0xFFFFFFFF
    return struct.pack("<I", low) + c[4:]


# Every call's authenticator, made ahead: each call steps the stored credential by its stamp, and
# its accepted return authenticator by one more.
calls, expected = [], []
stored = cred
for i in range(4):
    stamp = 1000 + i
    stored = step(stored, stamp)
    calls.append((nrpc.ComputeNetlogonCredential(stored, skey).hex(), stamp))
    stored = step(stored, 1)
    expected.append(nrpc.ComputeNetlogonCredential(stored, skey).hex())

challenge = b"\x11\x22\x33\x44\x55\x66\x77\x88"
nt = ntlm.ntlmssp_DES_encrypt(ntlm.compute_nthash(bed.PASSWORD), challenge)
r = run([
    "net.auth2 %s %s$ 6 %s %s 0x4004" % (SRV, NAME, NAME, cred.hex()),
    "net.samlogon %s %s %s %d TESTDOM tuser %s %s %s" % (SRV, NAME, calls[0][0], calls[0][1],
                                                         NAME, challenge.hex(), nt.hex()),
    "net.samlogoff %s %s %s %d TESTDOM tuser %s" % (SRV, NAME, calls[1][0], calls[1][1], NAME),
    "net.sync %s %s %s %d 0" % (SRV, NAME, calls[2][0], calls[2][1]),
    "net.deltas %s %s %s %d 0 1" % (SRV, NAME, calls[3][0], calls[3][1]),
])
ck.check(len(r) == 5, "channel: %s" % r)
if len(r) == 5:
    ck.check(r[0].get("rc") == "0x00000000" and r[0].get("flags") == "0x00004004",
             "Authenticate2: %s" % r[0])
    ck.check(r[0].get("server") == nrpc.ComputeNetlogonCredential(sc, skey).hex(),
             "the server's credential: %s" % r[0])
    logon = r[1]
    # The server sends no profile strings for a network logon: the user is known by its RID.
    ck.check(logon.get("rc") == "0x00000000" and logon.get("rid") == str(tuser_rid) and
             logon.get("domain", "").upper() == "TESTDOM", "network logon: %s" % logon)
    # A network logon converts LogoffTime and KickOffTime only; LogonTime keeps its NT time.
    ck.check(logon.get("logon_high", "0") not in ("0", "-1"), "LogonTime stays NT: %s" % logon)
    for k in ("logoff", "kickoff"):
        v = int(logon.get(k, "0"))
        ck.check(v in (0x7FFFFFFF, -0x80000000) or 0 <= v < 0x7FFFFFFF, "%s seconds: %s" % (k, logon))
    ck.check(r[2].get("rc") == "0x00000000", "logoff: %s" % r[2])
    ck.check(r[3].get("rc") in ("0x00000000", "0x00000105") and int(r[3].get("count", "0")) > 0,
             "sync: %s" % r[3])
    ck.check(r[4].get("rc") in ("0x00000000", "0x00000105", "0xc0000138"), "deltas: %s" % r[4])
    for i, line in enumerate(r[1:]):
        ck.check(line.get("ret") == expected[i], "return authenticator %d: %s" % (i, line))

bed.wait_for(lambda: bed.tshark("-Y", "rpc_netlogon").strip() != "", 20)
bad = bed.tshark("-Y", "rpc_netlogon && _ws.malformed && dcerpc.pkt_type == 0")
ck.check(not bad.strip(), "malformed netlogon requests:\n" + bad[:2000])
ck.done()
