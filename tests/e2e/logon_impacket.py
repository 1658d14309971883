# impacket's logon (LM + NTLMv1 responses): the user, the server's names, logoff, the anonymous
# user, a wrong password, and the Security events once auditing is on.
import os

import bed
from impacket.smbconnection import SessionError

ck = bed.Checks()

c = bed.impacket_conn("IMPCLI01")
c.login("tuser", bed.PASSWORD, "TESTDOM")
ck.check(c.getServerOS() == "UNIX Linux " + os.uname().release[:9],
         "NativeOS is %r" % c.getServerOS())
ck.check(c.getServerDomain() == "TESTDOM", "domain is %r" % c.getServerDomain())
ck.check(not c.isGuestSession(), "tuser's logon came back as a guest")
c.logoff()
c.close()

a = bed.impacket_conn("IMPCLI02")
try:
    a.login("", "")
    ck.check(True, "")
except SessionError as e:
    ck.check(False, "anonymous logon refused: %s" % e)
a.close()

bed.bedtool("audit", "on")
failures = bed.scnts(bed.SC_PWVIOLATIONS)
# Only a wrong password counts as a password violation (SC_PWVIOLATIONS).
for user, password, what, counted in [("tuser", bed.WRONG, "wrong password", 1),
                                      ("nosuchuser", "whatever", "unknown user", 0)]:
    w = bed.impacket_conn("IMPCLI03")
    try:
        w.login(user, password, "TESTDOM")
        ck.check(False, "%s: logon accepted" % what)
    except SessionError as e:
        ck.check(e.getErrorCode() == 0xC000006D, "%s: %s" % (what, e))
    w.close()
    failures += counted
    ck.check(bed.scnts(bed.SC_PWVIOLATIONS) == failures,
             "%s: password violations %d, not %d"
             % (what, bed.scnts(bed.SC_PWVIOLATIONS), failures))

g = bed.impacket_conn("IMPCLI04")
g.login("tuser", bed.PASSWORD, "TESTDOM")
g.logoff()
g.close()

# Each record names its own account: the failures the unknown user and tuser, the success tuser.
def named(evid, account):
    return any(e[0] == evid and account.upper() in [x.upper() for x in e[2]]
               for e in bed.events("Security"))

ck.check(bed.wait_for(lambda: named(528, "tuser")), "no 528 naming tuser")
ck.check(bed.wait_for(lambda: named(529, "tuser")), "no 529 naming tuser")
ck.check(bed.wait_for(lambda: named(529, "nosuchuser")), "no 529 naming nosuchuser")
ck.check(not named(528, "nosuchuser"), "a 528 names the unknown user")
ck.done()
