# smbclient's TRANSACTION2 information road: allinfo (alternate name, four times, attributes,
# the refused streams level), altname, volume (default label and serial), get of the true size,
# du, utimes (a refused set level), del and deltree, each result compared with the UNIX view.
import os
import re
import time

import bed

ck = bed.Checks()
disk = bed.path("shares", "disk")
T_WRITE = 1583298368  # 2020-03-04 05:06:08 UTC
T_ACCESS = 1609556646  # 2021-01-02 03:04:06 UTC

data = os.urandom(12)
f1 = os.path.join(disk, "f1")
with open(f1, "wb") as f:
    f.write(data)
os.chmod(f1, 0o666)
os.utime(f1, (T_ACCESS, T_WRITE))
longname = os.path.join(disk, "a rather long name.text")
open(longname, "wb").close()
os.chmod(longname, 0o666)
d1 = os.path.join(disk, "d1")
os.makedirs(os.path.join(d1, "inner"))
for p in (d1, os.path.join(d1, "inner")):
    os.chmod(p, 0o777)
for i in range(3):
    with open(os.path.join(d1, "inner", "x%d" % i), "wb") as f:
        f.write(b"y" * 100)


def run(cmds):
    return bed.smbclient(["-c", cmds], share="disk")


rc, out = run("allinfo f1")
ck.check(rc == 0, "allinfo: %s" % out)
ck.check(re.search(r"altname: f1\b", out, re.I), "allinfo altname: %s" % out)
for label, t in (("create_time", T_WRITE), ("access_time", T_ACCESS), ("write_time", T_WRITE)):
    want = time.strftime("%a %b %e %H:%M:%S %Y", time.gmtime(t)).replace("  ", " ")
    m = re.search(label + r":\s+(.*)", out)
    got = m.group(1).replace("  ", " ") if m else ""
    ck.check(want in got, "%s: want %s, got %s" % (label, want, got))
ck.check(re.search(r"change_time:\s+\S", out), "change_time missing: %s" % out)
ck.check(re.search(r"attributes: A \(20\)", out), "attributes: %s" % out)
ck.check("NT_STATUS_INVALID_LEVEL" in out, "streams line: %s" % out)

rc, out = run('altname "a rather long name.text"')
m = re.search(r"^(\S+~\S+)$", out, re.M)
ck.check(m is not None and "." in m.group(1), "altname of a long name: %s" % out)

rc, out = run("volume")
m = re.search(r"Volume: \|(.*)\| serial number 0x([0-9a-f]+)", out)
ck.check(m is not None and m.group(1).strip() == "TESTSRV", "volume: %s" % out)
if m:
    sv = os.statvfs(disk)
    ck.check(int(m.group(2), 16) == (sv.f_fsid & 0xFFFFFFFF), "serial %s fsid %x" % (
        m.group(2), sv.f_fsid))

back = bed.path("t2_got")
rc, out = run("get f1 %s" % back)
ck.check(bed.served(rc, out) and "of size 12 " in out, "get: %s" % out)
ck.check(os.path.exists(back) and open(back, "rb").read() == data, "get brought other bytes")

rc, out = run("ls")
ck.check(re.search(r"blocks of size \d+\. \d+ blocks available", out), "free-space line: %s" % out)
for n in ("f1", "d1", "a rather long name.text"):
    ck.check(len(re.findall(r"^\s+%s\s" % re.escape(n), out, re.M)) == 1, "ls %s: %s" % (n, out))

rc, out = run("du")
ck.check(rc == 0 and re.search(r"Total number of bytes: \d+", out), "du: %s" % out)

rc, out = run("utimes f1 -1 -1 -1 -1")
ck.check("NT_STATUS_INVALID_LEVEL" in out, "utimes: %s" % out)
ck.check(int(os.stat(f1).st_mtime) == T_WRITE, "utimes changed the file")

rc, out = run("del f1")
ck.check(bed.served(rc, out) and not os.path.exists(f1), "del: %s" % out)
rc, out = run("deltree d1")
ck.check(rc == 0 and not os.path.exists(d1), "deltree: %s" % out)
ck.done()
