# net browser with `bedtool browser serve LISTFILE` standing in for TESTSRV's computer browser:
# without /DOMAIN the domains of the list (TESTDOM and OTHERDOM), with /DOMAIN:TESTDOM its
# servers, each asked once over every transport of the controller (the transports impacket's
# NetrWkstaTransportEnum lists) and printed once, sorted without regard to case, names differing
# in case both kept; an empty list prints 3683 with status 0; with the browser stopped 6507,
# status 2; a bad /DOMAIN 3505.
import bed
from impacket.dcerpc.v5 import wkst

ck = bed.Checks()
C = bed.collapse
DOMAINS = ("TESTDOM 4 0 0x80001000 TESTSRV\n"
           "OTHERDOM 4 0 0x80000000 PEERSRV\n")
SERVERS = ("ZULU 4 0 0x00000003 the last\n"
           "TESTSRV 4 0 0x0000900B the controller\n"
           "alpha 4 0 0x00000003\n"
           "ALPHA 4 0 0x00000003\n"
           "MIKE 4 0 0x00001003\n")

ADMIN_PW = bed.client_admin_password()
bed.ADMIN_PASSWORD = ADMIN_PW
d = bed.rpc("wkssvc", wkst.MSRPC_UUID_WKST, admin=True, name="IMPWKS82")
transports = wkst.hNetrWkstaTransportEnum(d, 0)["TotalEntries"]
d.disconnect()
ck.check(transports >= 1, "TESTSRV's transports: %d" % transports)


def browse(text, args):
    b = bed.Browser(text, serve=True)
    try:
        rc, out, err = bed.net(["browser"] + args)
        asked = b.questions()
    finally:
        b.stop()
    return rc, out, err, asked


rc, out, err, asked = browse(DOMAINS, [])
ck.check(rc == 0 and out.split()[:2] == ["OTHERDOM", "TESTDOM"],
         "the domains: %d %r %r" % (rc, out, err))
ck.check(len(asked) == transports, "one question a transport: %s for %d" % (asked, transports))

rc, out, err, asked = browse(SERVERS, ["/DOMAIN:TESTDOM"])
names = out.split()
ck.check(rc == 0 and names[:5] == ["ALPHA", "alpha", "MIKE", "TESTSRV", "ZULU"] and
         C(out).endswith(bed.msg(3500)), "the servers of TESTDOM: %d %r %r" % (rc, out, err))
# Three to a line: 24 columns and a blank each.
ck.check(len(out.splitlines()[0]) == 75, "the first line: %r" % out.splitlines()[:1])
ck.check(len(asked) == transports, "one question a transport: %s" % asked)

rc, out, err, asked = browse("", [])
ck.check(rc == 0 and bed.msg(3683) in C(out), "an empty list: %d %r %r" % (rc, out, err))

b = bed.Browser(DOMAINS, serve=True)
try:
    bed.set_browser_flag(False)
    rc, out, err = bed.net(["browser"])
    ck.check(rc == 2 and bed.msg(6507) in C(err), "no browser: %d %r %r" % (rc, out, err))
finally:
    b.stop()

rc, out, err = bed.net(["browser", "/DOMAIN:bad*dom"])
ck.check(rc == 2 and bed.msg(3505) in C(err), "a bad /DOMAIN: %d %r %r" % (rc, out, err))
ck.done()
