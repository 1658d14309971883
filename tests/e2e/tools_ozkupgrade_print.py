# ozkbed-args: --lp
# ozkupgrade of an access list of a print queue: the old file's \PRINT\Q1 list gives PRUSER all
# permissions and PRVIEW R alone; a queue keeps only C and P, so PRUSER's entry is C and P, PRVIEW
# is left with no permission (a denying entry), and the Administrators get C and P too, as the
# server stores and reads them back.
import os
import subprocess

import bed
import rap

ck = bed.Checks()
TOOLS = os.path.dirname(os.path.dirname(os.environ["BED_ACCTLINK"]))
OZKUPGRADE = os.path.join(TOOLS, "ozkupgrade", "ozkupgrade")
MKOLDACCT = os.path.join(TOOLS, "ozkupgrade", "tests", "mkoldacct")

bed.bedtool("lp", "printer", "P1", "Q1")
bed.bedtool("share", "add", "Q1", "Q1", 0xFFFF, 1)
admin_pw = bed.client_admin_password()

old = bed.path("print.lm2")
r = subprocess.run([MKOLDACCT, old], capture_output=True, text=True,
                   input="role primary\ngroup USERS\nuser PRUSER - PRPW1234 1 1 0 0 USERS\n"
                         "user PRVIEW - PRPW5678 1 2 0 0 USERS\n"
                         "access \\PRINT\\Q1 u:1:RWCXDAP,u:2:R\n")
ck.check(r.returncode == 0, "mkoldacct: %s" % r.stderr)
r = subprocess.run([OZKUPGRADE, "-i", old, "-Y", "-v"], capture_output=True, text=True,
                   timeout=120, env=dict(os.environ, OZK_ADMIN_PASSWORD_FILE=bed.path(
                       "client_admin.pw")))
ck.check(r.returncode == 0 and "Failed to" not in r.stderr,
         "upgrade: %d\n%s\n%s" % (r.returncode, r.stdout, r.stderr))

c = bed.impacket_conn("UPGPRN1")
c.login("Administrator", admin_pw, "TESTDOM")
srv, tid = c.getSMBServer(), c.connectTree("IPC$")
got = rap.call(srv, tid, 43, "zWrLh", "zWN", ["\\PRINT\\Q1", 1, 8000], adesc="B21BW")
acl = {a[0].upper(): a[2] & 0x7F for a in got.records[0].aux} if got.status == 0 and \
    got.records else {}
ck.check(acl.get("PRUSER") == 0x44, "PRUSER has C and P: %r (%s)" % (acl, got.status))
ck.check(acl.get("PRVIEW", 0) == 0, "PRVIEW has nothing: %r" % acl)
ck.check(acl.get("ADMINISTRATORS") == 0x44, "the Administrators have C and P: %r" % acl)
c.close()

ck.done()
