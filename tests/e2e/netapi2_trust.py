# ozkbed-args: --peer --peer-ini workstation:domain=OTHERDOM --capture
# The Net API's trust calls (rpccli's net32.trust and net32.permit lines) between two primaries:
# TESTDOM on TESTSRV and OTHERDOM on PEERSRV, each with its ozk.dmn so that TESTSRV's
# NetGetDCName finds PEERSRV by the primary query. impacket's samr and lsad on each host are
# the oracle. On PEERSRV NetTrustAddPermittedToTrustDomain("TESTDOM") makes TESTDOM$ with
# account control 0x40, listed with the account's own SID; its own domain gives 6428. On TESTSRV
# NetTrustAddTrustedDomain("OTHERDOM") with a wrong password gives 86 and makes nothing; with the
# right one 0, the secret G$$OTHERDOM (the password as both values) and the trusted-domain
# object with OTHERDOM's SID; without TESTDOM$ on PEERSRV 6506 with both made. The deletions
# remove them; an unknown domain without a secret gives the secret's 2. Every add leaves the
# caller's logon as it was. The bed's capture (lo and nbv0) and one of PEERSRV's own loopback,
# where its rpccli talks to its server, hold no malformed frame and neither password in clear.
import os

import bed
from impacket import crypto, ntlm
from impacket.dcerpc.v5 import lsad, samr, transport
from impacket.dcerpc.v5.dtypes import MAXIMUM_ALLOWED
from impacket.smbconnection import SMB_DIALECT, SMBConnection
from Cryptodome.Hash import MD4

ck = bed.Checks()
ADMIN_PW = bed.client_admin_password()
bed.ADMIN_PASSWORD = ADMIN_PW
PEER_PW = "Adm1nOtherDm"
PEER_ENV = bed.peer_env()
TRUST_PW = "TrustPw75"

# PEERSRV's Administrator gets a password of its own.
pwfile = bed.path("peer_admin75.pw")
with open(pwfile, "w") as f:
    f.write(PEER_PW + "\n")
os.chmod(pwfile, 0o600)
rc, out, err = bed.peer_run([os.environ["BED_LEDGERCTL"], "passwd", "Administrator",
                             "--password-file", pwfile], env=PEER_ENV)
ck.check(rc == 0, "PEERSRV's Administrator password: %d %s" % (rc, err))

# PEERSRV's loopback, captured in its network namespace: its rpccli's calls to its own server.
caps = bed.TrustCaptures(ck)


def parse(text):
    out = []
    for line in text.splitlines():
        d = {}
        for f in line.split():
            k, _, v = f.partition("=")
            d[k] = v
        out.append(d)
    return out


def testsrv(lines):
    """rpccli on TESTSRV as its Administrator: the result of each line."""
    out = bed.rpccli(["logon Administrator %s TESTDOM" % ADMIN_PW] + lines)
    ck.check(out and out[0].get("rc") == "0", "logon on TESTSRV: %s" % out[:1])
    return (out[1:] + [{}] * len(lines))[:len(lines)]


def peersrv(lines):
    """rpccli on PEERSRV as its Administrator."""
    text = "\n".join(["logon Administrator %s OTHERDOM" % PEER_PW] + lines) + "\n"
    rc, o, err = bed.peer_run([bed.RPCCLI], stdin=text, env=PEER_ENV)
    out = parse(o)
    ck.check(out and out[0].get("rc") == "0", "logon on PEERSRV: %s %s" % (out[:1], err[-500:]))
    return (out[1:] + [{}] * len(lines))[:len(lines)]


def connect(host, addr, domain, password, pipe, uuid, name):
    c = SMBConnection(host, addr, myName=name, sess_port=139, preferredDialect=SMB_DIALECT,
                      timeout=30)
    c.login("Administrator", password, domain)
    t = transport.SMBTransport(addr, 139, "\\" + pipe, smb_connection=c)
    d = t.get_dce_rpc()
    d.connect()
    d.bind(uuid)
    return d


