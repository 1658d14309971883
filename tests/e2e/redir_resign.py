# A signed session that ends and the next one to the same server: a tuser process writes 1 MiB
# through a drive use, reads it to the end and gives the use up (use count 0 closes the session);
# its next calls to the server go on a new session that is negotiated unsigned and signed from its
# own logon, so they get the server's own answers (as a fresh process does), never 1380. smbclient
# with signing required does the same write, read and close against the server, which shows the
# server numbers that exchange as the reference client does.
import os
import random

import bed

ck = bed.Checks()
os.chmod(bed.path("artifacts"), 0o777)
blob = random.Random(36).randbytes(1 << 20)
src = bed.path("artifacts", "resign.in")
back = bed.path("artifacts", "resign.out")
again = bed.path("artifacts", "resign.again")
with open(src, "wb") as f:
    f.write(blob)
os.chmod(src, 0o644)
logon = "logon tuser %s TESTDOM" % bed.PASSWORD
later = ["shares \\\\TESTSRV 1", "shares \\\\TESTSRV 0", "srvinfo \\\\TESTSRV"]

# What the server answers these calls on a process's first session.
fresh = bed.lmcli([logon] + later, uid=4006)
ck.check(len(fresh) == 4 and fresh[0]["rc"] == 0, "fresh process: %s" % fresh)

steps = ["use X: \\\\TESTSRV\\DISK", "open X:\\resign.bin 0x12 2", "write 5000 @%s" % src,
         "seek 5000 0 0", "get 5000 %s" % back, "close 5000", "unuse X:"] + later + [
    "use X: \\\\TESTSRV\\DISK", "open X:\\resign.bin 0x01 0", "get 5000 %s" % again, "close 5000",
    "unuse X:"]
r = bed.lmcli([logon] + steps, uid=4006)
ck.check(len(r) == len(steps) + 1, "every call answered: %s" % r)
for i, (line, res) in enumerate(zip(["logon"] + steps, r)):
    if line in later:
        k = later.index(line) + 1
        ck.check(len(fresh) > k and res["rc"] != 1380 and res["rc"] == fresh[k]["rc"],
                 "%s after the session ended: %s (fresh process: %s)" %
                 (line, res, fresh[k] if len(fresh) > k else None))
    else:
        ck.check(res["rc"] == 0, "call %d, %s: %s" % (i, line, res))
for name in (back, again):
    ck.check(os.path.exists(name) and open(name, "rb").read() == blob, "%s read back" % name)

# The reference client over a signed session: the same write, read to the end and close.
ref = bed.path("artifacts", "resign.ref")
rc, out = bed.smbclient(["--option=client signing=required", "-c",
                         "put %s ref.bin; get ref.bin %s; ls ref.bin" % (src, ref)],
                        share="DISK", timeout=120)
ck.check(rc == 0 and os.path.exists(ref) and open(ref, "rb").read() == blob,
         "smbclient with signing required: %d %s" % (rc, out[-500:]))
rc, out = bed.smbclient(["--option=client signing=required", "-c", "ls"], share="DISK")
ck.check(rc == 0 and "ref.bin" in out, "smbclient's next signed session: %d %s" % (rc, out[-300:]))
ck.done()
