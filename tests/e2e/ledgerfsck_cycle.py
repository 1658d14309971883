# ledgerfsck over a database the server has served: it refuses to repair while the server runs;
# with the server stopped a check finds nothing, a repair writes a clean copy in place, and after
# the server starts again tuser logs on with smbclient (and a wrong password still fails).
import os

import bed

ck = bed.Checks()
FSCK = os.environ["BED_LEDGERFSCK"]

# Logons of both clients change the users' logon counts and times.
rc, out = bed.smbclient()
ck.check(bed.served(rc, out), "first logon: %d %r" % (rc, out))
conn = bed.impacket_conn()
conn.login("tuser", bed.PASSWORD, "TESTDOM")
conn.logoff()

rc, out, err = bed.run([FSCK, "-r"])
ck.check(rc == 255 and out.startswith("The server is running."),
         "-r beside the running server: %d %r %r" % (rc, out, err))

bed.bedtool("ctrl", "stop")
rc, out, err = bed.run([FSCK, "-s"])
ck.check(rc == 0 and out == "\nNo corruption was detected in the SAM database.\n",
         "check: %d %r %r" % (rc, out, err))
rc, out, err = bed.run([FSCK, "-r"])
ck.check(rc == 0 and "A clean copy of the SAM database has been written.\n" in out,
         "repair: %d %r %r" % (rc, out, err))
rc, out, err = bed.run([FSCK, "-s"])
ck.check(rc == 0, "check after the repair: %d %r %r" % (rc, out, err))
bed.bedtool("ctrl", "start")

rc, out = bed.smbclient()
ck.check(bed.served(rc, out), "logon after the repair: %d %r" % (rc, out))
rc, out = bed.smbclient(password=bed.WRONG)
ck.check("NT_STATUS_LOGON_FAILURE" in out, "wrong password after the repair: %r" % out)
ck.done()
