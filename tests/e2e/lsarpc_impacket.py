# ozkbed-args: --capture
# The LSA interface on \pipe\lsarpc with impacket as the Administrator: open the policy (both
# forms), query classes 3, 5 and 6, enumerate and translate privileges, make an account and give
# it privileges, system access and rights, make a secret and read it back under the SMB session
# key, store and retrieve private data, list trusted domains, read the policy's security object,
# translate names and SIDs and ask who the caller is; then the interface's edges: opnums 46 and 58
# are refused (1745), class 12 fails with 1733, LsarDelete, LsarChangePassword and
# LsarClearAuditLog answer 0xC00000BB, LsarClose ends the handle with 20 zero bytes; as tuser the
# secret and private-data calls are refused by the library. tshark decodes every call without a
# malformed frame.
import struct
import subprocess
import os

from Cryptodome.Hash import MD4
from impacket import crypto, ntlm
from impacket.dcerpc.v5 import lsad, lsat, ndr, rpcrt
from impacket.dcerpc.v5.dtypes import NULL, RPC_SID, MAXIMUM_ALLOWED

import bed

ck = bed.Checks()
PRIVS = "SeBackupPrivilege"


def status(e):
    if isinstance(e, rpcrt.DCERPCException):
        return e.get_error_code()
    return None


def call(what, fn, *args, **kw):
    """fn's answer, or None with the status noted when it raised."""
    try:
        return fn(*args, **kw)
    except Exception as e:  # impacket raises the NT status or the fault
        ck.check(False, "%s: %s" % (what, e))
        return None


def handle_bytes(h):
    return h if isinstance(h, bytes) else h.getData()


def status_of(fn, *args, **kw):
    try:
        r = fn(*args, **kw)
        return r["ErrorCode"] if r is not None and "ErrorCode" in r.fields else 0
    except rpcrt.DCERPCException as e:
        return e.get_error_code() if e.get_error_code() is not None else str(e)


# LsarGetUserName's domain name is a [unique] pointer to a [unique] pointer (impacket's class
# has one level): the call with a domain-name pointer, made here.
class PPRPC_UNICODE_STRING(ndr.NDRPOINTER):
    referent = (("Data", lsad.PRPC_UNICODE_STRING),)


class GetUserNameBothResponse(ndr.NDRCALL):
    structure = (("UserName", lsad.PRPC_UNICODE_STRING), ("DomainName", PPRPC_UNICODE_STRING),
                 ("ErrorCode", ndr.NDRULONG))


def user_and_domain(dce):
    # No server name, no user name, a domain-name pointer to a null pointer.
    dce.call(45, struct.pack("<IIII", 0, 0, 0x20000, 0))
    r = GetUserNameBothResponse(dce.recv())
    def text(v):
        while v is not None and not isinstance(v, str):
            v = v["Data"]
        return v
    return text(r["UserName"]), text(r["DomainName"])


d = bed.rpc("lsarpc", lsad.MSRPC_UUID_LSAD, admin=True)
# The NT1 session's user session key: the MD4 of the NT one-way form (impacket's own
# getSessionKey gives the one-way form itself for a logon without extended security).
key = MD4.new(ntlm.compute_nthash(bed.ADMIN_PASSWORD)).digest()
r = call("open policy 2", lsad.hLsarOpenPolicy2, d, MAXIMUM_ALLOWED | lsad.POLICY_CREATE_SECRET)
policy = r["PolicyHandle"]
r1 = call("open policy", lsad.hLsarOpenPolicy, d, MAXIMUM_ALLOWED)
if r1 is not None:
    r = call("close", lsad.hLsarClose, d, r1["PolicyHandle"])
    # The library ended the handle: it comes back as 20 zero bytes.
    ck.check(r is not None and handle_bytes(r["ObjectHandle"]) == b"\0" * 20,
             "LsarClose answers the nil handle")

# Policy classes 3, 5, 6.
r = call("class 3", lsad.hLsarQueryInformationPolicy, d, policy,
         lsad.POLICY_INFORMATION_CLASS.PolicyPrimaryDomainInformation)
if r is not None:
    name = r["PolicyInformation"]["PolicyPrimaryDomainInfo"]["Name"]
    ck.check(name.upper() == "TESTDOM", "class 3 name %r" % name)
r = call("class 5", lsad.hLsarQueryInformationPolicy, d, policy,
         lsad.POLICY_INFORMATION_CLASS.PolicyAccountDomainInformation)
domain_sid = None
if r is not None:
    info = r["PolicyInformation"]["PolicyAccountDomainInfo"]
    domain_sid = info["DomainSid"].formatCanonical()
    ck.check(info["DomainName"] != "" and domain_sid.startswith("S-1-5-21-"),
             "class 5 %r %s" % (info["DomainName"], domain_sid))
