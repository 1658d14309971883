# ozkbed-args: --capture
# The netlogon secure channel end to end with impacket's nrpc as the peer. The Administrator makes
# the machine accounts WKS1$ (workstation trust) and BDC1$ (server trust) over samr; WKS1 then
# asks a challenge, authenticates with the strong session key and logs tuser on over the network
# (an NTLM response to a chosen challenge) and interactively (the one-way forms RC4-protected
# under the session key), then off, each call carrying the next authenticator of the chain and
# checking the one that comes back. A stale authenticator is refused. BDC1's channel replicates
# the account database from nothing and then the changes since a serial. With auditing on, a
# network logon with a wrong password counts a violation and logs event 529, an unknown user the
# event only. tshark decodes the calls without a malformed frame.
import os
import struct

import bed
from Cryptodome.Hash import MD4
from impacket import crypto, ntlm
from impacket.dcerpc.v5 import ndr, nrpc, samr
from impacket.dcerpc.v5.dtypes import NULL, SECURITY_INFORMATION


# impacket 0.10 describes some replication types otherwise than the published interface (and
# than tshark): the delta array's pointer to its entries, the group delta's security fields and
# the user delta's encrypted one-way forms (16 bytes in place, not pointers). Corrected here.
def retype(cls, types):
    cls.structure = tuple((n, types.get(n, t)) for n, t in cls.structure)


retype(nrpc.NETLOGON_DELTA_GROUP, {"SecurityInformation": SECURITY_INFORMATION,
                                   "SecurityDescriptor": nrpc.PUCHAR_ARRAY})
retype(nrpc.NETLOGON_DELTA_USER, {"EncryptedNtOwfPassword": samr.ENCRYPTED_NT_OWF_PASSWORD,
                                  "EncryptedLmOwfPassword": samr.ENCRYPTED_LM_OWF_PASSWORD})


class PDELTAS(ndr.NDRPOINTER):
    referent = (("Data", nrpc.NETLOGON_DELTA_ENUM_ARRAY_ARRAY),)


class DELTA_ENUM_ARRAY(ndr.NDRSTRUCT):
    structure = (("CountReturned", ndr.NDRULONG), ("Deltas", PDELTAS))


class PDELTA_ENUM_ARRAY(ndr.NDRPOINTER):
    referent = (("Data", DELTA_ENUM_ARRAY),)


for response in (nrpc.NetrDatabaseSyncResponse, nrpc.NetrDatabaseDeltasResponse):
    retype(response, {"DeltaArray": PDELTA_ENUM_ARRAY})

ck = bed.Checks()

SERVER = "\\\\TESTSRV\x00"
PASSWORDS = {"WKS1": "Wks1Machine!", "BDC1": "Bdc1Machine!"}


def machine_account(d, domain, name, uac):
    """Makes NAME$ with the account type UAC, sets its password (class 18) and enables it."""
    h = samr.hSamrCreateUser2InDomain(d, domain, name + "$", uac,
                                      samr.MAXIMUM_ALLOWED)["UserHandle"]
    # Class 18 under the user session key of the NT1 logon behind the pipe (MD4 of the NT one-way
    # form), which impacket's session key of that logon is not.
    key = MD4.new(ntlm.compute_nthash(bed.ADMIN_PASSWORD)).digest()
    req = samr.SamrSetInformationUser()
    req["UserHandle"] = h
    req["UserInformationClass"] = samr.USER_INFORMATION_CLASS.UserInternal1Information
    req["Buffer"]["tag"] = samr.USER_INFORMATION_CLASS.UserInternal1Information
    internal = req["Buffer"]["Internal1"]
    internal["EncryptedNtOwfPassword"] = crypto.SamEncryptNTLMHash(
        ntlm.compute_nthash(PASSWORDS[name]), key)
    internal["EncryptedLmOwfPassword"] = NULL
    internal["NtPasswordPresent"] = 1
    internal["LmPasswordPresent"] = 0
    d.request(req)
    req = samr.SamrSetInformationUser()
    req["UserHandle"] = h
    req["UserInformationClass"] = samr.USER_INFORMATION_CLASS.UserControlInformation
    req["Buffer"]["tag"] = samr.USER_INFORMATION_CLASS.UserControlInformation
    req["Buffer"]["Control"]["UserAccountControl"] = uac
    d.request(req)
    samr.hSamrCloseHandle(d, h)


