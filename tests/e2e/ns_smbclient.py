# The namespace commands through smbclient on the disk share: a directory made, renamed and
# removed (the share shows each effect), a rename that changes only the case, a rename onto an
# existing file refused with both files intact, and hard links refused as sharing violations.
import os

import bed

ck = bed.Checks()
disk = bed.path("shares", "disk")


def client(cmds):
    return bed.smbclient(("-c", cmds), share="disk")


rc, out = client("mkdir d1; rename d1 d2; rmdir d2")
ck.check(bed.served(rc, out), "mkdir, rename, rmdir: rc %d %s" % (rc, out))
ck.check(not os.path.exists(os.path.join(disk, "d1")) and
         not os.path.exists(os.path.join(disk, "d2")), "d1 and d2 gone")

rc, out = client("mkdir keep1; rename keep1 keep2")
ck.check(bed.served(rc, out), "mkdir and rename: %s" % out)
ck.check(os.path.isdir(os.path.join(disk, "keep2")) and
         not os.path.exists(os.path.join(disk, "keep1")), "keep2 is the renamed directory")

with open(os.path.join(disk, "a.txt"), "w") as f:
    f.write("A")
with open(os.path.join(disk, "b.txt"), "w") as f:
    f.write("B")
rc, out = client("hardlink a.txt c.txt")
ck.check("NT_STATUS_SHARING_VIOLATION" in out, "hardlink refused: %s" % out)
ck.check(not os.path.exists(os.path.join(disk, "c.txt")), "no link made")

rc, out = client("rename a.txt b.txt")
ck.check("NT_STATUS_OBJECT_NAME_COLLISION" in out, "rename onto b.txt: %s" % out)
with open(os.path.join(disk, "b.txt")) as f:
    ck.check(f.read() == "B", "b.txt intact")
with open(os.path.join(disk, "a.txt")) as f:
    ck.check(f.read() == "A", "a.txt intact")

rc, out = client("rename a.txt A.TXT")
ck.check(bed.served(rc, out), "case-only rename: %s" % out)
names = sorted(n for n in os.listdir(disk) if n.lower() == "a.txt")
ck.check(names == ["A.TXT"], "the file bears the new case: %s" % names)

rc, out = client("mkdir gone; rmdir gone; rmdir gone")
ck.check("NT_STATUS_OBJECT_NAME_NOT_FOUND" in out or "NT_STATUS_OBJECT_PATH_NOT_FOUND" in out,
         "rmdir of a missing directory: %s" % out)
ck.done()
