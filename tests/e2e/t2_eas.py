# smbclient's EA road: with FileServiceParameters UseEAs 1 setea stores an EA that geteas shows;
# with UseEAs 0 geteas shows none.
import os

import bed

ck = bed.Checks()
disk = bed.path("shares", "disk")
f1 = os.path.join(disk, "f1")
with open(f1, "wb") as f:
    f.write(b"abc")
os.chmod(f1, 0o666)
KEY = bed.PROC_PARAMS.replace("ProcessParameters", "FileServiceParameters")

bed.restart(reg={(KEY, "UseEAs"): 1})
rc, out = bed.smbclient(["-c", "setea f1 user.x vv; geteas f1"], share="disk")
ck.check(bed.served(rc, out), "setea/geteas: %s" % out)
ck.check("user.x" in out and "vv" in out, "geteas after setea: %s" % out)

bed.restart(reg={(KEY, "UseEAs"): 0})
rc, out = bed.smbclient(["-c", "geteas f1"], share="disk")
ck.check(rc == 0 and "user.x" not in out, "geteas with EAs off: %s" % out)
ck.done()
