# smbclient's listing (FIND_FIRST2 with search count 1366, FIND_NEXT2 resuming by the last file
# index and name) of the share root and of a directory of 2000 files: `ls` and `dir` print each
# name once, `ls *.txt` filters.
import os
import re

import bed

ck = bed.Checks()
disk = bed.path("shares", "disk")
big = os.path.join(disk, "many")
os.makedirs(big)
os.chmod(big, 0o777)
want = set()
for i in range(2000):
    n = "entry-%04d.%s" % (i, "txt" if i % 2 else "bin")
    with open(os.path.join(big, n), "wb") as f:
        f.write(b"y" * (i % 97))
    want.add(n)
with open(os.path.join(disk, "top.txt"), "w") as f:
    f.write("top")

LINE = re.compile(r"^  (.+?)\s+([ADHSRNV]*)\s+(\d+)\s+\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}$")


def listing(cmd):
    rc, out = bed.smbclient(("-c", cmd), share="disk", name="SMBT2F01", timeout=120)
    if not bed.served(rc, out):
        ck.check(False, "%s: rc %d %s" % (cmd, rc, out[-400:]))
        return None, out
    names = []
    for line in out.splitlines():
        m = LINE.match(line)
        if m:
            names.append(m.group(1))
    return names, out


for cmd in ("ls many\\*", "dir many\\*"):
    names, out = listing(cmd)
    if names is None:
        continue
    files = [n for n in names if n not in (".", "..")]
    ck.check(set(files) == want, "%s: %d names, missing %s" %
             (cmd, len(files), sorted(want - set(files))[:5]))
    ck.check(len(files) == len(set(files)), "%s: %d lines for %d names" %
             (cmd, len(files), len(set(files))))
    ck.check("." in names and ".." in names, "%s: no dot entries" % cmd)
    ck.check("blocks of size" in out, "%s: no free-space line" % cmd)

names, out = listing("ls many\\*.txt")
if names is not None:
    ck.check(set(names) == {n for n in want if n.endswith(".txt")},
             "ls *.txt: %d names" % len(names))

names, out = listing("ls")
if names is not None:
    ck.check(sorted(names) == sorted(os.listdir(disk)), "root ls: %r" % names)
ck.done()
