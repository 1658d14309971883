# smbclient's NT CREATE ANDX road (Unicode names): put stores a file, get brings it back, cd
# enters an existing directory and names a missing one as not found.
import os

import bed

ck = bed.Checks()
disk = bed.path("shares", "disk")
os.makedirs(os.path.join(disk, "sub"), exist_ok=True)
os.chmod(os.path.join(disk, "sub"), 0o777)
src = bed.path("ntc_in")
data = os.urandom(70000)
with open(src, "wb") as f:
    f.write(data)

rc, out = bed.smbclient(["-c", "put %s f1" % src], share="disk")
ck.check(bed.served(rc, out), "put: %s" % out)
try:
    with open(os.path.join(disk, "f1"), "rb") as f:
        ck.check(f.read() == data, "f1 does not hold the bytes put")
except OSError as e:
    ck.check(False, "f1: %s" % e)

back = bed.path("ntc_out")
rc, out = bed.smbclient(["-c", "get f1 %s" % back], share="disk")
ck.check(bed.served(rc, out), "get: %s" % out)
ck.check(os.path.exists(back) and open(back, "rb").read() == data, "get brought other bytes")

rc, out = bed.smbclient(["-c", "cd sub; put %s f2" % src], share="disk")
ck.check(bed.served(rc, out), "cd sub; put: %s" % out)
ck.check(os.path.exists(os.path.join(disk, "sub", "f2")), "put after cd did not land in sub")

rc, out = bed.smbclient(["-c", "cd nosuch"], share="disk")
ck.check("NT_STATUS_OBJECT_NAME_NOT_FOUND" in out, "cd nosuch: %s" % out)
ck.done()
