# impacket's TRANSACTION2 file road: getFile of 0, 1, 4096 and 1 MiB bytes is byte-identical,
# queryInfo gives EndOfFile, AllocationSize rounded up to 512 and Directory.
import io
import os

import bed

ck = bed.Checks()
disk = bed.path("shares", "disk")
sizes = (0, 1, 4096, 1 << 20)
for n in sizes:
    p = os.path.join(disk, "g%d" % n)
    with open(p, "wb") as f:
        f.write(os.urandom(n))
    os.chmod(p, 0o666)
os.makedirs(os.path.join(disk, "sub"))
os.chmod(os.path.join(disk, "sub"), 0o777)

c = bed.impacket_conn("IMPT2A01")
c.login("tuser", bed.PASSWORD, "TESTDOM")
tid = c.connectTree("disk")
for n in sizes:
    name = "g%d" % n
    buf = io.BytesIO()
    try:
        c.getFile("disk", name, buf.write)
    except Exception as e:
        ck.check(False, "getFile %s: %s" % (name, e))
        continue
    ck.check(buf.getvalue() == open(os.path.join(disk, name), "rb").read(),
             "getFile %s: %d bytes differ" % (name, len(buf.getvalue())))
    try:
        fid = c.openFile(tid, name)
        info = c.queryInfo(tid, fid)
        c.closeFile(tid, fid)
        ck.check(info["EndOfFile"] == n, "%s EndOfFile %d" % (name, info["EndOfFile"]))
        ck.check(info["AllocationSize"] == (n + 511) // 512 * 512,
                 "%s AllocationSize %d" % (name, info["AllocationSize"]))
        ck.check(info["Directory"] == 0, "%s Directory %d" % (name, info["Directory"]))
    except Exception as e:
        ck.check(False, "queryInfo %s: %s" % (name, e))
try:
    fid = c.openFile(tid, "sub", creationOption=1)
    info = c.queryInfo(tid, fid)
    c.closeFile(tid, fid)
    ck.check(info["Directory"] == 1, "sub Directory %d" % info["Directory"])
except Exception as e:
    ck.check(False, "queryInfo sub: %s" % e)

ck.done()
