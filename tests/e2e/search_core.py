# Core SEARCH, FIND, FIND_UNIQUE, FIND_CLOSE and FIND_CLOSE2 by a crafted client on the disk
# share: batches and resume keys, exact names, the volume entry, dot entries by directory, hidden
# entries, the empty answers, the format and share errors, and the escape list through the search
# path (nothing outside the share is touched).
import os
import pwd
import struct
import subprocess
import time

import bed

ck = bed.Checks()
disk = bed.path("shares", "disk")
outside = bed.path("outside")
os.makedirs(outside, exist_ok=True)
marker = os.path.join(outside, "marker")
with open(marker, "w") as f:
    f.write("marker")
time.sleep(1.1)

for i in range(1, 13):
    with open(os.path.join(disk, "f%02d.txt" % i), "w") as f:
        f.write("file %d" % i)
os.makedirs(os.path.join(disk, "sub"))
with open(os.path.join(disk, "sub", "inner.txt"), "w") as f:
    f.write("inner")
os.chmod(os.path.join(disk, "sub"), 0o777)

s, r = bed.logged_on("SRCHCORE")
ck.check(r is not None and r.status == 0, "logon")
uid = r.uid


def tcon(share):
    pw = b"\0"
    words = struct.pack("<BBHHH", 0xFF, 0, 0, 0, len(pw))
    data = pw + ("\\\\TESTSRV\\" + share).encode() + b"\0" + b"?????\0"
    x = bed.exchange(s, bed.smb(0x75, words, data, uid=uid))
    ck.check(x is not None and x.status == 0, "tree connect %s" % share)
    return x.tid if x else 0


tid = tcon("DISK")
ipc = tcon("IPC$")
NT = 0x4001
DOS = 0x0001


def search(pattern, maxcount, attrs, key=b"", cmd=0x81, flags2=NT, t=None, raw=None):
    data = raw if raw is not None else (b"\x04" + pattern.encode() + b"\0" + b"\x05" +
                                        struct.pack("<H", len(key)) + key)
    return bed.exchange(s, bed.smb(cmd, struct.pack("<HH", maxcount, attrs), data,
                                   tid=tid if t is None else t, uid=uid, flags2=flags2))


def err(x):
    """The error of a reply as (class, code): the client asked for no NT statuses."""
    return (x.eclass, x.ecode)


def entries(x, what):
    if not ck.check(x is not None and x.status == 0 and x.wc == 1,
                    "%s: status %s" % (what, x and hex(x.status))):
        return []
    n = x.word(0)
    ck.check(x.bc == 43 * n + 3, "%s: ByteCount %d for %d entries" % (what, x.bc, n))
    ck.check(x.data[:3] == b"\x01" + struct.pack("<H", 43 * n), "%s: data block" % what)
    out = []
    for i in range(n):
        e = x.data[3 + 43 * i:3 + 43 * (i + 1)]
        out.append({"key": e[:21], "index": struct.unpack_from("<H", e, 13)[0], "attr": e[21],
                    "size": struct.unpack_from("<I", e, 26)[0],
                    "name": e[30:43].split(b"\0")[0].decode("latin-1")})
    return out


# Batches of five over twelve files; the last key of an ended search answers nothing.
a = entries(search("\\*.TXT", 5, 0), "first batch")
b = entries(search("\\*.TXT", 5, 0, a[-1]["key"]), "second batch") if a else []
c = entries(search("\\*.TXT", 5, 0, b[-1]["key"]), "third batch") if b else []
ck.check([len(a), len(b), len(c)] == [5, 5, 2], "batch sizes %d %d %d" % (len(a), len(b), len(c)))
if c:
    ck.check(c[-1]["index"] == 0 and c[0]["index"] != 0, "resume index of the last entry")
    d = entries(search("\\*.TXT", 5, 0, c[-1]["key"]), "after the end")
    ck.check(d == [], "resuming an ended search: %d entries" % len(d))
names = [e["name"] for e in a + b + c]
ck.check(sorted(names) == ["F%02d.TXT" % i for i in range(1, 13)], "names %r" % names)
if a:
    k = a[0]["key"]
    ck.check(k[1:12] == b"????????TXT", "key pattern %r" % k[1:12])
    ck.check(struct.unpack_from("<H", k, 15)[0] == os.stat(disk).st_ino & 0xFFFF,
             "directory inode in the key")

# A name without wildcards: one entry, and the search is closed.
one = entries(search("\\f07.txt", 10, 0), "exact name")
ck.check([e["name"] for e in one] == ["F07.TXT"], "exact name %r" % one)
if one:
    ck.check(one[0]["size"] == len("file 7"), "size of F07.TXT")
    again = entries(search("\\f07.txt", 10, 0, one[0]["key"]), "resume a closed search")
    ck.check(again == [], "closed search resumed: %r" % again)

# The volume label entry.
vol = entries(search("\\*.*", 10, 0x08), "volume")
ck.check(len(vol) == 1 and vol[0]["attr"] == 0x08, "volume entry %r" % vol)

# Dot entries below the root only; directories need 0x10.
root = {e["name"] for e in entries(search("\\*.*", 50, 0x10), "root listing")}
ck.check("." not in root and ".." not in root and "SUB" in root, "root %r" % sorted(root))
nodir = {e["name"] for e in entries(search("\\*.*", 50, 0), "root without 0x10")}
ck.check("SUB" not in nodir and "F01.TXT" in nodir, "directories need 0x10")
sub = {e["name"] for e in entries(search("\\sub\\*.*", 50, 0x10), "sub listing")}
ck.check(sub == {".", "..", "INNER.TXT"}, "sub %r" % sorted(sub))

