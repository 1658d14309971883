# impacket's listPath (FIND_FIRST2 level 0x104, then FIND_NEXT2 with resume key 0 and the last
# name) on directories of 1, 40, 600 and 3000 entries: exactly the UNIX names, with "." and ".."
# below the share root and without them at the root, and each file's size, attributes and write
# time; an empty share root is "no such file"; a pattern filters.
import grp
import os

import bed
from impacket.smbconnection import SessionError

ck = bed.Checks()
disk = bed.path("shares", "disk")

c = bed.impacket_conn("IMPT2F01")
c.login("tuser", bed.PASSWORD, "TESTDOM")

# The share root starts empty.
ck.check(not os.listdir(disk), "the bed's share is not empty")
try:
    got = c.listPath("disk", "*")
    ck.check(False, "empty root listed %r" % [f.get_longname() for f in got])
except SessionError as e:
    ck.check(bed.status_of(e) == 0xC000000F, "empty root: %s" % e)

T0 = 1600000000
sizes = {}
for n in (1, 40, 600, 3000):
    d = os.path.join(disk, "d%d" % n)
    os.makedirs(d)
    os.chmod(d, 0o777)
    for i in range(n):
        p = os.path.join(d, "file%05d.txt" % i if i % 3 else "Other name %d.dat" % i)
        with open(p, "wb") as f:
            f.write(b"x" * (i * 7 % 5000))
        os.utime(p, (T0 + i, T0 + i))
    os.makedirs(os.path.join(d, "subdir"))


def dos_group(name):
    try:
        return grp.getgrnam(name).gr_gid
    except KeyError:
        return None


hidden = dos_group("DOS---h")
system = dos_group("DOS--s-")
if hidden is not None:
    os.chown(os.path.join(disk, "d40", "file00001.txt"), -1, hidden)
if system is not None:
    os.chown(os.path.join(disk, "d40", "file00002.txt"), -1, system)

for n in (1, 40, 600, 3000):
    d = os.path.join(disk, "d%d" % n)
    try:
        got = c.listPath("disk", "d%d\\*" % n)
    except SessionError as e:
        ck.check(False, "d%d: %s" % (n, e))
        continue
    names = [f.get_longname() for f in got]
    want = sorted(os.listdir(d) + [".", ".."])
    ck.check(sorted(names) == want,
             "d%d: %d names, %d expected; missing %s extra %s" %
             (n, len(names), len(want), sorted(set(want) - set(names))[:5],
              sorted(set(names) - set(want))[:5]))
    ck.check(len(names) == len(set(names)), "d%d: names repeat" % n)
    for f in got:
        name = f.get_longname()
        if name in (".", ".."):
            ck.check(f.is_directory(), "d%d: %s is not a directory" % (n, name))
            continue
        p = os.path.join(d, name)
        if not os.path.exists(p):
            continue
        st = os.stat(p)
        if os.path.isdir(p):
            ck.check(f.is_directory() and f.get_attributes() & 0x10, "d%d: %s attrs %#x" %
                     (n, name, f.get_attributes()))
            continue
        ck.check(f.get_filesize() == st.st_size,
                 "d%d: %s size %d, not %d" % (n, name, f.get_filesize(), st.st_size))
        # impacket reports the entry's change time as its "mtime" and cuts the low bits of NT times.
        ck.check(abs(f.get_atime_epoch() - int(st.st_atime)) < 1,
                 "d%d: %s atime %s, not %d" % (n, name, f.get_atime_epoch(), st.st_atime))
        ck.check(abs(f.get_mtime_epoch() - int(st.st_ctime)) < 1,
                 "d%d: %s change time %s, not %d" % (n, name, f.get_mtime_epoch(), st.st_ctime))
        ck.check(not f.get_attributes() & 0x10, "d%d: %s has the directory bit" % (n, name))
    if n == 40:
        attrs = {f.get_longname(): f.get_attributes() for f in got}
        if hidden is not None:
            ck.check(attrs.get("file00001.txt", 0) & 0x02, "hidden file attrs %#x" %
                     attrs.get("file00001.txt", 0))
        if system is not None:
            ck.check(attrs.get("file00002.txt", 0) & 0x04, "system file attrs %#x" %
                     attrs.get("file00002.txt", 0))

# At the root: the directories, without "." and "..".
root = sorted(f.get_longname() for f in c.listPath("disk", "*"))
ck.check(root == sorted(os.listdir(disk)), "root lists %r" % root)

# A pattern below a directory.
got = sorted(f.get_longname() for f in c.listPath("disk", "d40\\*.dat"))
want = sorted(x for x in os.listdir(os.path.join(disk, "d40")) if x.endswith(".dat"))
ck.check(got == want, "d40\\*.dat gives %r" % got[:5])
try:
    c.listPath("disk", "d40\\nothing-like-this")
    ck.check(False, "a missing name was listed")
except SessionError as e:
    ck.check(bed.status_of(e) == 0xC000000F, "missing name: %s" % e)
c.logoff()
c.close()
ck.done()
