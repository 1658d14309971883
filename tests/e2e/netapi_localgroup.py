# ozkbed-args: --capture
# The Net API's local-group calls (through rpccli's net32 lines) against TESTSRV. As the
# Administrator a local group is created with a comment, given tuser, the Administrator and
# the group Domain Users, listed two by two, renamed, given a new member list and deleted;
# impacket's samr calls (LookupNamesInDomain, OpenAlias, QueryInformationAlias,
# GetMembersInAlias) see every step. "Administrators" cannot be added (1379) and is found in the
# Builtin domain. As tuser the member and delete calls are refused
# (5), an add is answered as the server answers impacket's, and the reads succeed. tshark decodes every
# samr and lsarpc frame without a malformed one.
import bed
from impacket.dcerpc.v5 import lsad, lsat, samr

ck = bed.Checks()
ADMIN_PW = bed.client_admin_password()


def run(user, password, lines):
    out = bed.rpccli(["logon %s %s TESTDOM" % (user, password)] + lines)
    ck.check(out and out[0].get("rc") == "0", "%s logon: %s" % (user, out[:1]))
    out = out[1:]
    ck.check(len(out) == len(lines), "%s: %d results for %d lines: %s" %
             (user, len(out), len(lines), out))
    return out + [{}] * (len(lines) - len(out))


def txt(v):
    return v.decode("utf-16-le") if isinstance(v, bytes) else str(v)


def oracle(name):
    """(comment, member SIDs) of the account domain's alias name as impacket reads them, or
    None when there is none."""
    d = bed.rpc("samr", samr.MSRPC_UUID_SAMR)
    try:
        server = samr.hSamrConnect(d)["ServerHandle"]
        dsid = samr.hSamrLookupDomainInSamServer(d, server, "TESTDOM")["DomainId"]
        domain = samr.hSamrOpenDomain(d, server, domainId=dsid)["DomainHandle"]
        try:
            r = samr.hSamrLookupNamesInDomain(d, domain, (name,))
        except Exception:
            return None
        rid = r["RelativeIds"]["Element"][0]["Data"]
        alias = samr.hSamrOpenAlias(d, domain, aliasId=rid)["AliasHandle"]
        info = samr.hSamrQueryInformationAlias(d, alias)["Buffer"]["General"]
        members = samr.hSamrGetMembersInAlias(d, alias)["Members"]
        return (txt(info["AdminComment"]),
                sorted(s["SidPointer"].formatCanonical() for s in members["Sids"]))
    finally:
        d.disconnect()


t = bed.rpc("lsarpc", lsat.MSRPC_UUID_LSAT)
policy = lsad.hLsarOpenPolicy2(t, lsat.POLICY_LOOKUP_NAMES)["PolicyHandle"]
r = lsat.hLsarLookupNames(t, policy, ("tuser",))
DSID = r["ReferencedDomains"]["Domains"][0]["Sid"].formatCanonical()
TSID = "%s-%d" % (DSID, r["TranslatedSids"]["Sids"][0]["RelativeId"])
t.disconnect()
ADMINS = DSID + "-500"
GROUP = DSID + "-513"
SRV = "TESTSRV"

out = run("Administrator", ADMIN_PW, [
    "net32.lgadd %s Administrators" % SRV,
    "net32.lgadd %s ozklocal first_comment" % SRV,
    "net32.lgaddmember %s ozklocal %s" % (SRV, TSID),
    "net32.lgaddmember %s ozklocal %s" % (SRV, ADMINS),
    "net32.lgaddmember %s ozklocal %s" % (SRV, GROUP),
    "net32.lggetinfo \\\\%s ozklocal 1" % SRV,
    "net32.lgmembers %s ozklocal 1" % SRV,
    "net32.lgmembers %s ozklocal 0 90" % SRV,
    "net32.lggetinfo %s administrators 1" % SRV,
])
ck.check(out[0].get("rc") == "1379", "add Administrators: %s" % out[0])
for i in range(1, 5):
    ck.check(out[i].get("rc") == "0", "step %d: %s" % (i, out[i]))
ck.check(out[5].get("name") == "ozklocal" and out[5].get("comment") == "first_comment",
         "get info: %s" % out[5])
ck.check(oracle("ozklocal") == ("first_comment", sorted([TSID, ADMINS, GROUP])),
         "impacket after the adds: %s" % (oracle("ozklocal"),))
m = out[6]
named = {m.get("sid%d" % i): (m.get("name%d" % i), m.get("use%d" % i))
         for i in range(int(m.get("count", "0")))}
ck.check(m.get("rc") == "0" and m.get("total") == "3" and
         named.get(TSID, ("", ""))[0].upper() == "TESTDOM\\TUSER" and named[TSID][1] == "1" and
         named.get(ADMINS, ("", ""))[0].upper() == "TESTDOM\\ADMINISTRATOR" and
         named.get(ADMINS)[1] == "1" and named.get(GROUP, ("", ""))[1] == "2" and
         named[GROUP][0].upper() == "TESTDOM\\DOMAIN_USERS", "members by name: %s" % m)
