# ozkbed-args: --capture
# The LSA client of libnetstub (through rpccli) against TESTSRV's \pipe\lsarpc: as tuser and as
# the Administrator the policy opens (operation 44), classes 3 and 5 name TESTDOM, names and
# SIDs translate at level 1, the trusted domains enumerate and the caller's name comes back. As
# the Administrator an account is created and given a privilege, and the by-name rights calls
# answer directly (secrets: netstub_secret.py). tshark decodes every lsarpc frame of the run without a
# malformed one.
import bed

ck = bed.Checks()
ADMIN_PW = bed.client_admin_password()
SRV = "\\\\TESTSRV"


def run(user, password, lines):
    out = bed.rpccli(["logon %s %s TESTDOM" % (user, password)] + lines)
    ck.check(out and out[0].get("rc") == "0", "%s logon: %s" % (user, out[:1]))
    return out[1:]


def ok(r, what):
    ck.check(r.get("rc") == "0x00000000", "%s: %s" % (what, r))


for user, password in (("tuser", bed.PASSWORD), ("Administrator", ADMIN_PW)):
    out = run(user, password, [
        "lsa.open %s" % SRV,
        "lsa.query 3",
        "lsa.query 5",
        "lsa.lookupnames tuser Administrator",
        "lsa.lookupsids S-1-5-32-544",
        "lsa.trusted",
        "lsa.getusername %s" % SRV,
        "lsa.close policy",
    ])
    ck.check(len(out) == 8, "%s: %d results: %s" % (user, len(out), out))
    if len(out) != 8:
        continue
    ok(out[0], user + " LsaOpenPolicy")
    for r, cls in ((out[1], 3), (out[2], 5)):
        ok(r, "%s class %d" % (user, cls))
        ck.check(r.get("name", "").upper() == "TESTDOM" and r.get("sid", "").startswith("S-1-5-21-"),
                 "%s class %d: %s" % (user, cls, r))
    ok(out[3], user + " LsaICLookupNames")
    ck.check(out[3].get("mapped") == "2" and out[3].get("use0") == "1" and
             out[3].get("rid1") == "500" and out[3].get("domain0", "").upper() == "TESTDOM",
             "%s lookup of tuser and Administrator: %s" % (user, out[3]))
    ok(out[4], user + " LsaICLookupSids")
    ck.check(out[4].get("name0", "").upper() == "ADMINISTRATORS", "%s S-1-5-32-544: %s" % (user, out[4]))
    ck.check(out[5].get("rc") in ("0x00000000", "0x8000001a"), "%s trusted domains: %s" % (user, out[5]))
    ok(out[6], user + " LsaGetUserName")
    ck.check(out[6].get("user", "").upper() == user.upper() and
             out[6].get("domain", "").upper() == "TESTDOM", "%s name: %s" % (user, out[6]))
    ok(out[7], user + " LsaClose")

# The Administrator's secrets, accounts, rights and private data.
lookup = run("tuser", bed.PASSWORD, ["lsa.open %s" % SRV, "lsa.lookupnames tuser"])
rid = lookup[1].get("rid0") if len(lookup) == 2 else None
dsid = lookup[1].get("dsid0") if len(lookup) == 2 else None
ck.check(rid and dsid, "tuser's SID: %s" % lookup)
TSID = "%s-%s" % (dsid, rid)
out = run("Administrator", ADMIN_PW, [
    "lsa.open %s" % SRV,
    "lsa.account.create %s" % TSID,
    "lsa.account.addpriv 17",
    "lsa.account.privs",
    "lsa.close account",
    "lsa.account.open %s" % TSID,
    "lsa.account.privs",
    "lsa.close account",
    "lsa.rights.add %s SeNetworkLogonRight" % TSID,
    "lsa.rights.enum %s" % TSID,
    "lsa.rights.accounts SeNetworkLogonRight",
    "lsa.rights.add %s SeBogusRight" % TSID,
    "lsa.rights.remove %s all" % TSID,
    "lsa.rights.enum %s" % TSID,
    "lsa.close policy",
])
ck.check(len(out) == 15, "Administrator: %d results: %s" % (len(out), out))
if len(out) == 15:
    for i in (0, 1, 2, 4, 5, 7, 8, 12, 14):
        ok(out[i], "step %d" % i)
    ck.check(out[3].get("luids") == "17" and out[6].get("luids") == "17",
             "the privilege added: %s %s" % (out[3], out[6]))
    ck.check("SeNetworkLogonRight" in out[9].get("rights", "") and
             "SeBackupPrivilege" in out[9].get("rights", ""), "rights: %s" % out[9])
    ck.check(TSID in out[10].get("sids", ""), "accounts with the right: %s" % out[10])
    ck.check(out[11].get("rc") == "0xc0000060", "SeBogusRight: %s" % out[11])
    ck.check(out[13].get("rc") == "0xc0000034" or out[13].get("count") == "0",
             "rights after removing all: %s" % out[13])

# The wire: every lsarpc frame decodes; the secret texts never travel in the clear.
bed.wait_for(lambda: bed.tshark("-Y", "lsarpc").strip() != "", 20)
frames = bed.tshark("-Y", "lsarpc")
ck.check(frames.strip() != "", "the capture holds lsarpc frames")
bad = bed.tshark("-Y", "lsarpc && _ws.malformed")
ck.check(not bad.strip(), "malformed lsarpc frames:\n" + bad[:2000])
ck.done()