ck.check(bed.start_netlogon() == 0, "ozk.dmn on TESTSRV")
ck.check(bed.start_netlogon(peer=True) == 0, "ozk.dmn on PEERSRV")
ck.check(bed.wait_for(lambda: bed.scnts(bed.SC_SERVERTYPE) & 0x08, 60), "TESTSRV's netlogon")
ck.check(bed.wait_for(lambda: bed.peer_servertype() & 0x08, 60), "PEERSRV's netlogon: %#x" % bed.peer_servertype())

# OTHERDOM's SID, from PEERSRV's own policy.
pl = connect("PEERSRV", "10.77.0.2", "OTHERDOM", PEER_PW, "lsarpc", lsad.MSRPC_UUID_LSAD,
             "IMPLSA75")
ppol = lsad.hLsarOpenPolicy2(pl, MAXIMUM_ALLOWED)["PolicyHandle"]
OTHER_SID = lsad.hLsarQueryInformationPolicy(
    pl, ppol, lsad.POLICY_INFORMATION_CLASS.PolicyAccountDomainInformation)[
    "PolicyInformation"]["PolicyAccountDomainInfo"]["DomainSid"].formatCanonical()
pl.disconnect()

ps = connect("PEERSRV", "10.77.0.2", "OTHERDOM", PEER_PW, "samr", samr.MSRPC_UUID_SAMR,
             "IMPSAM75")
pserver = samr.hSamrConnect(ps)["ServerHandle"]
pdom_sid = samr.hSamrLookupDomainInSamServer(ps, pserver, "OTHERDOM")["DomainId"]
pdom = samr.hSamrOpenDomain(ps, pserver, domainId=pdom_sid)["DomainHandle"]


def peer_account(name):
    """(relative id, account control) of an account on PEERSRV, or None."""
    try:
        rid = samr.hSamrLookupNamesInDomain(ps, pdom, (name,))["RelativeIds"]["Element"][0]["Data"]
    except samr.DCERPCSessionError:
        return None
    h = samr.hSamrOpenUser(ps, pdom, samr.MAXIMUM_ALLOWED, rid)["UserHandle"]
    info = samr.hSamrQueryInformationUser2(
        ps, h, samr.USER_INFORMATION_CLASS.UserControlInformation)["Buffer"]
    samr.hSamrCloseHandle(ps, h)
    return rid, info["Control"]["UserAccountControl"]


# ---- The trusted side: PEERSRV permits TESTDOM to trust it ----------------------------------
out = peersrv(["net32.permitadd @null TESTDOM %s" % TRUST_PW, "net32.permitenum @null 0",
               "net32.permitenum @null 1", "net32.permitadd @null otherdom x"])
acct = peer_account("TESTDOM$")
ck.check(out[0].get("rc") == "0" and acct is not None and acct[1] == 0x40,
         "TESTDOM$ on PEERSRV: %s %s" % (out[0], acct))
ck.check(out[1].get("rc") == "0" and out[1].get("read") == "1" and
         out[1].get("name0") == "TESTDOM", "permitted, level 0: %s" % out[1])
want_sid = "%s-%d" % (OTHER_SID, acct[0] if acct else 0)
ck.check(out[2].get("rc") == "0" and out[2].get("name0") == "TESTDOM" and
         out[2].get("sid0") == want_sid, "permitted, level 1: %s want %s" % (out[2], want_sid))
ck.check(out[3].get("rc") == "6428", "PEERSRV's own domain: %s" % out[3])

# ---- The trusting side: TESTSRV trusts OTHERDOM ---------------------------------------------
tl = bed.rpc("lsarpc", lsad.MSRPC_UUID_LSAD, admin=True, name="IMPTLSA75")
tpol = lsad.hLsarOpenPolicy2(tl, MAXIMUM_ALLOWED)["PolicyHandle"]
KEY = MD4.new(ntlm.compute_nthash(ADMIN_PW)).digest()


