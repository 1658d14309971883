# ozkbed-args: --capture
# \PIPE\samr with impacket's samr module as the Administrator: connect (opnum 0), the domain and
# its information classes, users, display information, a machine account created and given a
# password two ways (class 18, and a class 24 buffer RC4-encrypted under the SMB session key),
# user information without password forms coming back, groups, aliases, look-ups, the security
# object and the deletes. Hand-built requests: opnums beyond 53, user classes the interface does
# not carry, a look-up of 1001 names. As tuser: his own password changed with opnum 38 (smbclient
# then logs on with the new one only), and a create refused. tshark finds no malformed samr
# frame.
import os
import struct
import subprocess

import bed
from Cryptodome.Hash import MD4
from impacket import ntlm
from impacket.dcerpc.v5 import dtypes, samr, transport
from impacket.dcerpc.v5.rpcrt import DCERPCException
from impacket.dcerpc.v5.samr import DCERPCSessionError

ck = bed.Checks()

ACCESS_DENIED = 0xC0000022


def status_of(fn):
    """The NT status an impacket helper ends with: 0, or its error code."""
    try:
        fn()
        return 0
    except DCERPCSessionError as e:
        return e.get_error_code()


# Fault statuses as impacket names them (its names of the run time's 1745, 1733 and 1734).
FAULT_NAMES = {"nca_s_op_rng_error": 1745, "nca_s_fault_invalid_tag": 1733,
               "nca_s_fault_invalid_bound": 1734, "rpc_x_invalid_bound": 1734}


def fault_of(d, opnum, stub):
    """The fault status of a hand-built call, or None when it was answered."""
    try:
        d.call(opnum, stub)
        d.recv()
        return None
    except DCERPCException as e:
        code = e.get_error_code()
        return code if code is not None else FAULT_NAMES.get(str(e).strip(), str(e))


def rc4(key, data):
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) & 0xFF
        s[i], s[j] = s[j], s[i]
    i = j = 0
    out = bytearray()
    for b in data:
        i = (i + 1) & 0xFF
        j = (j + s[i]) & 0xFF
        s[i], s[j] = s[j], s[i]
        out.append(b ^ s[(s[i] + s[j]) & 0xFF])
    return bytes(out)


d = bed.rpc("samr", samr.MSRPC_UUID_SAMR, admin=True)
server = samr.hSamrConnect(d)["ServerHandle"]

# ---- The domain -----------------------------------------------------------------------------
r = samr.hSamrEnumerateDomainsInSamServer(d, server)
domains = [e["Name"] for e in r["Buffer"]["Buffer"]]
ck.check("TESTDOM" in domains, "domains: %s" % domains)
sid = samr.hSamrLookupDomainInSamServer(d, server, "TESTDOM")["DomainId"]
ck.check(sid.formatCanonical().startswith("S-1-5-21-"), "domain SID %s" % sid.formatCanonical())
domain = samr.hSamrOpenDomain(d, server, domainId=sid)["DomainHandle"]
info = {}
for cls in (1, 2, 3, 12):
    try:
        info[cls] = samr.hSamrQueryInformationDomain(d, domain, cls)["Buffer"]
    except Exception as e:
        ck.check(False, "domain class %d: %s" % (cls, e))
if 2 in info:
    g = info[2]["General"]
    ck.check(g["DomainName"] == "TESTDOM", "domain name %r" % g["DomainName"])
    ck.check(g["UserCount"] >= 3, "user count %d" % g["UserCount"])
if 1 in info:
    ck.check(info[1]["Password"]["MinPasswordLength"] < 100, "password rules")

users = samr.hSamrEnumerateUsersInDomain(d, domain)
names = {e["Name"]: e["RelativeId"] for e in users["Buffer"]["Buffer"]}
for n in ("Administrator", "Guest", "tuser"):
    ck.check(n in names, "%s enumerated: %s" % (n, sorted(names)))
