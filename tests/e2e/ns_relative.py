# Names without a leading separator lie in the share root: smbclient's tar backup of a tree of
# directories and files, removed on the share, is restored byte for byte by its tar restore (which
# sends such names); impacket makes, renames and removes directories by relative names; NT_RENAME,
# COPY, MOVE and TRANSACTION2 mkdir of a crafted client take them too; and ".." that leaves the
# share is still refused by every one of them, with nothing outside the share touched.
import os
import random
import shutil
import struct
import subprocess

import bed
import impacket.smb
import impacket.smbconnection

ck = bed.Checks()
disk = bed.path("shares", "disk")
outside = bed.path("shares")
beside = sorted(os.listdir(outside))

# A tree of directories and files of several sizes (one empty file, one empty directory).
rng = random.Random(33)
tree = os.path.join(disk, "tree")
for d in ("a", "a/b", "a/b/c", "e", "empty"):
    os.makedirs(os.path.join(tree, d), exist_ok=True)
for rel, size in (("top.txt", 10), ("a/one.bin", 70000), ("a/b/two.bin", 4097),
                  ("a/b/c/three.txt", 1), ("e/zero", 0), ("e/Mixed Case.dat", 300)):
    with open(os.path.join(tree, rel), "wb") as f:
        f.write(bytes(rng.getrandbits(8) for _ in range(size)))
for root, dirs, files in os.walk(tree):
    for n in dirs:
        os.chmod(os.path.join(root, n), 0o777)
    for n in files:
        os.chmod(os.path.join(root, n), 0o666)
orig = bed.path("orig")
shutil.copytree(tree, orig)
tarfile = bed.path("tree.tar")

rc, out = bed.smbclient(("-Tc", tarfile, "tree"), share="disk")
ck.check(rc == 0 and os.path.getsize(tarfile) > 70000, "tar backup: %d %s" % (rc, out))
shutil.rmtree(tree)
rc, out = bed.smbclient(("-Tx", tarfile), share="disk")
ck.check(rc == 0 and "NT_STATUS" not in out, "tar restore: %d %s" % (rc, out))
d = subprocess.run(["diff", "-r", orig, tree], capture_output=True, text=True)
ck.check(d.returncode == 0, "the restored tree differs: %s %s" % (d.stdout, d.stderr))

# impacket's SMB1 layer sends the names as given.
conn = bed.impacket_conn()
conn.login("tuser", bed.PASSWORD, domain="TESTDOM")


def status(fn, *args):
    try:
        fn(*args)
        return 0
    except (impacket.smb.SessionError, impacket.smbconnection.SessionError) as e:
        return bed.status_of(e)


ck.check(status(conn.createDirectory, "DISK", "rel") == 0, "createDirectory rel")
ck.check(status(conn.createDirectory, "DISK", "rel\\sub") == 0, "createDirectory rel\\sub")
ck.check(os.path.isdir(os.path.join(disk, "rel", "sub")), "the share shows rel/sub")
ck.check(status(conn.rename, "DISK", "rel\\sub", "rel\\sub2") == 0, "rename rel\\sub")
ck.check(os.path.isdir(os.path.join(disk, "rel", "sub2")), "the share shows rel/sub2")
with open(os.path.join(disk, "f.txt"), "w") as f:
    f.write("file")
os.chmod(os.path.join(disk, "f.txt"), 0o666)
ck.check(status(conn.rename, "DISK", "f.txt", "rel\\g.txt") == 0, "rename f.txt into rel")
ck.check(os.path.isfile(os.path.join(disk, "rel", "g.txt")), "the share shows rel/g.txt")
ck.check(status(conn.deleteDirectory, "DISK", "rel\\sub2") == 0, "deleteDirectory rel\\sub2")
ck.check(not os.path.exists(os.path.join(disk, "rel", "sub2")), "rel/sub2 gone")