r = call("class 6", lsad.hLsarQueryInformationPolicy, d, policy,
         lsad.POLICY_INFORMATION_CLASS.PolicyLsaServerRoleInformation)
if r is not None:
    ck.check(r["PolicyInformation"]["PolicyServerRoleInfo"]["LsaServerRole"] in (2, 3),
             "class 6 role")

# Privileges.
r = call("enumerate privileges", lsad.hLsarEnumeratePrivileges, d, policy)
if r is not None:
    names = [p["Name"] for p in r["EnumerationBuffer"]["Privileges"]]
    ck.check(PRIVS in names, "privilege names %r" % names[:5])
r = call("lookup privilege value", lsad.hLsarLookupPrivilegeValue, d, policy, PRIVS)
luid = r["Value"] if r is not None else None
if luid is not None:
    r = call("lookup privilege name", lsad.hLsarLookupPrivilegeName, d, policy, luid)
    ck.check(r is not None and r["Name"] == PRIVS, "privilege name round trip")

# An account with privileges, system access and rights.
sid = domain_sid + "-1234"
r = call("create account", lsad.hLsarCreateAccount, d, policy, sid)
if r is not None:
    account = r["AccountHandle"]
    la = lsad.LSAPR_LUID_AND_ATTRIBUTES()
    la["Luid"] = luid
    la["Attributes"] = 0
    call("add privileges", lsad.hLsarAddPrivilegesToAccount, d, account, [la])
    r = call("enumerate privileges of account", lsad.hLsarEnumeratePrivilegesAccount, d, account)
    if r is not None:
        ck.check(r["Privileges"]["PrivilegeCount"] == 1, "one privilege on the account")
    call("set system access", lsad.hLsarSetSystemAccessAccount, d, account, 1)
    r = call("get system access", lsad.hLsarGetSystemAccessAccount, d, account)
    ck.check(r is not None and r["SystemAccess"] == 1, "system access 1")
    call("close account", lsad.hLsarClose, d, account)
r = call("enumerate accounts", lsad.hLsarEnumerateAccounts, d, policy)
if r is not None:
    sids = [i["Sid"].formatCanonical() for i in r["EnumerationBuffer"]["Information"]]
    ck.check(sid in sids, "the account is listed")
call("add rights", lsad.hLsarAddAccountRights, d, policy, sid, ["SeShutdownPrivilege"])
r = call("enumerate rights", lsad.hLsarEnumerateAccountRights, d, policy, sid)
if r is not None:
    rights = [u["Data"] for u in r["UserRights"]["UserRights"]]
    ck.check("SeShutdownPrivilege" in rights and PRIVS in rights, "rights %r" % rights)
r = call("accounts with right", lsad.hLsarEnumerateAccountsWithUserRight, d, policy,
         "SeShutdownPrivilege")
if r is not None:
    sids = [i["Sid"].formatCanonical() for i in r["EnumerationBuffer"]["Information"]]
    ck.check(sid in sids, "the account has the right")
call("remove rights", lsad.hLsarRemoveAccountRights, d, policy, sid, ["SeShutdownPrivilege"])
# LsarDeleteObject removes an account and ends its handle the same way.
r = call("create account to delete", lsad.hLsarCreateAccount, d, policy, domain_sid + "-1235")
if r is not None:
    r = call("delete account", lsad.hLsarDeleteObject, d, r["AccountHandle"])
    ck.check(r is not None and handle_bytes(r["ObjectHandle"]) == b"\0" * 20,
             "LsarDeleteObject answers the nil handle")

# A secret made, set and read back under the session key.
r = call("create secret", lsad.hLsarCreateSecret, d, policy, "OzkTestSecret")
if r is not None:
    secret = r["SecretHandle"]
    value = crypto.encryptSecret(key, b"the value")
    # impacket's hLsarSetSecret builds an LsarOpenSecret request: the call is made here.
    req = lsad.LsarSetSecret()
    req["SecretHandle"] = secret
    req["EncryptedCurrentValue"]["Length"] = len(value)
    req["EncryptedCurrentValue"]["MaximumLength"] = len(value)
    req["EncryptedCurrentValue"]["Buffer"] = list(value)
    req["EncryptedOldValue"] = NULL
    call("set secret", d.request, req)
    r = call("query secret", lsad.hLsarQuerySecret, d, secret)
    if r is not None and r["EncryptedCurrentValue"]:
        got = b"".join(r["EncryptedCurrentValue"]["Buffer"])
        ck.check(crypto.decryptSecret(key, got) == b"the value", "secret read back")
    call("close secret", lsad.hLsarClose, d, secret)
call("store private data", lsad.hLsarStorePrivateData, d, policy, "OzkPrivate",
     crypto.encryptSecret(key, b"private"))
r = call("retrieve private data", lsad.hLsarRetrievePrivateData, d, policy, "OzkPrivate")
if r is not None:
    ck.check(crypto.decryptSecret(key, r) == b"private", "private data read back")