disp = samr.hSamrQueryDisplayInformation(d, domain)
shown = [e["AccountName"] for e in disp["Buffer"]["UserInformation"]["Buffer"]]
ck.check("tuser" in shown, "display: %s" % shown)
idx = samr.hSamrGetDisplayEnumerationIndex(d, domain, prefix="tuser")["Index"]
ck.check(idx < len(shown) and shown[idx] == "tuser", "display index %d of %s" % (idx, shown))

# ---- A machine account ----------------------------------------------------------------------
r = samr.hSamrCreateUser2InDomain(d, domain, "WKS1$", samr.USER_WORKSTATION_TRUST_ACCOUNT,
                                  samr.MAXIMUM_ALLOWED)
wks, wks_rid = r["UserHandle"], r["RelativeId"]
ck.check(wks_rid >= 1000, "machine RID %d" % wks_rid)
ck.check(status_of(lambda: samr.hSamrSetNTInternal1(d, wks, "Machine1Pw")) == 0,
         "class 18 password")
# The user session key of the NT1 logon behind the pipe: MD4 of the NT one-way form.
key = MD4.new(ntlm.compute_nthash(bed.ADMIN_PASSWORD)).digest()
clear = "Machine2Pw".encode("utf-16le")
buf = os.urandom(512 - len(clear)) + clear + struct.pack("<I", len(clear))
req = samr.SamrSetInformationUser()
req["UserHandle"] = wks
req["UserInformationClass"] = samr.USER_INFORMATION_CLASS.UserInternal5Information
req["Buffer"]["tag"] = samr.USER_INFORMATION_CLASS.UserInternal5Information
req["Buffer"]["Internal5"]["UserPassword"]["Buffer"] = rc4(key, buf)
req["Buffer"]["Internal5"]["PasswordExpired"] = 0
st = status_of(lambda: d.request(req))
ck.check(st == 0, "class 24 password: %#x" % st)
for cls in (1, 3, 5, 16, 21):
    try:
        b = samr.hSamrQueryInformationUser(d, wks, cls)["Buffer"]
    except Exception as e:
        ck.check(False, "user class %d: %s" % (cls, e))
        continue
    if cls == 1:
        ck.check(b["General"]["UserName"] == "WKS1$", "class 1 name %r" % b["General"]["UserName"])
    if cls == 3:
        ck.check(b["Logon"]["UserId"] == wks_rid, "class 3 rid")
    if cls == 16:
        ck.check(b["Control"]["UserAccountControl"] & samr.USER_WORKSTATION_TRUST_ACCOUNT,
                 "class 16 control %#x" % b["Control"]["UserAccountControl"])
    if cls == 21:
        a = b["All"]
        ck.check(a["UserName"] == "WKS1$", "class 21 name")
        for f in ("LmOwfPassword", "NtOwfPassword"):
            ck.check(a[f]["Length"] == 0, "class 21 %s comes back: %d" % (f, a[f]["Length"]))

# ---- Groups, aliases, look-ups ----------------------------------------------------------------
r = samr.hSamrCreateGroupInDomain(d, domain, "ozkgrp")
group, group_rid = r["GroupHandle"], r["RelativeId"]
ck.check(status_of(lambda: samr.hSamrAddMemberToGroup(d, group, names["tuser"], 7)) == 0,
         "add tuser to the group")
members = samr.hSamrGetMembersInGroup(d, group)["Members"]
ck.check(names["tuser"] in [m["Data"] for m in members["Members"]], "group members")
# Display classes 2 (machines) and 3 (groups) now that each has an entry.
for cls, arm, name in ((2, "MachineInformation", "WKS1$"), (3, "GroupInformation", "ozkgrp")):
    r = samr.hSamrQueryDisplayInformation(d, domain, cls)["Buffer"][arm]["Buffer"]
    ck.check(name in [e["AccountName"] for e in r], "display class %d: %s" % (cls, name))
# Class 4: 8-bit counted names, sent as they are.
oem = samr.hSamrQueryDisplayInformation(d, domain, 4)["Buffer"]["OemUserInformation"]["Buffer"]
ck.check("tuser" in [e["OemAccountName"] for e in oem], "display class 4")
r = samr.hSamrCreateAliasInDomain(d, domain, "ozkalias")
alias, alias_rid = r["AliasHandle"], r["RelativeId"]
tuser_sid = dtypes.RPC_SID()
tuser_sid.fromCanonical("%s-%d" % (sid.formatCanonical(), names["tuser"]))
ck.check(status_of(lambda: samr.hSamrAddMemberToAlias(d, alias, tuser_sid)) == 0,
         "add tuser to the alias")
