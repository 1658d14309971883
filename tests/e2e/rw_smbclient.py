# smbclient put, then get, of a 256 MiB file (256 MiB rather than 1 GiB so that the suite stays
# fast) with the bed's client configuration: the file that comes back, the one that went and the
# share's file have the same sha256. The file-size limit is raised for it: the default
# MaxFilesizeInKB (200000) is below 256 MiB.
# ozkbed-args: --reg SYSTEM\\CurrentControlSet\\Services\\QuorvaneServer\\FileServiceParameters:MaxFilesizeInKB=dword:4194304
import hashlib
import os
import shutil
import sys

import bed

SIZE = 256 << 20
ck = bed.Checks()
if not shutil.which("smbclient"):
    print("no smbclient")
    sys.exit(77)
disk = bed.path("shares", "disk")
work = bed.path("rwsmbc")
os.makedirs(work, exist_ok=True)
src, back = os.path.join(work, "src.bin"), os.path.join(work, "back.bin")


def file_sha(p):
    h = hashlib.sha256()
    with open(p, "rb") as f:
        while True:
            b = f.read(1 << 20)
            if not b:
                break
            h.update(b)
    return h.hexdigest()


# Random content, so that a piece landing at a wrong offset cannot go unnoticed.
h = hashlib.sha256()
with open(src, "wb") as f:
    left = SIZE
    while left:
        b = os.urandom(min(left, 4 << 20))
        h.update(b)
        f.write(b)
        left -= len(b)
want = h.hexdigest()

try:
    rc, out = bed.smbclient(["-c", "put %s big.bin" % src], share="disk", name="RWSMBC1",
                            timeout=240)
    ck.check(bed.served(rc, out), "put: %s" % out.strip()[-300:])
    share = os.path.join(disk, "big.bin")
    ck.check(os.path.exists(share) and os.path.getsize(share) == SIZE,
             "the share's file has %s bytes" % (os.path.getsize(share) if os.path.exists(share)
                                                else "no"))
    ck.check(os.path.exists(share) and file_sha(share) == want,
             "the share's file is what was put")
    rc, out = bed.smbclient(["-c", "get big.bin %s" % back], share="disk", name="RWSMBC2",
                            timeout=240)
    ck.check(bed.served(rc, out), "get: %s" % out.strip()[-300:])
    ck.check(os.path.exists(back) and os.path.getsize(back) == SIZE, "got the whole file")
    ck.check(os.path.exists(back) and file_sha(back) == want, "the file came back as it went")
finally:
    shutil.rmtree(work, ignore_errors=True)
    try:
        os.unlink(os.path.join(disk, "big.bin"))
    except OSError:
        pass
ck.done()