# A hidden file needs 0x02 (the attribute set through SET_INFORMATION by the file's owner).
os.chown(os.path.join(disk, "f12.txt"), pwd.getpwnam("tuser").pw_uid, -1)
x = bed.exchange(s, bed.smb(0x09, struct.pack("<HII", 0x02, 0, 0) + b"\0" * 6,
                            b"\x04\\f12.txt\0", tid=tid, uid=uid, flags2=NT))
ck.check(x is not None and x.status == 0, "hide f12.txt: %s" % (x and err(x),))
plain = {e["name"] for e in entries(search("\\f1?.txt", 50, 0), "without 0x02")}
hidden = {e["name"] for e in entries(search("\\f1?.txt", 50, 0x02), "with 0x02")}
ck.check("F12.TXT" not in plain and "F12.TXT" in hidden, "hidden %r %r" % (plain, hidden))

# Empty answers without an error.
if a:
    bad = bytearray(a[0]["key"])
    bad[12] = 14
    for what, x in (("unknown search", search("\\*.*", 5, 0, bytes(bad))),
                    ("key of 7 bytes", search("\\*.*", 5, 0, b"1234567")),
                    ("invalid pattern", search("\\a.b.c", 5, 0))):
        ck.check(x is not None and x.status == 0 and x.wc == 1 and x.word(0) == 0 and x.bc == 3,
                 "%s: %s" % (what, x and (hex(x.status), x.wc, x.bc)))

# Formats and shares (DOS errors: the server class keeps its code).
for what, x, want in (
        ("no variable block", search("", 5, 0, raw=b"\x04\\*.*\0", flags2=DOS), (2, 1)),
        ("path of format 2", search("", 5, 0, raw=b"\x02\\*.*\0\x05\0\0", flags2=DOS), (2, 1)),
        ("IPC share", search("\\*.*", 5, 0, t=ipc, flags2=DOS), (2, 4)),
        ("missing directory", search("\\nodir\\*.*", 5, 0, flags2=DOS), (1, 3))):
    ck.check(x is not None and (x.eclass, x.ecode) == want,
             "%s: %s" % (what, x and (x.eclass, x.ecode)))

# FIND_UNIQUE closes; FIND_CLOSE needs a 21-byte block; FIND_CLOSE2 of an empty slot.
u = entries(search("\\*.TXT", 3, 0, cmd=0x83), "find unique")
ck.check(len(u) == 3, "find unique %d" % len(u))
if u:
    ck.check(entries(search("\\*.TXT", 3, 0, u[-1]["key"]), "after find unique") == [],
             "find unique left its search open")
fnd = entries(search("\\*.TXT", 3, 0, cmd=0x82), "find")
if fnd:
    x = bed.exchange(s, bed.smb(0x84, struct.pack("<HH", 0, 0),
                                b"\x04\0\x05" + struct.pack("<H", 20) + fnd[0]["key"][:20],
                                tid=tid, uid=uid, flags2=NT))
    ck.check(x is not None and err(x) == (2, 1), "FIND_CLOSE of 20 bytes: %s" % (x and err(x),))
    x = bed.exchange(s, bed.smb(0x84, struct.pack("<HH", 0, 0),
                                b"\x04\0\x05" + struct.pack("<H", 21) + fnd[-1]["key"],
                                tid=tid, uid=uid, flags2=NT))
    ck.check(x is not None and x.status == 0 and x.wc == 1 and x.bc == 3, "FIND_CLOSE")
    ck.check(entries(search("\\*.TXT", 3, 0, fnd[-1]["key"]), "after FIND_CLOSE") == [],
             "FIND_CLOSE left the search open")
    x = bed.exchange(s, bed.smb(0x34, struct.pack("<H", fnd[-1]["key"][12]), tid=tid, uid=uid,
                                flags2=NT))
    ck.check(x is not None and err(x) == (1, 3), "FIND_CLOSE2 of an empty slot: %s" %
             (x and err(x),))

# The escape list through the search path: refused or not found, never outside the share.
ESCAPES = ["..\\x", "a\\..\\..\\x", "\\..", "..\\..\\etc\\passwd", "a/..\\../x",
           "a\\b/..\\..\\..", ".. ", "...", ". .", "a\\...\\..", "a \\..\\..", "\\.\\..", "./../x",
           ".\\.\\..", "....\\..\\..", "\\\\..\\x", "//..//x", "a\\b.\\..\\..\\..",
           "..\\outside\\*", "..\\..\\outside\\*", "\\..\\outside\\*.*", "sub\\..\\..\\outside\\marker"]
for p in ESCAPES:
    for pat in (p, p + "\\*.*"):
        x = search(pat, 20, 0x16)
        if x is None:
            ck.check(False, "%r: no answer" % pat)
            continue
        # Refused (the DOS form of 0xC000003B), a missing directory or file, or a listing of
        # something inside the share.
        ok = err(x) in ((2, 4), (1, 3), (1, 2)) or \
            (x.status == 0 and all(e["name"] != "MARKER" for e in entries(x, pat)))
        ck.check(ok, "%r: %s" % (pat, err(x)))
touched = subprocess.run(["find", outside, "-newer", marker], capture_output=True,
                         text=True).stdout.split()
ck.check(touched == [], "touched outside the share: %r" % touched)
ck.done()
