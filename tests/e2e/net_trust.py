# ozkbed-args: --peer --peer-ini workstation:domain=OTHERDOM --capture
# net trust between two primaries, run by root on each: TESTDOM on TESTSRV, OTHERDOM on PEERSRV
# (each with its ozk.dmn, through which TESTSRV finds PEERSRV). /ALLOW on PEERSRV makes the trust
# account TESTDOM$, /ADD on TESTSRV the trusted-domain object and its secret (impacket's samr and
# lsad read them back); net trust on each host prints the domain (6418), the trusted list (6401)
# and the permitted list (6402), 3683 for an empty one. A second /ALLOW gives 6424, a second
# /ADD 6423; /DELETE and /DISALLOW remove them, and again give 6425 and 6426; /ADD while PEERSRV
# permits nothing gives 6506 with the domain (the objects made on this side); the password asked
# twice under tmux ("*") is the one that reaches PEERSRV. The bed's capture (lo and nbv0) and one
# of PEERSRV's own loopback, where its net talks to its server, hold no malformed frame and never
# the trust password in clear.
import os

import bed
from impacket.dcerpc.v5 import lsad, samr, transport
from impacket.dcerpc.v5.dtypes import MAXIMUM_ALLOWED
from impacket.smbconnection import SMB_DIALECT, SMBConnection

ck = bed.Checks()
C = bed.collapse
ADMIN_PW = bed.client_admin_password()
bed.ADMIN_PASSWORD = ADMIN_PW
PEER_PW = "Adm1nOtherDm"
PEER_ENV = bed.peer_env()
HOME = bed.path("artifacts")
TRUST_PW = "TrustPw75"

pwfile = bed.path("peer_admin75.pw")
with open(pwfile, "w") as f:
    f.write(PEER_PW + "\n")
os.chmod(pwfile, 0o600)
rc, out, err = bed.peer_run([os.environ["BED_LEDGERCTL"], "passwd", "Administrator",
                             "--password-file", pwfile], env=PEER_ENV)
ck.check(rc == 0, "PEERSRV's Administrator password: %d %s" % (rc, err))
caps = bed.TrustCaptures(ck)


def net(*args):
    return bed.net(list(args), env={"HOME": HOME})


def peer_net(*args):
    return bed.peer_run([bed.NET] + list(args), env=dict(PEER_ENV, QVNETHLP="1", HOME=HOME))


def has(text, *pieces):
    t = C(text)
    return all(C(p) in t for p in pieces)


def ok(r, what):
    rc, out, err = r
    ck.check(rc == 0 and has(out, bed.msg(3500)), "%s: %d %r %r" % (what, rc, out, err))
    return out


def refused(r, msg, what, *ins):
    rc, out, err = r
    ck.check(rc == 2 and has(err + out, bed.msg(msg, *ins)),
             "%s: want %d: %d %r %r" % (what, msg, rc, out, err))


def listing(out, domain, trusted, permitted):
    """net trust's listing: the domain, then each list (None: 3683)."""
    t = C(out)
    head = C(bed.msg(6418)) + " " + domain
    parts = t.split(C(bed.msg(6402)))
    if not ck.check(t.startswith(head) and len(parts) == 2, "listing of %s: %r" % (domain, out)):
        return
    for names, part in ((trusted, parts[0]), (permitted, parts[1])):
        if names is None:
            ck.check(C(bed.msg(3683)) in part, "empty list in %r" % out)
        else:
            ck.check(C(bed.msg(3683)) not in part and all(n in part.split() for n in names),
                     "%s in %r" % (names, out))


ck.check(bed.start_netlogon() == 0, "ozk.dmn on TESTSRV")
ck.check(bed.start_netlogon(peer=True) == 0, "ozk.dmn on PEERSRV")
ck.check(bed.wait_for(lambda: bed.scnts(bed.SC_SERVERTYPE) & 0x08, 60), "TESTSRV's netlogon")
ck.check(bed.wait_for(lambda: bed.peer_servertype() & 0x08, 60), "PEERSRV's netlogon: %#x" % bed.peer_servertype())

c = SMBConnection("PEERSRV", "10.77.0.2", myName="IMPSAM77", sess_port=139,
                  preferredDialect=SMB_DIALECT, timeout=30)
c.login("Administrator", PEER_PW, "OTHERDOM")
t = transport.SMBTransport("10.77.0.2", 139, "\\samr", smb_connection=c)
ps = t.get_dce_rpc()
ps.connect()
ps.bind(samr.MSRPC_UUID_SAMR)
pserver = samr.hSamrConnect(ps)["ServerHandle"]
pdom = samr.hSamrOpenDomain(ps, pserver, domainId=samr.hSamrLookupDomainInSamServer(
    ps, pserver, "OTHERDOM")["DomainId"])["DomainHandle"]


