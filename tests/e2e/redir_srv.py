# ozkbed-args: --capture
# The redirector against our own server (TESTSRV, share DISK) at LMCompatibilityLevel 0, 2 and
# 3, run as tuser with its own logon: a round trip of a file, the end-of-file seek, a long-name
# search over 500 files resumed over several FIND_NEXT2 responses, the old-style search over 30
# 8.3 names, locks seen by impacket, file information and the read-only attribute seen by
# impacket, change directory, free space; the capture shows the logon forms per level.
import os
import random
import subprocess
import time

import bed

ck = bed.Checks()
disk = bed.path("shares", "disk")
for d in ("many", "dos"):
    os.makedirs(os.path.join(disk, d), exist_ok=True)
for i in range(500):
    open(os.path.join(disk, "many", "entry-with-a-long-name-%03d.dat" % i), "w").close()
for i in range(30):
    open(os.path.join(disk, "dos", "F%02d.TXT" % i), "w").close()
subprocess.run(["chown", "-R", "4006:4006", disk])
blob = random.Random(3).randbytes(200000)
src = bed.path("artifacts", "srv.in")
with open(src, "wb") as f:
    f.write(blob)
os.chmod(src, 0o644)
os.chmod(bed.path("artifacts"), 0o777)

for level in (0, 2, 3):
    bed._ini_set("ozkserver", "LMCompatibilityLevel", level)
    row = "level %d" % level
    back = bed.path("artifacts", "srv.out.%d" % level)
    c = bed.Lmcli(uid=4006)
    ck.check(c.call("logon tuser %s TESTDOM" % bed.PASSWORD)["rc"] == 0, row + ": logon")
    r = c.call("use X: \\\\TESTSRV\\DISK")
    if not ck.check(r["rc"] == 0, "%s: use %s" % (row, r)):
        c.close()
        continue
    o = c.call("open X:\\round%d.bin 0x12 2" % level)
    ck.check(o["rc"] == 0, "%s: open %s" % (row, o))
    h = o.get("handle", "0")
    w = c.call("write %s @%s" % (h, src))
    ck.check(w["rc"] == 0 and w.get("n") == str(len(blob)), "%s: write %s" % (row, w))
    s = c.call("seek %s 0 2" % h)
    ck.check(s["rc"] == 0 and s.get("pos") == str(len(blob)), "%s: seek to the end %s" % (row, s))
    c.call("seek %s 0 0" % h)
    g = c.call("get %s %s" % (h, back))
    ck.check(g["rc"] == 0 and open(back, "rb").read() == blob, "%s: read back %s" % (row, g))
    q = c.call("qinfo %s" % h)
    ck.check(q["rc"] == 0 and q.get("size") == str(len(blob)), "%s: qinfo %s" % (row, q))
    ck.check(c.call("close %s" % h)["rc"] == 0, row + ": close")
    made = [n for n in os.listdir(disk) if n.lower() == "round%d.bin" % level]
    ck.check(len(made) == 1 and os.path.getsize(os.path.join(disk, made[0])) == len(blob),
             row + ": the file on the share %s" % made)
    ck.check(c.call("delete X:\\round%d.bin" % level)["rc"] == 0, row + ": delete")
    ck.check(c.call("unuse X:")["rc"] == 0, row + ": unuse")
    c.close()

bed._ini_set("ozkserver", "LMCompatibilityLevel", 0)
c = bed.Lmcli(uid=4006)
c.call("logon tuser %s TESTDOM" % bed.PASSWORD)
ck.check(c.call("use X: \\\\TESTSRV\\DISK")["rc"] == 0, "use for the searches")
f = c.call("find X:\\many\\*")
names = [n for n in f.get("names", "").split("/") if n not in (".", "..")]
ck.check(f["rc"] == 0 and sorted(names) == sorted("entry-with-a-long-name-%03d.dat" % i
                                                  for i in range(500)),
         "500 long names once each: rc %d, %d names" % (f["rc"], len(names)))
d = c.call("dosfind X:\\dos\\*.* 0")
dn = [n for n in d.get("names", "").split("/") if n not in (".", "..")]
ck.check(d["rc"] == 0 and sorted(dn) == ["F%02d.TXT" % i for i in range(30)],
         "30 8.3 names: %s" % d)
