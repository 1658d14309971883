# The ACL tools beside a running server: an entry smbcacls adds to a file of share DISK shows in
# permshow with the letters of its access; permpurge removes the file's entry so that smbcacls
# lists only what it inherits; gravok -C refuses while the server's segment exists. Then, with
# the server stopped and its segment removed, a damaged entry planted for the file is repaired by
# gravok -C -y, a second check finds nothing, and the file's access after the restart is what
# the repaired entry says.
import os
import subprocess

import bed

ck = bed.Checks()
GRAVOK, PERMSHOW, PERMPURGE = (os.environ["BED_GRAVOK"], os.environ["BED_PERMSHOW"],
                               os.environ["BED_PERMPURGE"])
GUESTS = "S-1-5-32-546"
# The access letters, in the order permshow prints them, with their bits.
LETTERS = [(0x1, "r"), (0x2, "w"), (0x4, "a"), (0x20, "x"), (0x40, "d"), (0x8, "g"),
           (0x10, "s"), (0x80, "G"), (0x100, "S"), (0x10000, "D"), (0x20000, "c"),
           (0x40000, "p"), (0x80000, "o"), (0x100000, "Y")]
READ = 0x1200A9


def letters(mask):
    return "".join(c if mask & bit else "-" for bit, c in LETTERS)


disk = bed.path("shares", "disk")
src = bed.path("acltools_in")
with open(src, "wb") as f:
    f.write(b"acl tools\n")
rc, out = bed.smbclient(["-c", "put %s f1" % src], share="disk", name="ACLTOOL1")
ck.check(bed.served(rc, out), "put f1: %s" % out)
f1 = os.path.join(disk, "f1")


def smbcacls(*args):
    cmd = ["smbcacls", "-s", bed.conf(), "--option=smb ports=139", "-U",
           "tuser%" + bed.PASSWORD, "//127.0.0.1/disk", "f1", "--numeric"] + list(args)
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                       timeout=60)
    return r.returncode, r.stdout


def acl_lines(out):
    return [line[4:] for line in out.splitlines() if line.startswith("ACL:")]


rc, before = smbcacls()
ck.check(rc == 0, "smbcacls listing: %s" % before)
rc, out = smbcacls("-a", "ACL:%s:ALLOWED/0/READ" % GUESTS)
ck.check(rc == 0, "smbcacls -a: %s" % out)
rc, out = smbcacls()
ck.check(any(a.startswith(GUESTS + ":") for a in acl_lines(out)), "added entry: %s" % out)

rc, out, err = bed.run([PERMSHOW, "-l", f1])
ck.check(rc == 0 and out.startswith("%% object name: %s\n" % f1), "permshow -l: %d %r %r"
         % (rc, out, err))
guests = [line for line in out.splitlines() if line.endswith(":" + GUESTS)]
ck.check(len(guests) == 1 and guests[0].startswith("granted:") and
         guests[0].split(":")[2] == letters(READ),
         "permshow shows %s with %s: %r" % (GUESTS, letters(READ), guests))

rc, out, err = bed.run([PERMPURGE, f1])
ck.check(rc == 0 and out == 'ACL for "%s" removed\n' % f1, "permpurge: %d %r %r" % (rc, out, err))
rc, out = smbcacls()
acl = acl_lines(out)
ck.check(rc == 0 and acl and not any(a.startswith(GUESTS + ":") for a in acl),
         "after permpurge: %s" % out)
ck.check(acl == acl_lines(before), "only the inherited entries are left: %s" % out)

rc, out, err = bed.run([GRAVOK, "-C"])
ck.check(rc == 4 and out == "" and err, "gravok -C with the server running: %d %r %r"
         % (rc, out, err))

bed.bedtool("ctrl", "stop")
bed.bedtool("shm", "drop")


def sid(subs, auth=5):
    b = bytes([1, len(subs), 0, 0, 0, 0, 0, auth])
    return b + b"".join(s.to_bytes(4, "little") for s in subs)


def acl_bytes(aces, revision=2):
    body = b"".join(bytes([t, fl]) + (8 + len(s)).to_bytes(2, "little") +
                    m.to_bytes(4, "little") + s for t, fl, m, s in aces)
    return (bytes([revision, 0]) + (8 + len(body)).to_bytes(2, "little") +
            len(aces).to_bytes(2, "little") + b"\0\0" + body)


# Owner and group Administrators, a SACL of an ACL revision nobody writes, a DACL that lets
# Everyone read only: repairable, and the repair keeps the DACL.
admins, world = sid([32, 544]), sid([0], 1)
parts = [admins, admins, acl_bytes([(2, 0xC0, 0x1F01FF, world)], revision=9),
         acl_bytes([(0, 0, READ, world)])]
sd = bytearray(20)
sd[0] = 1
offsets = []
for p in parts:
    offsets.append(len(sd))
    sd += p
sd[2:4] = (0x8000 | 0x10 | 0x04).to_bytes(2, "little")
for i, off in enumerate(offsets):
    sd[4 + 4 * i:8 + 4 * i] = off.to_bytes(4, "little")
bed.bedtool("sd", "plant", f1, bytes(sd).hex())

rc, out, err = bed.run([GRAVOK, "-C", "-y"])
ck.check(rc == 1 and "\tsecurity descriptor for object %s fixed\n" % f1 in out and
         out.endswith("ACL store repaired\n"), "gravok -C -y: %d %r %r" % (rc, out, err))
rc, out, err = bed.run([GRAVOK, "-C"])
ck.check(rc == 0 and out.endswith("Successfully checked ACL store\n") and
         "Database inconsistency" not in out, "gravok -C again: %d %r %r" % (rc, out, err))
rc, out, err = bed.run([PERMSHOW, "-o", f1])
ck.check(rc == 0 and out == "% owner: S-1-5-32-544\ngranted:" + letters(READ) + ":S-1-1-0\n",
         "the repaired entry: %d %r %r" % (rc, out, err))

bed.bedtool("ctrl", "start")
back = bed.path("acltools_back")
rc, out = bed.smbclient(["-c", "get f1 %s" % back], share="disk", name="ACLTOOL2")
ck.check(bed.served(rc, out) and open(back, "rb").read() == b"acl tools\n", "get f1: %s" % out)
rc, out = bed.smbclient(["-c", "put %s f1" % src], share="disk", name="ACLTOOL3")
ck.check("NT_STATUS_ACCESS_DENIED" in out, "the repaired entry lets nobody write: %s" % out)
ck.done()