s = bed.rpc("samr", samr.MSRPC_UUID_SAMR, admin=True)
server = samr.hSamrConnect(s)["ServerHandle"]
dom_sid = samr.hSamrLookupDomainInSamServer(s, server, "TESTDOM")["DomainId"]
domain = samr.hSamrOpenDomain(s, server, domainId=dom_sid)["DomainHandle"]
machine_account(s, domain, "WKS1", samr.USER_WORKSTATION_TRUST_ACCOUNT)
machine_account(s, domain, "BDC1", samr.USER_SERVER_TRUST_ACCOUNT)
tuser_rid = samr.hSamrLookupNamesInDomain(s, domain, ("tuser",))["RelativeIds"]["Element"][0]
tuser_rid = tuser_rid["Data"]


class Channel:
    """A client's side of one secure channel: the session key and the stored credential."""

    def __init__(self, d, name, channel_type):
        self.d, self.name = d, name + "\x00"
        cc = os.urandom(8)
        sc = nrpc.hNetrServerReqChallenge(d, SERVER, self.name, cc)["ServerChallenge"]
        self.key = nrpc.ComputeSessionKeyStrongKey(PASSWORDS[name], cc, sc)
        self.cred = nrpc.ComputeNetlogonCredential(cc, self.key)
        r = nrpc.hNetrServerAuthenticate2(d, SERVER, name + "$\x00", channel_type, self.name,
                                          self.cred, 0x4004)
        self.flags = r["NegotiateFlags"]
        self.ok = r["ServerCredential"] == nrpc.ComputeNetlogonCredential(sc, self.key)

    def authenticator(self):
        """The next authenticator; the stored credential steps on by its time stamp."""
        a = nrpc.ComputeNetlogonAuthenticator(self.cred, self.key)
        stamp = a["Timestamp"]
        low = (struct.unpack("<I", self.cred[:4])[0] + stamp) & 0xFFFFFFFF
        self.cred = struct.pack("<I", low) + self.cred[4:]
        return a

    def returned(self, ret):
        """Whether the server's return authenticator is the stored credential plus one, which
        both sides then keep as the stored credential."""
        low = (struct.unpack("<I", self.cred[:4])[0] + 1) & 0xFFFFFFFF
        step = struct.pack("<I", low) + self.cred[4:]
        if ret["Credential"] != nrpc.ComputeNetlogonCredential(step, self.key):
            return False
        self.cred = step
        return True


def rc4(key, data):
    from Cryptodome.Cipher import ARC4
    return ARC4.new(key).encrypt(data)


def identity(info, user, workstation="WKS1"):
    info["Identity"]["LogonDomainName"] = "TESTDOM"
    info["Identity"]["ParameterControl"] = 0
    info["Identity"]["UserName"] = user
    info["Identity"]["Workstation"] = workstation


def network_logon(ch, user, password, auth=None):
    """NetrLogonSamLogon of level 2 with an NTLM response to a chosen challenge, validation
    level 2: (0, response, authenticator sent), or (status, None, whether the return
    authenticator stepped the chain on)."""
    challenge = b"\x11\x22\x33\x44\x55\x66\x77\x88"
    nt = ntlm.ntlmssp_DES_encrypt(ntlm.compute_nthash(password), challenge)
    req = nrpc.NetrLogonSamLogon()
    req["LogonServer"] = SERVER
    req["ComputerName"] = ch.name
    auth = auth or ch.authenticator()
    req["Authenticator"] = auth
    req["ReturnAuthenticator"]["Credential"] = b"\0" * 8
    req["ReturnAuthenticator"]["Timestamp"] = 0
    req["LogonLevel"] = nrpc.NETLOGON_LOGON_INFO_CLASS.NetlogonNetworkInformation
    req["LogonInformation"]["tag"] = nrpc.NETLOGON_LOGON_INFO_CLASS.NetlogonNetworkInformation
    info = req["LogonInformation"]["LogonNetwork"]
    identity(info, user)
    info["LmChallenge"] = challenge
    info["NtChallengeResponse"] = nt
    info["LmChallengeResponse"] = b""
    req["ValidationLevel"] = nrpc.NETLOGON_VALIDATION_INFO_CLASS.NetlogonValidationSamInfo
    try:
        r = ch.d.request(req)
        return 0, r, auth
    except nrpc.DCERPCSessionError as e:
        # A refused logon still answers the authenticator it accepted: the chain steps on.
        p = e.get_packet()
        stepped = not isinstance(p, bytes) and ch.returned(p["ReturnAuthenticator"])
        return e.get_error_code(), None, stepped


