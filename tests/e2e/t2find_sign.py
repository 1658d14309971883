# A signing smbclient lists a directory of 2000 files over a 4356-byte buffer: every FIND_FIRST2
# and FIND_NEXT2 reply comes in several signed pieces, and each is verified.
import os
import re

import bed

ck = bed.Checks()
SIGN = r"SYSTEM\CurrentControlSet\Services\LanmanServer\Parameters"
bed.restart(reg={(SIGN, "EnableSecuritySignature"): 1, (SIGN, "RequireSecuritySignature"): 1,
                 (bed.SERVER_PARAMS, "MaxMessageSize"): 4356})
disk = bed.path("shares", "disk")
big = os.path.join(disk, "signed")
os.makedirs(big)
want = set()
for i in range(2000):
    n = "s%04d.dat" % i
    open(os.path.join(big, n), "w").close()
    want.add(n)

LINE = re.compile(r"^  (.+?)\s+([ADHSRNV]*)\s+(\d+)\s+\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}$")
rc, out = bed.smbclient(("-c", "ls signed\\*"), variant="sign", share="disk", name="SIGNT2F",
                        timeout=180)
ck.check(bed.served(rc, out), "rc %d: %s" % (rc, out[-400:]))
ck.check("BAD SIG" not in out and "signature" not in out.lower(), "signature trouble: %s" %
         out[-400:])
names = [m.group(1) for m in (LINE.match(l) for l in out.splitlines()) if m]
files = [n for n in names if n not in (".", "..")]
ck.check(set(files) == want and len(files) == len(want),
         "%d names listed, %d distinct" % (len(files), len(set(files))))
ck.done()
