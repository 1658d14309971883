# ozkbed-args: --peer --peer-ini server:ProductType=ServerNT --peer-ini workstation:domain=TESTDOM
# ledgerfsck -m -p TESTSRV on the peer host (a member server of TESTDOM, its ozk.ctrl stopped): the
# member database it builds takes its primary domain from TESTSRV over LSA, so the policy's
# PrimaryDomainSid is TESTSRV's account domain SID; a primary that does not answer fails the
# rebuild with its message.
import os
import re

import bed

ck = bed.Checks()
FSCK = os.environ["BED_LEDGERFSCK"]
ENV = dict(os.environ, OZK_ROOT=bed.PEER_ROOT)

out = bed.rpccli(["logon Administrator %s TESTDOM" % bed.client_admin_password(),
                  "lsa.open \\\\TESTSRV", "lsa.query 5"])
want = out[2].get("sid") if len(out) == 3 else None
ck.check(want and want.startswith("S-1-5-21-"), "TESTSRV's account domain: %s" % out)

bed.peer_bedtool("ctrl", "stop")
rc, o, e = bed.peer_run([FSCK, "-q"], stdin="y\n", env=ENV)
ck.check(rc == 0, "-q: %d %r %r" % (rc, o, e))
pw = os.path.join(bed.PEER_ROOT, "fsck.pw")
bed.peer_run(["/bin/sh", "-c", "umask 077; echo Adm1n-Peer > '%s'" % pw], env=ENV)

rc, o, e = bed.peer_run([FSCK, "-m", "-p", "NOSUCHPDC", "--password-file", pw], env=ENV)
ck.check(rc == 255 and o.startswith("Failed to contact primary domain controller NOSUCHPDC\n"),
         "-p of a primary that does not answer: %d %r %r" % (rc, o, e))

rc, o, e = bed.peer_run([FSCK, "-m", "-p", "TESTSRV", "--password-file", pw], env=ENV)
ck.check(rc == 0 and "A clean copy of the SAM database has been written." in o,
         "-m -p TESTSRV: %d %r %r" % (rc, o, e))
rc, dump, e = bed.peer_run([FSCK, "-a"], env=ENV)
m = re.search(r"PrimaryDomainSid:[^\n]*\n?[^\n]*?(S-1-5-21-[0-9-]+)", dump)
got = m.group(1) if m else None
ck.check(want and got == want, "the policy's PrimaryDomainSid %r, TESTSRV's %r" % (got, want))
rc, o, e = bed.peer_run([FSCK, "-s", "-v"], env=ENV)
ck.check(rc == 0, "check of the member database: %d %r %r" % (rc, o, e))
ck.done()