def trusted():
    """TESTSRV's trusted domains by name: their SIDs."""
    try:
        r = lsad.hLsarEnumerateTrustedDomains(tl, tpol)
    except lsad.DCERPCSessionError as e:
        if e.get_error_code() == 0x8000001A:
            return {}
        raise
    return {e["Name"]: e["Sid"].formatCanonical() for e in r["EnumerationBuffer"]["Information"]}


def secret_values(name):
    """The current and old values of a secret on TESTSRV, or None when it does not exist."""
    try:
        h = lsad.hLsarOpenSecret(tl, tpol, name)["SecretHandle"]
    except lsad.DCERPCSessionError:
        return None
    r = lsad.hLsarQuerySecret(tl, h)
    lsad.hLsarClose(tl, h)
    values = []
    for f in ("EncryptedCurrentValue", "EncryptedOldValue"):
        v = r[f]
        values.append(crypto.decryptSecret(KEY, b"".join(v["Buffer"])) if v else None)
    return values


out = testsrv(["net32.trustadd @null OTHERDOM WrongPw75"])
ck.check(out[0].get("rc") == "86" and out[0].get("logon") == "same",
         "a wrong password: %s" % out[0])
ck.check("OTHERDOM" not in trusted() and secret_values("G$$OTHERDOM") is None,
         "nothing made for a wrong password: %s" % trusted())

out = testsrv(["net32.trustadd @null OTHERDOM %s" % TRUST_PW, "net32.trustenum @null 1",
               "net32.trustadd @null TESTDOM x"])
ck.check(out[0].get("rc") == "0" and out[0].get("logon") == "same", "the trust: %s" % out[0])
ck.check(trusted().get("OTHERDOM") == OTHER_SID, "trusted-domain object: %s want %s" %
         (trusted(), OTHER_SID))
values = secret_values("G$$OTHERDOM")
ck.check(values == [TRUST_PW.encode("utf-16-le")] * 2, "G$$OTHERDOM: %r" % values)
ck.check(out[1].get("rc") == "0" and out[1].get("name0") == "OTHERDOM" and
         out[1].get("sid0") == OTHER_SID, "trusted, level 1: %s" % out[1])
ck.check(out[2].get("rc") == "6428", "TESTSRV's own domain: %s" % out[2])

out = testsrv(["net32.trustdel @null otherdom", "net32.trustenum @null 0",
               "net32.trustdel @null NOSUCHDOM"])
ck.check(out[0].get("rc") == "0" and "OTHERDOM" not in trusted() and
         secret_values("G$$OTHERDOM") is None, "removed: %s %s" % (out[0], trusted()))
ck.check(out[1].get("rc") == "0" and out[1].get("read") == "0", "none left: %s" % out[1])
ck.check(out[2].get("rc") == "2", "an unknown domain: %s" % out[2])

# Without TESTDOM$ on PEERSRV the trust is made on this side only: 6506.
out = peersrv(["net32.permitdel @null TESTDOM", "net32.permitdel @null TESTDOM"])
ck.check(out[0].get("rc") == "0" and peer_account("TESTDOM$") is None,
         "TESTDOM$ removed: %s" % out[0])
ck.check(out[1].get("rc") == "2220", "a second removal: %s" % out[1])
out = testsrv(["net32.trustadd @null OTHERDOM %s" % TRUST_PW, "net32.trustdel @null OTHERDOM"])
ck.check(out[0].get("rc") == "6506" and out[0].get("logon") == "same",
         "not permitted: %s" % out[0])
ck.check(out[1].get("rc") == "0" and secret_values("G$$OTHERDOM") is None,
         "removed again: %s" % out[1])

tl.disconnect()
ps.disconnect()


caps.check((TRUST_PW, "WrongPw75"), "lsarpc", "samr")
ck.done()