def peer_control(name):
    try:
        rid = samr.hSamrLookupNamesInDomain(ps, pdom, (name,))["RelativeIds"]["Element"][0]
    except samr.DCERPCSessionError:
        return None
    h = samr.hSamrOpenUser(ps, pdom, samr.MAXIMUM_ALLOWED, rid)["UserHandle"]
    info = samr.hSamrQueryInformationUser2(
        ps, h, samr.USER_INFORMATION_CLASS.UserControlInformation)["Buffer"]
    samr.hSamrCloseHandle(ps, h)
    return info["Control"]["UserAccountControl"]


tl = bed.rpc("lsarpc", lsad.MSRPC_UUID_LSAD, admin=True, name="IMPLSA77")
tpol = lsad.hLsarOpenPolicy2(tl, MAXIMUM_ALLOWED)["PolicyHandle"]


def trusted():
    try:
        r = lsad.hLsarEnumerateTrustedDomains(tl, tpol)
    except lsad.DCERPCSessionError as e:
        if e.get_error_code() == 0x8000001A:
            return []
        raise
    return [e["Name"] for e in r["EnumerationBuffer"]["Information"]]


def secret_exists(name):
    try:
        h = lsad.hLsarOpenSecret(tl, tpol, name)["SecretHandle"]
    except lsad.DCERPCSessionError:
        return False
    lsad.hLsarClose(tl, h)
    return True


rc, out, err = peer_net("trust")
ck.check(rc == 0, "net trust on PEERSRV: %d %r" % (rc, err))
listing(out, "OTHERDOM", None, None)

ok(peer_net("trust", "TESTDOM", TRUST_PW, "/ALLOW"), "/ALLOW on PEERSRV")
ck.check(peer_control("TESTDOM$") == 0x40, "TESTDOM$: %s" % peer_control("TESTDOM$"))
refused(peer_net("trust", "TESTDOM", TRUST_PW, "/ALLOW"), 6424, "a second /ALLOW")

ok(net("trust", "OTHERDOM", TRUST_PW, "/ADD"), "/ADD on TESTSRV")
ck.check("OTHERDOM" in trusted() and secret_exists("G$$OTHERDOM"),
         "the trust on TESTSRV: %s" % trusted())
refused(net("trust", "OTHERDOM", TRUST_PW, "/ADD"), 6423, "a second /ADD")

rc, out, err = net("trust")
ck.check(rc == 0, "net trust on TESTSRV: %d %r" % (rc, err))
listing(out, "TESTDOM", ["OTHERDOM"], None)
rc, out, err = peer_net("trust")
listing(out, "OTHERDOM", None, ["TESTDOM"])

ok(net("trust", "OTHERDOM", "/DELETE"), "/DELETE on TESTSRV")
ck.check("OTHERDOM" not in trusted() and not secret_exists("G$$OTHERDOM"), "removed")
refused(net("trust", "OTHERDOM", "/DELETE"), 6425, "a second /DELETE")
ok(peer_net("trust", "TESTDOM", "/DISALLOW"), "/DISALLOW on PEERSRV")
ck.check(peer_control("TESTDOM$") is None, "TESTDOM$ removed")
refused(peer_net("trust", "TESTDOM", "/DISALLOW"), 6426, "a second /DISALLOW")

# PEERSRV permits nothing now: the objects are made on this side, with 6506.
refused(net("trust", "OTHERDOM", TRUST_PW, "/ADD"), 6506, "/ADD not permitted", "OTHERDOM")
ck.check("OTHERDOM" in trusted() and secret_exists("G$$OTHERDOM"), "made on this side")
ok(net("trust", "OTHERDOM", "/DELETE"), "/DELETE again")

# The password asked twice under tmux: accepted by PEERSRV's trust account, so it is the one
# typed (a wrong one gives 86), and never shown.
ok(peer_net("trust", "TESTDOM", TRUST_PW, "/ALLOW"), "/ALLOW again")
t = bed.Tmux("HOME=%s %s trust OTHERDOM '*' /ADD; echo STATUS=$?" % (HOME, bed.NET),
             name="trustadd")
ck.check(t.wait(bed.msg(4358)) is not None, "the trust password's prompt")
t.keys(TRUST_PW)
ck.check(t.wait(bed.msg(4361)) is not None, "the confirmation prompt")
t.keys(TRUST_PW)
s = t.wait("STATUS=") or ""
ck.check("STATUS=0" in s and TRUST_PW not in s, "net trust OTHERDOM * /ADD: %r" % s)
t.close()
ck.check("OTHERDOM" in trusted() and secret_exists("G$$OTHERDOM"), "made with the typed one")
ok(net("trust", "OTHERDOM", "/DELETE"), "/DELETE of the asked one")
ok(peer_net("trust", "TESTDOM", "/DISALLOW"), "/DISALLOW again")

tl.disconnect()
ps.disconnect()
caps.check((TRUST_PW,), "lsarpc", "samr")
ck.done()