d = bed.rpc("netlogon", nrpc.MSRPC_UUID_NRPC)
ws = Channel(d, "WKS1", nrpc.NETLOGON_SECURE_CHANNEL_TYPE.WorkstationSecureChannel)
ck.check(ws.ok, "WKS1: the server's credential")
ck.check(ws.flags == 0x4004, "WKS1: flags %#x" % ws.flags)

# A wrong client credential is refused, and the challenge is spent.
cc = os.urandom(8)
nrpc.hNetrServerReqChallenge(d, SERVER, "WKS9\x00", cc)
try:
    nrpc.hNetrServerAuthenticate2(d, SERVER, "WKS1$\x00",
                                  nrpc.NETLOGON_SECURE_CHANNEL_TYPE.WorkstationSecureChannel,
                                  "WKS9\x00", b"\0" * 8, 0x4004)
    ck.check(False, "a wrong credential accepted")
except nrpc.DCERPCSessionError as e:
    ck.check(e.get_error_code() == 0xC0000022, "wrong credential: %#x" % e.get_error_code())

# tuser over the network.
st, r, _ = network_logon(ws, "tuser", bed.PASSWORD)
ck.check(st == 0, "network logon: %#x" % st)
if r:
    ck.check(ws.returned(r["ReturnAuthenticator"]), "network logon: return authenticator")
    v = r["ValidationInformation"]["ValidationSam"]
    ck.check(v["LogonDomainName"] == "TESTDOM", "domain %r" % v["LogonDomainName"])
    # A network logon carries none of the six profile strings, the name included.
    ck.check(v["EffectiveName"] in ("", b""), "name %r" % v["EffectiveName"])
    ck.check(v["UserId"] == tuser_rid, "user id %d, not %d" % (int(v["UserId"]), tuser_rid))
    groups = [g["RelativeId"] for g in v["GroupIds"]]
    ck.check(v["GroupCount"] == len(groups) >= 1 and v["PrimaryGroupId"] in groups,
             "groups %r, primary %d" % (groups, v["PrimaryGroupId"]))
    ck.check(v["LogonDomainId"].formatCanonical() == dom_sid.formatCanonical(),
             "domain SID %s" % v["LogonDomainId"].formatCanonical())

# The authenticator just used once more: the chain has moved on, so it is refused.
st, _, last = network_logon(ws, "tuser", bed.PASSWORD)
ck.check(st == 0, "second network logon: %#x" % st)
st, _, stepped = network_logon(ws, "tuser", bed.PASSWORD, auth=last)
ck.check(st == 0xC0000022 and not stepped, "replayed authenticator: %#x" % st)
# A fresh channel for what follows.
ws = Channel(d, "WKS1", nrpc.NETLOGON_SECURE_CHANNEL_TYPE.WorkstationSecureChannel)
ck.check(ws.ok, "WKS1 again: the server's credential")

# tuser interactively: the one-way forms under the session key.
req = nrpc.NetrLogonSamLogon()
req["LogonServer"] = SERVER
req["ComputerName"] = ws.name
req["Authenticator"] = ws.authenticator()
req["ReturnAuthenticator"]["Credential"] = b"\0" * 8
req["ReturnAuthenticator"]["Timestamp"] = 0
req["LogonLevel"] = nrpc.NETLOGON_LOGON_INFO_CLASS.NetlogonInteractiveInformation
req["LogonInformation"]["tag"] = nrpc.NETLOGON_LOGON_INFO_CLASS.NetlogonInteractiveInformation
info = req["LogonInformation"]["LogonInteractive"]
identity(info, "tuser")
info["LmOwfPassword"] = rc4(ws.key, ntlm.compute_lmhash(bed.PASSWORD))
info["NtOwfPassword"] = rc4(ws.key, ntlm.compute_nthash(bed.PASSWORD))
req["ValidationLevel"] = nrpc.NETLOGON_VALIDATION_INFO_CLASS.NetlogonValidationSamInfo
try:
    r = d.request(req)
    ck.check(ws.returned(r["ReturnAuthenticator"]), "interactive logon: return authenticator")
    v = r["ValidationInformation"]["ValidationSam"]
    ck.check(v["LogonDomainName"] == "TESTDOM" and v["UserId"] == tuser_rid,
             "interactive: %r %d" % (v["LogonDomainName"], int(v["UserId"])))
    ck.check(str(v["EffectiveName"]).lower() == "tuser", "interactive name %r" % v["EffectiveName"])
