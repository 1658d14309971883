# net access on a directory of share DISK, named C:<path> as this server shows it, every change
# compared with smbcacls (as Administrator): the display prints 6464, the resource and the
# entries two to a line, groups first; /GRANT tuser:RX adds tuser's ACE with read and execute
# access (inherited by files and directories, as every entry of the record once it is written),
# /CHANGE tuser:R makes it read; a second grant to tuser (6430), a change of a name
# without an entry (6431), a bad setting after a good one (6432) and a bad name after a good one
# in /REVOKE (3742) end with status 2 and leave the ACL as it was; /REVOKE drops tuser's ACE;
# /TRAIL and /TRAIL:NO are taken, /TRAIL:MAYBE gives 3952 and /SUCCESS:ALL,OPEN 3505, both
# status 2; /ADD of the existing record is 2225; /DELETE removes the stored descriptor
# (bedtool sd).
import os
import subprocess

import bed

ck = bed.Checks()
C = bed.collapse
disk = bed.path("shares", "disk")
d = os.path.join(disk, "accdir")
os.makedirs(d, exist_ok=True)
os.chmod(d, 0o777)
RES = "C:" + d.replace("/", "\\")


def acl():
    """The ACEs of the directory as smbcacls lists them (SID:type/flags/mask)."""
    r = subprocess.run(["smbcacls", "-s", bed.conf(), "--option=smb ports=139", "-U",
                        "Administrator%" + bed.ADMIN_PASSWORD, "//127.0.0.1/disk", "accdir",
                        "--numeric"], capture_output=True, text=True, timeout=60)
    ck.check(r.returncode == 0, "smbcacls: %d %r" % (r.returncode, r.stderr))
    return sorted(line[4:] for line in r.stdout.splitlines() if line.startswith("ACL:"))


def tuser_sid():
    rc, out = bed.rpcclient("lookupnames tuser")
    for w in out.split():
        if w.startswith("S-1-5-21-"):
            return w
    return None


def net(*args):
    return bed.net(["access", RES] + list(args))


TUSER = tuser_sid()
ck.check(TUSER is not None, "tuser's SID")


def tuser_aces(aces):
    return [a for a in aces if a.startswith(TUSER + ":")]


rc, out, err = net()
lines = out.splitlines()
ck.check(rc == 0 and C(bed.msg(6464)) in C(out) and any(l.startswith(RES + "   ") for l in lines),
         "the display: %d %r %r" % (rc, out, err))
rows = [l for l in lines if l.startswith(" " * 10)]
ck.check(rows and rows[0][10:].startswith("*") and all(len(r) <= 79 for r in rows),
         "groups first, two to a line: %r" % rows)
# The first write stores the record's entries as ACEs the directory and its children inherit.
rc, out, err = net("/TRAIL:NO")
ck.check(rc == 0, "the record written back: %d %r" % (rc, err))
before = acl()
ck.check(before and not tuser_aces(before) and all("/0x3/" in a for a in before),
         "no ACE of tuser at first: %r" % before)

rc, out, err = net("tuser:RX", "/GRANT")
after = acl()
ck.check(rc == 0 and C(bed.msg(3500)) in C(out), "grant: %d %r %r" % (rc, out, err))
ck.check(tuser_aces(after) == [TUSER + ":0/0x3/0x001200a9"] and
         [a for a in after if not a.startswith(TUSER)] == before,
         "tuser's ACE for RX: %r" % after)
rc, out, err = net()
ck.check(rc == 0 and "tuser:RX" in out, "tuser:RX shown: %r" % out)

rc, out, err = net("tuser:RX", "/CHANGE")
rc, out, err = net("tuser:R", "/CHANGE")
changed = acl()
ck.check(rc == 0 and tuser_aces(changed) == [TUSER + ":0/0x3/0x00120089"],
         "change to R: %d %r %r" % (rc, changed, err))

# Every bad word ends the command before anything is stored.
for words, msg, ins in ((["tuser:R", "/GRANT"], 6430, "tuser:R"),
                        (["nobody77:R", "/CHANGE"], 6431, "nobody77:R"),
                        (["Administrator:R", "guest:RQ", "/GRANT"], 6432, "guest:RQ"),
                        (["tuser", "bad*name", "/REVOKE"], 3742, "bad*name"),
                        (["/TRAIL:MAYBE"], 3952, "/TRAIL"),
                        (["/SUCCESS:ALL,OPEN"], 3505, None)):
    rc, out, err = net(*words)
    text = bed.msg(msg, ins) if ins else bed.msg(msg)
    ck.check(rc == 2 and C(text) in C(err), "%s: %d %r %r" % (" ".join(words), rc, out, err))
    ck.check(acl() == changed, "%s leaves the ACL as it was" % " ".join(words))

for trail in ("/TRAIL", "/TRAIL:NO"):
    rc, out, err = net(trail)
    ck.check(rc == 0 and acl() == changed, "%s: %d %r %r" % (trail, rc, out, err))

rc, out, err = net("tuser", "/REVOKE")
ck.check(rc == 0 and acl() == before, "revoke: %d %r %r" % (rc, acl(), err))
rc, out, err = net("tuser", "/REVOKE")
ck.check(rc == 2 and C(bed.msg(6431, "tuser")) in C(err), "revoke again: %d %r" % (rc, err))

rc, out, err = net("/ADD")
ck.check(rc == 2 and C(bed.msg(2225)) in C(err), "add of the existing record: %d %r" % (rc, err))

net("tuser:R", "/GRANT")
ck.check(bed.bedtool("sd", d).strip() != "none", "a descriptor is stored")
rc, out, err = net("/DELETE")
ck.check(rc == 0 and bed.bedtool("sd", d).strip() == "none",
         "delete: %d %r, the descriptor removed" % (rc, err))
ck.done()
