# Moves between two file systems (a second tmpfs mounted inside the disk share): RENAME and MOVE
# of a file and of a tree, first as they should go (data, times, mode, owner and group kept, the
# source gone), then with a failure injected at each step of the copy in the server (copy,
# fsync, times, chmod, chown, descriptor, directory, source removal): at every point each file
# has at least one complete copy. A tree with a symbolic-link loop and a 600-level tree end with
# an error and leave their sources intact.
import hashlib
import os
import pwd
import shutil
import struct
import subprocess

import bed

ck = bed.Checks()
disk = bed.path("shares", "disk")
xfs = os.path.join(disk, "xfs")
os.makedirs(xfs, exist_ok=True)
if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m,mode=0777", "ozkxfs", xfs]).returncode:
    print("cannot mount a second file system")
    raise SystemExit(77)
TUSER = pwd.getpwnam("tuser")
NT = 0x4001
# The client's own directory, as if it had made it.
os.chown(xfs, TUSER.pw_uid, TUSER.pw_gid)


def own(p):
    os.chown(p, TUSER.pw_uid, TUSER.pw_gid)


def sha(p):
    try:
        with open(p, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()
    except OSError:
        return None


def make_tree(top, n=3):
    """Files below top (made as tuser's); {path below top: sha256}."""
    sums = {}
    for d in ("", "d", "d/e"):
        os.makedirs(os.path.join(top, d), exist_ok=True)
        own(os.path.join(top, d))
        for i in range(n):
            rel = os.path.join(d, "f%d.bin" % i)
            p = os.path.join(top, rel)
            with open(p, "wb") as f:
                f.write(os.urandom(20000 + i))
            own(p)
            os.chmod(p, 0o640)
            os.utime(p, (1000000000 + i, 1100000000 + i))
            sums[rel] = sha(p)
    return sums


class Client(bed.DiskClient):
    def __init__(self, name):
        super().__init__(name, ck, NT)

    def rename(self, old, new):
        return self.cmd(0x07, struct.pack("<H", 0x16),
                        b"\x04" + old.encode() + b"\0\x04" + new.encode() + b"\0")

    def move(self, old, new, flags):
        return self.cmd(0x2A, struct.pack("<HHH", 0xFFFF, 0x12, flags),
                        b"\x04" + old.encode() + b"\0\x04" + new.encode() + b"\0")


def clean():
    for top in (os.path.join(disk, "src"), os.path.join(disk, "one.bin")):
        if os.path.isdir(top):
            shutil.rmtree(top)
        elif os.path.exists(top):
            os.unlink(top)
    for n in os.listdir(xfs):
        p = os.path.join(xfs, n)
        shutil.rmtree(p) if os.path.isdir(p) and not os.path.islink(p) else os.unlink(p)


# name: (request, source below the share, target below the share, tree?)
OPS = [
    ("rename file", lambda c: c.rename("\\src\\f0.bin", "\\xfs\\f0.bin"), "src/f0.bin",
     "xfs/f0.bin", False),
    ("rename tree", lambda c: c.rename("\\src", "\\xfs\\dst"), "src", "xfs/dst", True),
    ("move file", lambda c: c.move("\\src\\f0.bin", "\\xfs\\f0.bin", 0), "src/f0.bin",
     "xfs/f0.bin", False),
    ("move tree", lambda c: c.move("\\src", "\\xfs\\dst", 0x22), "src", "xfs/dst", True),
]


def run_op(c, op, fault):
    name, req, src, dst, tree = op
    clean()
    sums = make_tree(os.path.join(disk, "src"))
    if not tree:
        sums = {"": sums["f0.bin"]}
    srcp, dstp = os.path.join(disk, src), os.path.join(disk, dst)
    before = os.stat(os.path.join(srcp, "d") if tree else srcp)
    x = req(c)
    what = "%s (fault %s)" % (name, fault)
    ok = x is not None and x.status == 0
    at = lambda top, rel: os.path.join(top, rel) if rel else top
    lost = [rel for rel, s in sums.items()
            if sha(at(srcp, rel)) != s and sha(at(dstp, rel)) != s]
    ck.check(not lost, "%s: no complete copy of %s" % (what, lost))
    if fault is None:
        ck.check(ok, "%s: %s" % (what, x and (x.eclass, x.ecode)))
        ck.check(not os.path.exists(srcp), "%s: source gone" % what)
        st = os.stat(os.path.join(dstp, "d") if tree else dstp)
        ck.check((st.st_uid, st.st_gid, st.st_mode & 0o7777, int(st.st_mtime)) ==
                 (before.st_uid, before.st_gid, before.st_mode & 0o7777, int(before.st_mtime)),
                 "%s: owner, group, mode and time kept" % what)
    else:
        # The steps each operation goes through; the others leave it untouched.
        steps = {"copy", "fsync", "times", "chmod", "chown", "delete"}
        if name == "rename file":
            steps.add("acl")
        if name == "move file":
            steps.discard("delete")  # MOVE tries the removal a second time
        if tree:
            steps |= {"mkdir", "delete:4"}
            if name == "rename tree":
                steps.add("acl")
        ck.check(ok != (fault in steps), "%s: %s" % (what, x and (x.eclass, x.ecode)))
        if ok:
            ck.check(not os.path.exists(srcp), "%s: reported done, source still there" % what)


c = Client("XFSMOVE")
for op in OPS:
    run_op(c, op, None)

for fault in ("copy", "fsync", "times", "chmod", "chown", "acl", "mkdir", "delete", "delete:4"):
    os.environ["OZKSRV_COPYFAULT"] = fault
    bed.restart()
    c = Client("XFSF" + fault.replace(":", "")[:4].upper())
    for op in OPS:
        run_op(c, op, fault)
os.environ.pop("OZKSRV_COPYFAULT", None)
bed.restart()
c = Client("XFSLOOP")

# A symbolic-link loop and a tree deeper than any path may be.
clean()
sums = make_tree(os.path.join(disk, "src"), 1)
os.symlink("..", os.path.join(disk, "src", "d", "loop"))
for req in (lambda: c.rename("\\src", "\\xfs\\dst"), lambda: c.move("\\src", "\\xfs\\dst", 0x22),
            lambda: c.cmd(0x29, struct.pack("<HHH", 0xFFFF, 0x12, 0x22),
                          b"\x04\\src\0\x04\\xfs\\dst\0")):
    x = req()
    ck.check(x is not None and x.status != 0, "a looping tree is refused")
    ck.check(all(sha(os.path.join(disk, "src", r)) == s for r, s in sums.items()),
             "looping tree intact")
    ck.check(not os.path.exists(os.path.join(xfs, "dst")) or not os.listdir(
        os.path.join(xfs, "dst")), "nothing half copied")
    if os.path.isdir(os.path.join(xfs, "dst")):
        shutil.rmtree(os.path.join(xfs, "dst"))
clean()
deep = os.path.join(disk, "src")
os.makedirs(deep)
own(deep)
fd = os.open(deep, os.O_RDONLY)
for i in range(600):
    os.mkdir("d", dir_fd=fd)
    sub = os.open("d", os.O_RDONLY, dir_fd=fd)
    os.close(fd)
    fd = sub
with open("leaf", "w", opener=lambda p, fl: os.open(p, fl, 0o666, dir_fd=fd)) as f:
    f.write("leaf")
os.close(fd)
x = c.rename("\\src", "\\xfs\\dst")
ck.check(x is not None and x.status != 0, "a 600-level tree is refused")
ck.check(os.path.isdir(os.path.join(disk, "src", "d", "d", "d")), "deep tree intact")
ck.check(not os.path.exists(os.path.join(xfs, "dst")), "nothing of it copied")
subprocess.run(["umount", "-l", xfs])
ck.done()
