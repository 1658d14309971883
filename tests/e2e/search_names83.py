# 8.3 names end to end: with UniqueSuffixLength 1, a client without long-name support (Flags2
# 0x0001 clear) lists 40 files longfilename00NN.txt by SEARCH; every listed name is unique and a
# core OPEN and READ of each reads that file's own content. "ReadMe.txt" beside "README.TXT": the
# two are listed under different names and a DELETE of a listed name removes exactly that file.
import os
import struct

import bed

ck = bed.Checks()
bed.restart(reg={(r"SYSTEM\CurrentControlSet\Services\QuorvaneServer\FileServiceParameters",
                  "UniqueSuffixLength"): 1})
disk = bed.path("shares", "disk")
d = os.path.join(disk, "long")
os.makedirs(d)
os.chmod(d, 0o777)
for i in range(40):
    n = "longfilename%04d.txt" % i
    with open(os.path.join(d, n), "w") as f:
        f.write(n)
c = os.path.join(disk, "case")
os.makedirs(c)
os.chmod(c, 0o777)

s = uid = tid = None


def connect(dialect):
    """A logged-on connection of the dialect with a tree on the disk share."""
    global s, uid, tid
    if dialect == "NT LM 0.12":
        s, r = bed.logged_on("SRCHNM83")
    else:
        s, n, r = bed.lm_logon("SRCHNM83", dialect, "tuser", bed.PASSWORD)
    ck.check(r is not None and r.status == 0, "%s logon" % dialect)
    uid = r.uid if r else 0
    x = bed.exchange(s, bed.smb(0x75, struct.pack("<BBHHH", 0xFF, 0, 0, 0, 1),
                                b"\0\\\\TESTSRV\\DISK\0?????\0", uid=uid))
    ck.check(x is not None and x.status == 0, "%s tree connect" % dialect)
    tid = x.tid if x else 0


def call(cmd, words=b"", data=b""):
    return bed.exchange(s, bed.smb(cmd, words, data, tid=tid, uid=uid, flags2=0))


def listing(pattern):
    names, key = [], b""
    for _ in range(100):
        x = call(0x81, struct.pack("<HH", 9, 0),
                 b"\x04" + pattern + b"\0\x05" + struct.pack("<H", len(key)) + key)
        if not ck.check(x is not None and x.status == 0, "search %r" % pattern):
            break
        n = x.word(0)
        ents = [x.data[3 + 43 * i:3 + 43 * (i + 1)] for i in range(n)]
        names += [e[30:43].split(b"\0")[0] for e in ents]
        if n == 0 or struct.unpack_from("<H", ents[-1], 13)[0] == 0:
            break
        key = ents[-1][:21]
    return names


def read_file(path):
    o = call(0x02, struct.pack("<HH", 0, 0x16), b"\x04" + path + b"\0")
    if o is None or o.status != 0 or o.wc != 7:
        return None
    fid = o.word(0)
    rd = call(0x0A, struct.pack("<HHIH", fid, 200, 0, 0))
    call(0x04, struct.pack("<HI", fid, 0))
    if rd is None or rd.status != 0:
        return None
    n = struct.unpack_from("<H", rd.data, 1)[0]
    return rd.data[3:3 + n].decode("latin-1")


connect("NT LM 0.12")
names = listing(b"\\long\\*.*")
# One suffix character gives 36 names at most; a file without a name of its own is left out.
print("%d of 40 long names listed" % len(names))
ck.check(len(set(names)) == len(names), "listed names repeat: %r" % names)
contents = set()
for n in names:
    ck.check(len(n) <= 12 and n == n.upper() and b"~" in n, "alias form %r" % n)
    text = read_file(b"\\long\\" + n)
    if ck.check(text is not None and text.startswith("longfilename"), "open %r: %r" % (n, text)):
        ck.check(text not in contents, "%r opened %s a second time" % (n, text))
        contents.add(text)

# The case pair, by a case-preserving client and by one whose dialect folds case.
for dialect in ("NT LM 0.12", "LANMAN1.0"):
    for n in ("ReadMe.txt", "README.TXT"):
        with open(os.path.join(c, n), "w") as f:
            f.write(n)
        os.chmod(os.path.join(c, n), 0o666)
    # The one suffix character comes from the inode number modulo 36: two inodes alike there give
    # both files the generated name README~X.TXT, and ReadMe.txt has no name of its own. Files
    # made elsewhere on the machine meanwhile can make that happen, so README.TXT is made again
    # (the old ones kept aside until then, so that their inodes are not reused) until they differ.
    spares = []
    for k in range(40):
        inos = [os.stat(os.path.join(c, n)).st_ino % 36 for n in ("ReadMe.txt", "README.TXT")]
        if inos[0] != inos[1]:
            break
        spares.append(os.path.join(disk, "spare%d" % k))
        os.rename(os.path.join(c, "README.TXT"), spares[-1])
        with open(os.path.join(c, "README.TXT"), "w") as f:
            f.write("README.TXT")
        os.chmod(os.path.join(c, "README.TXT"), 0o666)
    for p in spares:
        os.unlink(p)
    if dialect != "NT LM 0.12":
        s.close()
        connect(dialect)
    both = listing(b"\\case\\*.*")
    # The folding client reaches only one of the two by its name; the other is left out (the
    # directory search offers no generated name for a legal 8.3 name).
    want = 2 if dialect == "NT LM 0.12" else 1
    ck.check(len(both) >= want and len(set(both)) == len(both), "%s: case pair listed as %r" %
             (dialect, both))
    reads = [read_file(b"\\case\\" + n) for n in both]
    ck.check(len(set(r for r in reads if r)) == len(both), "%s: %r read %r" %
             (dialect, both, reads))
    if both:
        x = call(0x06, struct.pack("<H", 0), b"\x04\\case\\" + both[0] + b"\0")
        ck.check(x is not None and x.status == 0, "%s: delete %r: %s" %
                 (dialect, both[0], x and (x.eclass, x.ecode)))
        left = sorted(os.listdir(c))
        ck.check(left == [n for n in ("README.TXT", "ReadMe.txt") if n != reads[0]],
                 "%s: delete of %r (which read %r) left %r" % (dialect, both[0], reads[0], left))
    for n in os.listdir(c):
        os.unlink(os.path.join(c, n))
ck.done()