except nrpc.DCERPCSessionError as e:
    ck.check(False, "interactive logon: %s" % e)

# And off again (the interactive identity).
req = nrpc.NetrLogonSamLogoff()
req["LogonServer"] = SERVER
req["ComputerName"] = ws.name
req["Authenticator"] = ws.authenticator()
req["ReturnAuthenticator"]["Credential"] = b"\0" * 8
req["ReturnAuthenticator"]["Timestamp"] = 0
req["LogonLevel"] = nrpc.NETLOGON_LOGON_INFO_CLASS.NetlogonInteractiveInformation
req["LogonInformation"]["tag"] = nrpc.NETLOGON_LOGON_INFO_CLASS.NetlogonInteractiveInformation
info = req["LogonInformation"]["LogonInteractive"]
identity(info, "tuser")
info["LmOwfPassword"] = b"\0" * 16
info["NtOwfPassword"] = b"\0" * 16
try:
    r = d.request(req)
    ck.check(ws.returned(r["ReturnAuthenticator"]), "logoff: return authenticator")
except nrpc.DCERPCSessionError as e:
    ck.check(False, "logoff: %s" % e)

# ---- Replication over a backup's channel ---------------------------------------------------
bdc = Channel(d, "BDC1", nrpc.NETLOGON_SECURE_CHANNEL_TYPE.ServerSecureChannel)
ck.check(bdc.ok, "BDC1: the server's credential")


def deltas_of(r):
    """The entries of a reply's delta array; none for a null array or null entries."""
    a = r["DeltaArray"]
    if isinstance(a, bytes) or isinstance(a["Deltas"], bytes):
        return []
    return list(a["Deltas"])


def sync_all(ch):
    """NetrDatabaseSync of database 0 until the server says it is done: the deltas."""
    deltas, context = [], 0
    for _ in range(100):
        req = nrpc.NetrDatabaseSync()
        req["PrimaryName"] = SERVER
        req["ComputerName"] = ch.name
        req["Authenticator"] = ch.authenticator()
        req["ReturnAuthenticator"]["Credential"] = b"\0" * 8
        req["ReturnAuthenticator"]["Timestamp"] = 0
        req["DatabaseID"] = 0
        req["SyncContext"] = context
        req["PreferredMaximumLength"] = 0xFFFF
        try:
            r = ch.d.request(req)
            st = 0
        except nrpc.DCERPCSessionError as e:
            st, r = e.get_error_code(), e.get_packet()
        if st not in (0, 0x105) or isinstance(r, bytes):
            ck.check(False, "NetrDatabaseSync: %#x" % st)
            break
        ck.check(ch.returned(r["ReturnAuthenticator"]), "sync: return authenticator")
        deltas += deltas_of(r)
        context = r["SyncContext"]
        if st == 0:
            break
    return deltas


deltas = sync_all(bdc)
kinds = {e["DeltaType"] for e in deltas}
ck.check({1, 2, 5} <= kinds, "sync delta types %r" % sorted(kinds))
by = {}
for e in deltas:
    u = e["DeltaUnion"]
    if e["DeltaType"] == 1:
        by.setdefault("domain", []).append(u["DeltaDomain"]["DomainName"])
    elif e["DeltaType"] == 2:
        by.setdefault("group", []).append(u["DeltaGroup"]["Name"])
    elif e["DeltaType"] == 5:
        by.setdefault("user", {})[u["DeltaUser"]["UserName"]] = u["DeltaUser"]
ck.check(by.get("domain") == ["TESTDOM"], "domain delta %r" % by.get("domain"))
ck.check(len(by.get("group", [])) >= 1, "group deltas %r" % by.get("group"))
users = by.get("user", {})
ck.check({"tuser", "Administrator", "WKS1$", "BDC1$"} <= set(users), "users %r" % sorted(users))
if "tuser" in users:
    t = users["tuser"]["PasswordLastSet"]
    nt = (t["HighPart"] << 32) | t["LowPart"]
    # An NT time of this century: after 2000 and before 2100.
    ck.check(125911584000000000 < nt < 157469184000000000, "tuser's NT time %d" % nt)


def domain_serial(ch):
    """The domain's serial from a deltas call from zero that asks for nothing."""
    req = nrpc.NetrDatabaseDeltas()
    req["PrimaryName"] = SERVER
    req["ComputerName"] = ch.name
    req["Authenticator"] = ch.authenticator()
    req["ReturnAuthenticator"]["Credential"] = b"\0" * 8
    req["ReturnAuthenticator"]["Timestamp"] = 0
    req["DatabaseID"] = 0
    return req