am = samr.hSamrGetMembersInAlias(d, alias)["Members"]
ck.check([s["SidPointer"].formatCanonical() for s in am["Sids"]] == [tuser_sid.formatCanonical()],
         "alias members")
arr = samr.SAMPR_PSID_ARRAY()
e = samr.PSAMPR_SID_INFORMATION()
e["SidPointer"] = tuser_sid
arr["Sids"].append(e)
arr["Count"] = 1
ms = samr.hSamrGetAliasMembership(d, domain, arr)["Membership"]
ck.check(alias_rid in [m["Data"] for m in ms["Element"]], "alias membership")
r = samr.hSamrLookupNamesInDomain(d, domain, ["tuser", "ozkgrp"])
ck.check([x["Data"] for x in r["RelativeIds"]["Element"]] == [names["tuser"], group_rid],
         "look-up of names")
r = samr.hSamrLookupIdsInDomain(d, domain, [names["tuser"], alias_rid])
ck.check([x["Data"] for x in r["Names"]["Element"]] == ["tuser", "ozkalias"], "look-up of ids")
tuser_h = samr.hSamrOpenUser(d, domain, userId=names["tuser"])["UserHandle"]
gs = samr.hSamrGetGroupsForUser(d, tuser_h)["Groups"]
ck.check(group_rid in [g["RelativeId"] for g in gs["Groups"]], "groups of tuser")
pi = samr.hSamrGetUserDomainPasswordInformation(d, tuser_h)["PasswordInformation"]
ck.check(pi["MinPasswordLength"] < 100, "user's domain password information")
sd = samr.hSamrQuerySecurityObject(d, tuser_h, 4)["SecurityDescriptor"]
raw = sd["SecurityDescriptor"]
raw = b"".join(raw) if isinstance(raw, list) else bytes(raw)
ck.check(sd["Length"] >= 20 and raw[:1] == b"\x01" and raw[3] & 0x80,
         "security object %r" % raw[:8])

# ---- What the interface refuses ---------------------------------------------------------------
for op in (54, 55, 57, 64):
    f = fault_of(d, op, b"\0" * 64)
    ck.check(f == 1745, "opnum %d fault %s" % (op, f))
handle = tuser_h if isinstance(tuser_h, bytes) else tuser_h.getData()
for cls, want in ((15, 1733), (25, 1733), (19, None), (22, None)):
    f = fault_of(d, 36, handle + struct.pack("<H", cls))
    ok = f == want
    ck.check(ok, "query user class %d: fault %s" % (cls, f))
stub = (domain if isinstance(domain, bytes) else domain.getData()) + struct.pack("<LLLL", 1001, 1000, 0, 1001)
stub += struct.pack("<HHL", 0, 0, 0) * 1001
f = fault_of(d, 17, stub)
ck.check(f == 1734, "1001 names: fault %s" % f)

# Logon hours: 168 units per week send 21 bytes of the 1260 reserved.
lh = samr.hSamrQueryInformationUser(d, tuser_h, 3)["Buffer"]["Logon"]["LogonHours"]
ck.check(lh["UnitsPerWeek"] == 168 and len(lh["LogonHours"]) == 21,
         "logon hours: %d units, %d bytes" % (lh["UnitsPerWeek"], len(lh["LogonHours"])))
# Domain class 9: one 8-byte value aligned to 8 (referent, class, 2 pad bytes, value, status).
dh = domain if isinstance(domain, bytes) else domain.getData()
d.call(8, dh + struct.pack("<H", 9))
rep = d.recv()
ck.check(len(rep) == 20 and struct.unpack_from("<H", rep, 4)[0] == 9 and
         struct.unpack_from("<L", rep, 16)[0] == 0, "domain class 9 reply %s" % rep.hex())