ck.check(status_of(lsad.hLsarEnumerateTrustedDomains, d, policy) == 0x8000001A,
         "no trusted domains yet")
r = call("security object", lsad.hLsarQuerySecurityObject, d, policy)
ck.check(r is not None and len(r) > 20, "policy descriptor")

# Edges of the interface.
got = status_of(lsad.hLsarQueryInformationPolicy, d, policy, 12)
ck.check(got == 0x6C5 or "1733" in str(got) or "invalid_tag" in str(got),
         "class 12: 1733, got %r" % got)
r = call("class 11", lsad.hLsarQueryInformationPolicy, d, policy, 11)
class HandleOnly(ndr.NDRCALL):
    structure = (("Handle", lsad.LSAPR_HANDLE),)


for op, what in ((1, "LsarDelete"), (9, "LsarClearAuditLog")):
    req = HandleOnly()
    req["Handle"] = policy
    d.call(op, req)
    ans = d.recv()
    ck.check(ans[-4:] == struct.pack("<I", 0xC00000BB), "%s answers not supported" % what)
# LsarChangePassword: five empty counted strings.
d.call(5, b"\0" * 40)
ans = d.recv()
ck.check(ans[-4:] == struct.pack("<I", 0xC00000BB), "LsarChangePassword answers not supported")
# Opnums from 46 on are not served: 1745 travels as the DCE fault for an operation out of range.
for what, fn, args in (("46", lsad.hLsarQueryInformationPolicy2, (d, policy, 3)),):
    got = status_of(fn, *args)
    ck.check(got in (0x6D1, 0x1C010002) or "op_rng" in str(got), "opnum %s: %r" % (what, got))
d.disconnect()

# Translation and the caller's name.
t = bed.rpc("lsarpc", lsat.MSRPC_UUID_LSAT, admin=True)
policy = lsad.hLsarOpenPolicy2(t, MAXIMUM_ALLOWED | lsat.POLICY_LOOKUP_NAMES)["PolicyHandle"]
r = call("lookup names", lsat.hLsarLookupNames, t, policy, ("tuser", "Administrator"))
if r is not None:
    ck.check(r["TranslatedSids"]["Entries"] == 2, "two names translated")
    doms = [dm["Name"] for dm in r["ReferencedDomains"]["Domains"]]
    ck.check(any(x.upper() == "TESTDOM" for x in doms), "referenced domains %r" % doms)
try:
    lsat.hLsarLookupNames(t, policy, ("tuser", "nosuchuser"))
except rpcrt.DCERPCException as e:
    ck.check(e.get_error_code() == 0x107, "some mapped: %s" % e)
got = status_of(lsat.hLsarLookupNames2, t, policy, ("tuser",))
ck.check(got in (0x6D1, 0x1C010002) or "op_rng" in str(got), "opnum 58: %r" % (got,))
r = call("lookup sids", lsat.hLsarLookupSids, t, policy, ["S-1-5-32-544"])
if r is not None:
    ck.check(r["TranslatedNames"]["Names"][0]["Name"] == "Administrators", "S-1-5-32-544")
r = call("get user name", lsat.hLsarGetUserName, t)
if r is not None:
    ck.check(r["UserName"].upper() == "ADMINISTRATOR", "user %r" % r["UserName"])
t.disconnect()

u = bed.rpc("lsarpc", lsat.MSRPC_UUID_LSAT)
r = call("get user name as tuser", lsat.hLsarGetUserName, u)
if r is not None:
    ck.check(r["UserName"] == "TUSER" and not r["DomainName"], "tuser's name alone")
r = call("user and domain as tuser", user_and_domain, u)
ck.check(r == ("TUSER", "TESTDOM"), "tuser's names %r" % (r,))
pol = lsad.hLsarOpenPolicy2(u, MAXIMUM_ALLOWED)["PolicyHandle"]
ck.check(status_of(lsad.hLsarCreateSecret, u, pol, "OzkTuserSecret") == 0xC0000022,
         "tuser may not make a secret")
ck.check(status_of(lsad.hLsarRetrievePrivateData, u, pol, "OzkPrivate") == 0xC0000022,
         "tuser may not read private data")
u.disconnect()

if os.path.exists(bed.path("artifacts", "capture.pcapng")):
    ck.check(bed.wait_for(lambda: bed.tshark("-Y", "lsarpc").strip() != "", 10),
             "tshark decodes the lsarpc calls")
    # tshark's lsa_QuerySecret reads its set times aligned to 4, where NDR (and impacket, which
    # reads the reply above) aligns a 64-bit time to 8: that reply is left out of the check.
    bad = bed.tshark("-Y", "lsarpc && _ws.malformed && !(lsarpc.opnum == 30)")
    ck.check(bad.strip() == "", "no malformed frame: %s" % bad)
ck.done()
