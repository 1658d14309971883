# ozkbed-args: --capture
# Passwords through libnetstub's SAM client (rpccli) against TESTSRV: as the Administrator a
# user's password is set through classes 15, 18 (one-way forms), 21 (clear and one-way) and 24,
# after each of which smbclient logs on with it; the user's own change leaves only the new
# password good.
import bed

ck = bed.Checks()
ADMIN_PW = bed.client_admin_password()
SRV = "\\\\TESTSRV"


def run(user, password, lines):
    out = bed.rpccli(["logon %s %s TESTDOM" % (user, password)] + lines)
    ck.check(out and out[0].get("rc") == "0", "%s logon: %s" % (user, out[:1]))
    return out[1:]


sid = run("Administrator", ADMIN_PW, ["sam.connect %s" % SRV, "sam.lookupdomain TESTDOM"])[1]["sid"]
open_domain = ["sam.connect %s" % SRV, "sam.opendomain %s" % sid]
out = run("Administrator", ADMIN_PW, open_domain + ["sam.createuser nsuser2", "sam.setcontrol 0x10",
                                                    "key user", "sam.setpassword 15 Probe15pw"])
rid = out[2].get("rid") if len(out) == 6 else None
ck.check(rid and out[4].get("rc") == "0x00000000", "create: %s" % out)
ck.check(len(out) == 6 and out[5].get("rc") == "0x00000000", "class 15 under the session key: %s"
         % out[5:])
# A user made over RPC has no UNIX account: the bed's lmworld is its for the logons.
bed.bedtool("unix", "map", "nsuser2", "lmworld")


def logon_works(pw):
    return bed.smbclient(user="nsuser2", password=pw)[0] == 0


for step, pw in (("sam.setpassword 15", "Clear15pw"), ("sam.setowf 18", "OneWay18pw"),
                 ("sam.setpassword 21", "Clear21pw"), ("sam.setowf 21", "OneWay21pw"),
                 ("sam.setpassword 24", "Crypt24pw")):
    r = run("Administrator", ADMIN_PW, open_domain + ["sam.openuser %s" % rid, "%s %s" % (step, pw)])
    ck.check(len(r) == 4 and r[3].get("rc") == "0x00000000", "%s: %s" % (step, r))
    ck.check(logon_works(pw), "smbclient logs on after %s" % step)

r = run("nsuser2", "Crypt24pw", open_domain + ["sam.openuser %s 0x40" % rid,
                                              "sam.changepassword Crypt24pw Changed1pw"])
ck.check(len(r) == 4 and r[3].get("rc") == "0x00000000", "password change: %s" % r)
ck.check(logon_works("Changed1pw"), "smbclient logs on with the new password")
ck.check(not logon_works("Crypt24pw"), "the old password is refused")
r = run("Administrator", ADMIN_PW, open_domain + ["sam.openuser %s" % rid, "sam.deleteuser"])
ck.check(len(r) == 4 and r[3].get("rc") == "0x00000000", "delete: %s" % r)
bad = bed.tshark("-Y", "samr && _ws.malformed")
ck.check(not bad.strip(), "malformed samr frames:\n" + bad[:2000])
ck.done()
