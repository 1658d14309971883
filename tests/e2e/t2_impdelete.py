# impacket's deleteFile: a FIND_FIRST2 of the name (TRANSACTION2), then SMB DELETE of the name
# without a leading backslash; the file is gone from the share.
import os

import bed

ck = bed.Checks()
disk = bed.path("shares", "disk")
p = os.path.join(disk, "g1")
with open(p, "wb") as f:
    f.write(b"x")
os.chmod(p, 0o666)
c = bed.impacket_conn("IMPT2D01")
c.login("tuser", bed.PASSWORD, "TESTDOM")
try:
    c.deleteFile("disk", "g1")
except Exception as e:
    ck.check(False, "deleteFile: %s" % e)
ck.check(not os.path.exists(p), "g1 still there")
ck.done()