def deltas_since(ch, serial):
    req = domain_serial(ch)
    req["DomainModifiedCount"]["ModifiedCount"]["LowPart"] = serial & 0xFFFFFFFF
    req["DomainModifiedCount"]["ModifiedCount"]["HighPart"] = serial >> 32
    req["PreferredMaximumLength"] = 0xFFFF
    try:
        r = ch.d.request(req)
        st = 0
    except nrpc.DCERPCSessionError as e:
        st, r = e.get_error_code(), e.get_packet()
        r = None if isinstance(r, bytes) else r
    mc = r["DomainModifiedCount"]["ModifiedCount"] if r else None
    got = (mc["HighPart"] << 32 | mc["LowPart"]) if mc else None
    ret = ch.returned(r["ReturnAuthenticator"]) if r else False
    entries = deltas_of(r) if r else []
    return st, got, entries, ret


# The serial now, then one change made over samr, then the deltas since that serial.
s_info = samr.hSamrQueryInformationDomain(s, domain, 2)["Buffer"]["General"]["DomainModifiedCount"]
serial = (s_info["HighPart"] << 32) | s_info["LowPart"]
h = samr.hSamrCreateUser2InDomain(s, domain, "repl1", samr.USER_NORMAL_ACCOUNT,
                                  samr.MAXIMUM_ALLOWED)["UserHandle"]
samr.hSamrCloseHandle(s, h)
st, got, entries, ret = deltas_since(bdc, serial)
ck.check(st == 0 and ret, "NetrDatabaseDeltas: %#x, authenticator %s" % (st, ret))
ck.check(got is not None and got > serial, "serial %r after %d" % (got, serial))
names = [e["DeltaUnion"]["DeltaUser"]["UserName"] for e in entries if e["DeltaType"] == 5]
ck.check("repl1" in names,
         "deltas since %d: types %r" % (serial, [e["DeltaType"] for e in entries]))
ck.check(not {"tuser", "Administrator"} & set(names), "older users come again: %r" % names)

# A workstation's channel may not replicate.
st, _, _, _ = deltas_since(ws, serial)
ck.check(st == 0xC0000022, "deltas over a workstation channel: %#x" % st)
ws = Channel(d, "WKS1", nrpc.NETLOGON_SECURE_CHANNEL_TYPE.WorkstationSecureChannel)

# ---- Audit -----------------------------------------------------------------------------------
bed.bedtool("audit", "on")
violations = bed.scnts(bed.SC_PWVIOLATIONS)


def events529():
    return [e for e in bed.events("Security") if e[0] == 529]


before = len(events529())
st, _, stepped = network_logon(ws, "tuser", bed.WRONG)
ck.check(st == 0xC000006A and stepped, "wrong password: %#x, stepped %s" % (st, stepped))
ck.check(bed.scnts(bed.SC_PWVIOLATIONS) == violations + 1,
         "violations %d, not %d" % (bed.scnts(bed.SC_PWVIOLATIONS), violations + 1))
ck.check(bed.wait_for(lambda: len(events529()) == before + 1), "one 529 for the wrong password")
if len(events529()) > before:
    strings = [x.upper() for x in events529()[-1][2]]
    for want in ("TUSER", "TESTDOM", "3", "MSV1_0", "NTLANMAN", "\\\\WKS1"):
        ck.check(want in strings, "529 strings %r lack %s" % (strings, want))
st, _, stepped = network_logon(ws, "nosuchuser", "whatever")
ck.check(st == 0xC0000064 and stepped, "unknown user: %#x, stepped %s" % (st, stepped))
ck.check(bed.scnts(bed.SC_PWVIOLATIONS) == violations + 1, "an unknown user counts a violation")
ck.check(bed.wait_for(lambda: len(events529()) == before + 2), "one 529 for the unknown user")
d.disconnect()
s.disconnect()

if os.path.exists(bed.path("artifacts", "capture.pcapng")):
    ck.check(bed.wait_for(lambda: bed.tshark("-Y", "rpc_netlogon").strip() != "", 10),
             "tshark decodes the netlogon calls")
    bad = bed.tshark("-Y", "(rpc_netlogon || samr) && _ws.malformed")
    ck.check(bad.strip() == "", "no malformed frame: %s" % bad)
ck.done()