# A close answers 20 zero bytes: the handle ended.
extra = samr.hSamrOpenUser(d, domain, userId=names["tuser"])["UserHandle"]
d.call(1, extra if isinstance(extra, bytes) else extra.getData())
rep = d.recv()
ck.check(rep == b"\0" * 24, "close reply %s" % rep.hex())

# ---- Deletes --------------------------------------------------------------------------------
ck.check(status_of(lambda: samr.hSamrRemoveMemberFromAlias(d, alias, tuser_sid)) == 0,
         "remove from the alias")
for what, fn in (("alias", lambda: samr.hSamrDeleteAlias(d, alias)),
                 ("group member",
                  lambda: samr.hSamrRemoveMemberFromGroup(d, group, names["tuser"])),
                 ("group", lambda: samr.hSamrDeleteGroup(d, group)),
                 ("user", lambda: samr.hSamrDeleteUser(d, wks))):
    try:
        r = fn()
        ck.check(r["ErrorCode"] == 0, "delete %s" % what)
    except Exception as e:
        ck.check(False, "delete %s: %s" % (what, e))
for h in (tuser_h, domain, server):
    ck.check(status_of(lambda: samr.hSamrCloseHandle(d, h)) == 0, "close")
d.disconnect()

# ---- Handles of ended associations -----------------------------------------------------------
# The library's table holds 4096 handles: three pipes of one session that each leave 1400 open
# and end with their tree pass only when the rundown releases what an ended association held.
def open_user(c, dm):
    try:
        samr.hSamrOpenUser(c, dm, userId=names["tuser"])
        return True
    except Exception:
        return False


session = bed.impacket_conn("IMPCLI02", timeout=30)
session.login("Administrator", bed.ADMIN_PASSWORD, "TESTDOM")
for rnd in range(3):
    tr = transport.SMBTransport("127.0.0.1", 139, r"\samr", smb_connection=session)
    c = tr.get_dce_rpc()
    c.connect()
    c.bind(samr.MSRPC_UUID_SAMR)
    s1 = samr.hSamrConnect(c)["ServerHandle"]
    dm = samr.hSamrOpenDomain(c, s1, domainId=sid)["DomainHandle"]
    # A handle the previous round left is released once its rundown has run.
    ok = all(open_user(c, dm) or bed.wait_for(lambda: open_user(c, dm), 10) for _ in range(1398))
    ck.check(ok, "round %d: 1400 handles" % rnd)
    tr.disconnect()
    if not ok:
        break
session.close()

# ---- As tuser -------------------------------------------------------------------------------
NEW = "N3wPassw0rd"
t = bed.rpc("samr", samr.MSRPC_UUID_SAMR)
ts = samr.hSamrConnect(t)["ServerHandle"]
tsid = samr.hSamrLookupDomainInSamServer(t, ts, "TESTDOM")["DomainId"]
td = samr.hSamrOpenDomain(t, ts, domainId=tsid)["DomainHandle"]
tu = samr.hSamrOpenUser(t, td, samr.USER_CHANGE_PASSWORD, names["tuser"])["UserHandle"]
ck.check(status_of(lambda: samr.hSamrChangePasswordUser(t, tu, bed.PASSWORD, NEW)) == 0,
         "tuser changes his password")
ck.check(status_of(lambda: samr.hSamrCreateUserInDomain(t, td, "nobody1")) == ACCESS_DENIED,
         "tuser may not create")
t.disconnect()
rc, out = bed.smbclient(("-c", "exit"), password=NEW)
ck.check(rc == 0, "the new password logs on: %s" % out[-300:])
rc, out = bed.smbclient(("-c", "exit"))
ck.check(rc != 0, "the old password no longer logs on: %s" % out[-300:])

cap = bed.path("artifacts", "capture.pcapng")
if os.path.exists(cap):
    bad = subprocess.run(["tshark", "-r", cap, "-o", "tcp.analyze_sequence_numbers:FALSE", "-Y",
                          "samr && _ws.malformed"], capture_output=True, text=True).stdout
    ck.check(not bad.strip(), "malformed samr frames:\n" + bad[:2000])
ck.done()