d = c.call("dosfind X:\\dos\\*.* 0 4")
dn = [n for n in d.get("names", "").split("/") if n not in (".", "..")]
ck.check(d["rc"] == 0 and sorted(dn) == ["F%02d.TXT" % i for i in range(30)],
         "30 8.3 names with requests between: %s" % d)

# A lock of the redirector seen by impacket's read.
open(os.path.join(disk, "locked.dat"), "wb").write(b"L" * 100)
os.chown(os.path.join(disk, "locked.dat"), 4006, 4006)
o = c.call("open X:\\locked.dat 0x01 0x42")  # deny none: impacket opens it too
h = o.get("handle", "0")
ck.check(c.call("lock %s 10 20" % h)["rc"] == 0, "lock a range")
imp = bed.impacket_conn("IMPRDR01")
imp.login("tuser", bed.PASSWORD, "TESTDOM")
tid = imp.connectTree("DISK")
fid = imp.openFile(tid, "\\locked.dat", desiredAccess=1, shareMode=7)
try:
    imp.readFile(tid, fid, 12, 4)
    ck.check(False, "impacket read a locked range")
except Exception as e:
    ck.check("LOCK" in str(e).upper(), "impacket's read of the locked range: %s" % e)
imp.closeFile(tid, fid)

# File times (SET_INFORMATION2) and read-only, seen by impacket.
rec = "00000000" + "00000000" + "2152" + "0060" + "00" * 10  # written 2021-01-01 12:00:00
ck.check(c.call("setinfo %s %s" % (h, rec))["rc"] == 0, "setinfo")
ck.check(c.call("close %s" % h)["rc"] == 0, "close the locked file")
st = os.stat(os.path.join(disk, "locked.dat"))
ck.check(time.gmtime(st.st_mtime)[:3] == (2021, 1, 1), "the write time set: %s" %
         time.ctime(st.st_mtime))
ck.check(c.call("setmode X:\\locked.dat 1")["rc"] == 0, "setmode read-only")
info = [f for f in imp.listPath("DISK", "\\locked.dat")][0]
ck.check(info.is_readonly(), "impacket sees read-only")
imp.close()

ck.check(c.call("mkdir X:\\cd")["rc"] == 0, "mkdir")
ck.check(c.call("chdir X:\\cd")["rc"] == 0, "chdir")
ck.check(c.call("curdir 24").get("dir") == "\\CD", "curdir")
ck.check(c.call("chdir X:\\nothere")["rc"] != 0, "chdir to a missing directory")
df = c.call("diskfree 24")
ck.check(df["rc"] == 0 and int(df.get("total", 0)) > 0, "diskfree %s" % df)
v = c.call("validate \\\\TESTSRV tuser %s" % bed.PASSWORD)
ck.check(v["rc"] == 0 and v.get("priv") == "1", "SNetUserValidate: %s" % v)
v = c.call("validate \\\\TESTSRV tuser %s" % bed.WRONG)
ck.check(v["rc"] == 5, "SNetUserValidate with a wrong password: %s" % v)
u = c.call("usercheck \\\\TESTSRV tuser %s" % bed.WRONG)
ck.check(u.get("status") == "0xc000006d", "I_NetUserCheck with a wrong password: %s" % u)
c.close()

cap = bed.path("artifacts", "capture.pcapng")
if os.path.exists(cap):
    t = subprocess.run(["tshark", "-r", cap, "-Y", "smb.cmd==0x73 && tcp.dstport == 139", "-T",
                        "fields", "-e", "smb.ansi_pwlen", "-e", "smb.unicode_pwlen"],
                       capture_output=True, text=True).stdout.split("\n")
    lens = set(l.strip() for l in t if l.strip())
    ck.check("24\t24" in lens, "24-byte LM and NT responses on the wire: %s" % lens)
    ck.check(any(l.startswith("24\t") and int(l.split("\t")[1]) > 48 for l in lens if "\t" in l),
             "an NTLMv2 response on the wire: %s" % lens)
    m = subprocess.run(["tshark", "-r", cap, "-Y", "_ws.malformed && tcp.dstport == 139"],
                       capture_output=True, text=True).stdout
    ck.check(m.strip() == "", "no malformed request: %s" % m[:500])
ck.done()
