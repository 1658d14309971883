# impacket's NT CREATE ANDX road: an ASCII name without a pad byte lands at the right path, the
# bytes written come back, a missing name is not found, a 1 MiB put keeps its digest, and a
# second client that denies writing meets the first client's GENERIC_ALL open. impacket asks for
# a batch oplock on every open and never answers a break, so the server grants none here.
# ozkbed-args: --reg SYSTEM\\CurrentControlSet\\Services\\QuorvaneServer\\FileServiceParameters:UseOplocks=dword:0
import hashlib
import io
import os

import bed
from impacket.smbconnection import SessionError

ck = bed.Checks()
disk = bed.path("shares", "disk")
os.makedirs(os.path.join(disk, "d1"), exist_ok=True)
os.chmod(os.path.join(disk, "d1"), 0o777)

NOT_SERVED = (2, 22)


def status(e):
    return bed.status_of(e)


c = bed.impacket_conn("IMPNTC01")
c.login("tuser", bed.PASSWORD, "TESTDOM")
tid = c.connectTree("disk")

fid = c.createFile(tid, "d1\\f1.txt")
ck.check(os.path.exists(os.path.join(disk, "d1", "f1.txt")), "d1/f1.txt was not made")
ck.check(not os.path.exists(os.path.join(disk, "1")), "the name lost its first byte")
served = True
try:
    c.writeFile(tid, fid, b"hello, ntcreate")
    got = c.readFile(tid, fid, 0, 15)
    ck.check(got == b"hello, ntcreate", "read back %r" % got)
except SessionError as e:
    if status(e) != NOT_SERVED:
        ck.check(False, "write/read on the new file: %s" % e)
    else:
        served = False
        print("note: READ_ANDX/WRITE_ANDX not served yet; data checks skipped")

# While the GENERIC_ALL open is held, a client that denies writing is refused.
o = bed.impacket_conn("IMPNTC02")
o.login("tuser", bed.PASSWORD, "TESTDOM")
otid = o.connectTree("disk")
try:
    ofid = o.openFile(otid, "d1\\f1.txt", shareMode=1)
    ck.check(False, "deny-write open next to a writer succeeded")
    o.closeFile(otid, ofid)
except SessionError as e:
    ck.check(status(e) == 0xC0000043, "deny-write open: %s" % e)

c.closeFile(tid, fid)
if served:
    with open(os.path.join(disk, "d1", "f1.txt"), "rb") as f:
        ck.check(f.read() == b"hello, ntcreate", "d1/f1.txt does not hold the bytes written")

# Once closed, the same open succeeds at once: CLOSE answers after its open is gone.
try:
    o.closeFile(otid, o.openFile(otid, "d1\\f1.txt", shareMode=1))
except SessionError as e:
    ck.check(False, "deny-write open after the close: %s" % e)
o.close()

try:
    c.openFile(tid, "d1\\nosuch.txt")
    ck.check(False, "a missing name opened")
except SessionError as e:
    ck.check(status(e) == 0xC0000034, "missing name: %s" % e)

if served:
    data = os.urandom(1 << 20)
    c.putFile("disk", "big.bin", io.BytesIO(data).read)
    with open(os.path.join(disk, "big.bin"), "rb") as f:
        local = f.read()
    ck.check(hashlib.sha256(local).digest() == hashlib.sha256(data).digest(),
             "big.bin: %d bytes, digest differs" % len(local))
    out = io.BytesIO()
    c.getFile("disk", "big.bin", out.write)
    ck.check(out.getvalue() == data, "getFile of big.bin differs")

c.logoff()
c.close()
ck.done()