m = out[7]
ck.check(m.get("rc") == "0" and m.get("count") == "3" and int(m.get("calls", "0")) >= 2 and
         m.get("total") == "3" and
         sorted(m.get("sid%d" % i) for i in range(3)) == sorted([TSID, ADMINS, GROUP]),
         "members resumed in small pieces: %s" % m)
ck.check(out[8].get("rc") == "0" and out[8].get("name") == "Administrators",
         "Administrators found in Builtin: %s" % out[8])

def impacket_may_create():
    """Whether the server lets tuser create an alias in the account domain (impacket's
    SamrCreateAliasInDomain); the alias made is deleted again."""
    d = bed.rpc("samr", samr.MSRPC_UUID_SAMR)
    try:
        server = samr.hSamrConnect(d)["ServerHandle"]
        dsid = samr.hSamrLookupDomainInSamServer(d, server, "TESTDOM")["DomainId"]
        domain = samr.hSamrOpenDomain(d, server, domainId=dsid)["DomainHandle"]
        try:
            samr.hSamrCreateAliasInDomain(d, domain, "ozkimpacket")
        except Exception:
            return False
    finally:
        d.disconnect()
    run("Administrator", ADMIN_PW, ["net32.lgdel %s ozkimpacket" % SRV])
    return True


# tuser reads; the changes that need rights are refused; an alias is created where the server
# lets impacket as tuser create one.
MAY_CREATE = impacket_may_create()
out = run("tuser", bed.PASSWORD, [
    "net32.lggetinfo %s ozklocal 0" % SRV,
    "net32.lgmembers %s ozklocal 0" % SRV,
    "net32.lgadd %s ozktuser" % SRV,
    "net32.lgaddmember %s ozklocal %s" % (SRV, DSID + "-500"),
    "net32.lgsetmembers %s ozklocal" % SRV,
    "net32.lgdel %s ozklocal" % SRV,
])
ck.check(out[0].get("rc") == "0" and out[0].get("name") == "ozklocal", "tuser get: %s" % out[0])
ck.check(out[1].get("rc") == "0" and out[1].get("count") == "3", "tuser members: %s" % out[1])
ck.check(out[2].get("rc") == ("0" if MAY_CREATE else "5"),
         "tuser's add as the server allows impacket's (%s): %s" % (MAY_CREATE, out[2]))
if out[2].get("rc") == "0":
    run("Administrator", ADMIN_PW, ["net32.lgdel %s ozktuser" % SRV])
for i in range(3, 6):
    ck.check(out[i].get("rc") == "5", "tuser change %d refused: %s" % (i, out[i]))
ck.check(oracle("ozklocal") == ("first_comment", sorted([TSID, ADMINS, GROUP])),
         "impacket after tuser: %s" % (oracle("ozklocal"),))

out = run("Administrator", ADMIN_PW, [
    "net32.lgsetinfo %s ozklocal 1 @null ignored" % SRV,
    "net32.lgsetinfo %s ozklocal 1002 second_comment" % SRV,
    "net32.lgsetmembers %s ozklocal %s %s" % (SRV, TSID, ADMINS),
    "net32.lgsetmembers %s ozklocal %s %s" % (SRV, ADMINS, TSID),
    "net32.lgsetinfo %s ozklocal 0 ozkrenamed" % SRV,
    "net32.lggetinfo %s ozkrenamed 1" % SRV,
])
for i in range(5):
    ck.check(out[i].get("rc") == "0", "change %d: %s" % (i, out[i]))
ck.check(out[5].get("comment") == "second_comment", "renamed: %s" % out[5])
ck.check(oracle("ozklocal") is None, "the old name is gone")
ck.check(oracle("ozkrenamed") == ("second_comment", sorted([TSID, ADMINS])),
         "impacket after the new list: %s" % (oracle("ozkrenamed"),))
out = run("Administrator", ADMIN_PW, [
    "net32.lgsetmembers %s ozkrenamed" % SRV,
    "net32.lgmembers %s ozkrenamed 1" % SRV,
    "net32.lgdel %s ozkrenamed" % SRV,
    "net32.lgdel %s ozkrenamed" % SRV,
])
ck.check(out[0].get("rc") == "0" and out[1].get("rc") == "0" and out[1].get("count") == "0",
         "emptied: %s" % out[:2])
ck.check(out[2].get("rc") == "0" and out[3].get("rc") == "1376", "deleted: %s" % out[2:])
ck.check(oracle("ozkrenamed") is None, "impacket: deleted")

for proto in ("samr", "lsarpc"):
    bed.wait_for(lambda: bed.tshark("-Y", proto).strip() != "", 20)
    bad = bed.tshark("-Y", "%s && _ws.malformed" % proto)
    ck.check(not bad.strip(), "malformed %s frames:\n%s" % (proto, bad[:2000]))
ck.done()