escapes = [
    ("createDirectory ..\\esc", conn.createDirectory, ("DISK", "..\\esc")),
    ("createDirectory rel\\..\\..\\esc", conn.createDirectory, ("DISK", "rel\\..\\..\\esc")),
    ("deleteDirectory ..\\disk", conn.deleteDirectory, ("DISK", "..\\disk")),
    ("rename out of the share", conn.rename, ("DISK", "rel\\g.txt", "..\\g.txt")),
    ("rename from outside", conn.rename, ("DISK", "..\\disk\\rel\\g.txt", "h.txt")),
]
for what, fn, args in escapes:
    ck.check(status(fn, *args) == 0xC000003B, "%s: %s" % (what, hex(status(fn, *args))))
conn.logoff()

# A crafted client: NT_RENAME, COPY, MOVE and TRANSACTION2 mkdir.
c = bed.DiskClient("NSRELCRA", ck)


def s4(text):
    return b"\x04" + text.encode() + b"\0"


def trans2_mkdir(name):
    params = struct.pack("<I", 0) + name.encode() + b"\0"
    base = 32 + 1 + 2 * 15 + 2
    pad = (4 - base % 4) % 4
    words = struct.pack("<HHHHBBHIHHHHHBBH", len(params), 0, 2, 0, 0, 0, 0, 0, 0, len(params),
                        base + pad, 0, base + pad + len(params), 1, 0, 13)
    return c.cmd(0x32, words, b"\0" * pad + params)


def copy(cmd, src, dst):
    return c.cmd(cmd, struct.pack("<HHH", 0xFFFF, 0x12, 0), s4(src) + s4(dst))


x = c.cmd(0xA5, struct.pack("<HHI", 0x16, 0x104, 0), s4("rel\\g.txt") + s4("g2.txt"))
ck.check(x is not None and x.status == 0 and os.path.isfile(os.path.join(disk, "g2.txt")),
         "NT_RENAME rel\\g.txt g2.txt: %s" % (x and hex(x.status)))
x = copy(0x29, "g2.txt", "rel\\c.txt")
ck.check(x is not None and x.status == 0 and os.path.isfile(os.path.join(disk, "rel", "c.txt")),
         "COPY g2.txt rel\\c.txt: %s" % (x and hex(x.status)))
# (Targets go below rel: the client made it, so its descriptor gives the client the target
# rights a copy needs; the share root's standard descriptor does not.)
x = copy(0x2A, "rel\\c.txt", "rel\\m.txt")
m = os.path.join(disk, "rel", "m.txt")
ck.check(x is not None and x.status == 0 and os.path.isfile(m) and
         not os.path.exists(os.path.join(disk, "rel", "c.txt")),
         "MOVE rel\\c.txt rel\\m.txt: %s" % (x and hex(x.status)))
if os.path.isfile(m):
    with open(m) as f:
        ck.check(f.read() == "file", "the moved copy holds the data")
x = trans2_mkdir("rel\\t2dir")
ck.check(x is not None and x.status == 0 and os.path.isdir(os.path.join(disk, "rel", "t2dir")),
         "TRANSACTION2 mkdir rel\\t2dir: %s" % (x and hex(x.status)))

for what, x in (("NT_RENAME out", c.cmd(0xA5, struct.pack("<HHI", 0x16, 0x104, 0),
                                        s4("g2.txt") + s4("..\\g2.txt"))),
                ("COPY out", copy(0x29, "g2.txt", "..\\g2.txt")),
                ("MOVE in", copy(0x2A, "..\\disk\\g2.txt", "rel\\n.txt")),
                ("TRANSACTION2 mkdir out", trans2_mkdir("..\\t2esc"))):
    # The client asked for no NT statuses: ERRSRV 4 is the form of 0xC000003B it gets.
    ck.check(x is not None and (x.eclass, x.ecode) == (2, 4),
             "%s: %s" % (what, x and (x.eclass, x.ecode)))
ck.check(sorted(os.listdir(outside)) == beside, "outside the share: %s" % os.listdir(outside))
ck.done()
