# No path leaves its share. The generated 8.3 names of "." and ".." ("~" and the inode number of
# the directory they stand for, in base 36) name nothing: reached as a plain user through them,
# a file beside the share or /etc/passwd is refused for reading, writing, listing, renaming,
# deleting and attribute calls, by smbclient and by crafted core commands. Symbolic links planted
# in the share that lead out of it (to a directory, a file, "../" upwards, /etc, a missing file)
# are refused the same way, also by copies of a directory's entries and by the UNIX clients'
# commands; links whose target stays inside the share keep working. Nothing outside the share
# changes.
import io
import os
import shutil
import struct
import sys

import bed

ck = bed.Checks()
if not shutil.which("smbclient"):
    print("no smbclient")
    sys.exit(77)
disk = bed.path("shares", "disk")
parent = os.path.dirname(disk)
out = os.path.join(parent, "outside")
os.makedirs(os.path.join(out, "sub"))
os.chmod(out, 0o777)
os.chmod(os.path.join(out, "sub"), 0o777)
victim = os.path.join(out, "victim.txt")
with open(victim, "w") as f:
    f.write("outside the share")
os.chmod(victim, 0o666)
inside = os.path.join(disk, "in")
os.makedirs(inside)
os.chmod(inside, 0o777)
with open(os.path.join(inside, "in.txt"), "w") as f:
    f.write("inside the share")
os.chmod(os.path.join(inside, "in.txt"), 0o666)
links = {"lnout": out, "lnfile": victim, "lnup": "../outside", "lnetc": "/etc",
         "lnnew": os.path.join(out, "new.txt"), "lnin": "in", "lninfile": "in/in.txt",
         "lnround": "../disk/in"}
for name, target in links.items():
    os.symlink(target, os.path.join(disk, name))


def alias(ino):
    """The generated 8.3 name of "." or "..": no base, "~" and three base-36 digits."""
    digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    n = ino % 36 ** 3
    return "~" + digits[n // 1296] + digits[n // 36 % 36] + digits[n % 36]


def ups(d):
    """The ".." names from directory d up to the root."""
    names = []
    while d != "/":
        d = os.path.dirname(d)
        names.append(alias(os.stat(d).st_ino))
    return names


up = alias(os.stat(parent).st_ino)
dot = alias(os.stat(disk).st_ino)
root_chain = "\\".join(ups(disk))
# Every way out, and the ways that stay inside.
OUT_DIRS = ["\\" + up + "\\outside", "\\" + dot + "\\" + up + "\\outside",
            "\\in\\" + alias(os.stat(disk).st_ino) + "\\" + up + "\\outside",
            "\\lnout", "\\lnup"]
OUT_FILES = [d + "\\victim.txt" for d in OUT_DIRS] + ["\\lnfile"]
ETC = ["\\" + root_chain + "\\etc\\passwd", "\\lnetc\\passwd"]
work = bed.path("pathswork")
os.makedirs(work)
local = os.path.join(work, "local.txt")
with open(local, "w") as f:
    f.write("written by the client")


def state():
    """What lies outside the share: every name below it with its content."""
    seen = {}
    for d, _, files in os.walk(out):
        seen[d] = None
        for n in files:
            with open(os.path.join(d, n)) as f:
                seen[os.path.join(d, n)] = f.read()
    return seen


before = state()


def smbc(cmd):
    rc, text = bed.smbclient(["-c", cmd], share="DISK", name="PATHS01")
    return rc, text


def refused(rc, text):
    return rc != 0 or "NT_STATUS_" in text


# smbclient: reads, writes, creates, listings, renames, deletes, directories and attributes.
n = 0
for path in OUT_FILES + ETC:
    n += 1
    got = os.path.join(work, "got%d" % n)
    rc, text = smbc('get "%s" "%s"' % (path, got))
    ck.check(refused(rc, text) and not os.path.exists(got), "get %s: %s" % (path, text.strip()))
    rc, text = smbc('allinfo "%s"' % path)
    ck.check(refused(rc, text) and "create_time" not in text, "allinfo %s: %s" %
             (path, text.strip()))
for path in OUT_FILES + [d + "\\made.txt" for d in OUT_DIRS] + ["\\lnnew"]:
    rc, text = smbc('put "%s" "%s"' % (local, path))
    ck.check(refused(rc, text), "put %s: %s" % (path, text.strip()))
for path in OUT_DIRS + ["\\lnetc", "\\" + root_chain + "\\etc"]:
    rc, text = smbc('ls "%s\\*"' % path)
    ck.check(refused(rc, text) and "victim.txt" not in text and "passwd" not in text,
             "ls %s: %s" % (path, text.strip()))
    rc, text = smbc('mkdir "%s\\newdir"' % path)
    ck.check(refused(rc, text), "mkdir %s: %s" % (path, text.strip()))
for path in OUT_DIRS:
    for cmd in ('rename "%s\\victim.txt" "%s\\renamed.txt"' % (path, path),
                'rename "%s\\victim.txt" "\\stolen.txt"' % path,
                'rename "\\in\\in.txt" "%s\\planted.txt"' % path,
                'del "%s\\victim.txt"' % path, 'rmdir "%s\\sub"' % path,
                'setmode "%s\\victim.txt" +r' % path):
        rc, text = smbc(cmd)
        ck.check(refused(rc, text), "%s: %s" % (cmd, text.strip()))
ck.check(state() == before, "outside the share: %r, was %r" % (state(), before))
ck.check(os.path.exists(os.path.join(inside, "in.txt")), "in.txt stayed where it was")

# The same ways out through crafted core commands of a long-name client and of one without.
for flags2 in (0x0001, 0x0000):
    c = bed.DiskConn("PATHS02")
    ck.check(c.tid is not None, "tree connect")

    def x(cmd, words, *paths):
        data = b"".join(b"\x04" + p.encode() + b"\0" for p in paths)
        if cmd == 0x81:
            data += b"\x05\0\0"
        return c.x(cmd, words, data, flags2=flags2)

    for f in OUT_FILES + ETC:
        for what, cmd, words, paths in (
                ("OPEN", 0x02, struct.pack("<HH", 0x42, 0x16), [f]),
                ("QUERY_INFORMATION", 0x08, b"", [f]),
                ("SET_INFORMATION", 0x09, struct.pack("<HI10x", 0x01, 0), [f]),
                ("SEARCH", 0x81, struct.pack("<HH", 10, 0x16), [f]),
                ("DELETE", 0x06, struct.pack("<H", 0x16), [f]),
                ("RENAME out", 0x07, struct.pack("<H", 0x16), [f, "\\stolen2.txt"]),
                ("COPY out", 0x29, struct.pack("<HHH", c.tid, 1, 0), [f, "\\stolen3.txt"]),
                ("MOVE out", 0x2A, struct.pack("<HHH", c.tid, 1, 0), [f, "\\stolen5.txt"])):
            # A search for the link's own name lists the share's root, where the link is.
            if cmd == 0x81 and f == "\\lnfile":
                continue
            r = x(cmd, words, *paths)
            ck.check(r is not None and r.status != 0, "%s %s (Flags2 %#x): %s" %
                     (what, f, flags2, r and hex(r.status)))
    for d in OUT_DIRS:
        for what, cmd, words, paths in (
                ("CREATE", 0x03, struct.pack("<HI", 0, 0), [d + "\\core.txt"]),
                ("CHECK_DIRECTORY", 0x10, b"", [d]),
                ("CREATE_DIRECTORY", 0x00, b"", [d + "\\coredir"]),
                ("DELETE_DIRECTORY", 0x01, b"", [d + "\\sub"]),
                ("SEARCH", 0x81, struct.pack("<HH", 10, 0x16), [d + "\\*.*"]),
                ("RENAME in", 0x07, struct.pack("<H", 0x16), ["\\in\\in.txt", d + "\\p.txt"]),
                ("COPY in", 0x29, struct.pack("<HHH", c.tid, 2, 0),
                 ["\\in\\in.txt", d + "\\copied.txt"])):
            r = x(cmd, words, *paths)
            ck.check(r is not None and r.status != 0, "%s %s (Flags2 %#x): %s" %
                     (what, d, flags2, r and hex(r.status)))
    c.s.close()
ck.check(state() == before, "outside the share after the core commands: %r" % state())
for n in ("stolen.txt", "stolen2.txt", "stolen3.txt", "stolen5.txt", "stolen6.txt"):
    ck.check(not os.path.exists(os.path.join(disk, n)), "%s made in the share" % n)

# NT transact create by a Unicode name: opening a file and making one through the ways out.
s, tuid, ttid = bed.nt_logon("PATHS06")


def txcreate(name, disposition):
    u = name.encode("utf-16le")
    access = 0x120089 if disposition == 1 else 0x12019F  # read an existing file, write a new one
    params = struct.pack("<IIIQIIIIIIIIB", 0, 0, access, 0, 0x80, 7, disposition, 0, 0, 0,
                         len(u), 2, 0) + b"\0" + u
    poff = (32 + 1 + 2 * 19 + 2 + 3) & ~3
    words = struct.pack("<BHIIIIIIIIBH", 0, 0, len(params), 0, 1024, 0, len(params), poff, 0,
                        poff + len(params), 0, 1)
    pad = b"\0" * (poff - (32 + 1 + 2 * 19 + 2))
    return bed.exchange(s, bed.smb(0xA0, words, pad + params, uid=tuid, tid=ttid, flags2=0xC001))


for name, disposition in [(f, 1) for f in OUT_FILES + ETC] + [
        (d + "\\txnew.txt", 2) for d in OUT_DIRS] + [("\\lnnew", 2)]:
    r = txcreate(name, disposition)
    ck.check(r is not None and r.status != 0, "transact create %s: %s" %
             (name, r and hex(r.status)))
r = txcreate("\\lnin\\in.txt", 1)
ck.check(r is not None and r.status == 0, "transact create through lnin: %s" %
         (r and hex(r.status)))
s.close()
ck.check(state() == before, "outside the share after transact creates: %r" % state())

# impacket: NT creates, TRANSACTION2 searches and the namespace calls of its SMB1 client.
ic = bed.impacket_conn("PATHS05")
ic.login("tuser", bed.PASSWORD, "TESTDOM")
for what, call in (
        [("getFile " + f, lambda f=f: ic.getFile("DISK", f, lambda b: None))
         for f in OUT_FILES + ETC] +
        [("putFile " + d, lambda d=d: ic.putFile("DISK", d + "\\imp.txt", io.BytesIO(b"x").read))
         for d in OUT_DIRS] +
        [("listPath " + d, lambda d=d: ic.listPath("DISK", d + "\\*")) for d in OUT_DIRS] +
        [("createDirectory " + d, lambda d=d: ic.createDirectory("DISK", d + "\\impdir"))
         for d in OUT_DIRS] +
        [("rename " + d, lambda d=d: ic.rename("DISK", d + "\\victim.txt", "\\stolen6.txt"))
         for d in OUT_DIRS] +
        [("deleteFile " + d, lambda d=d: ic.deleteFile("DISK", d + "\\victim.txt"))
         for d in OUT_DIRS]):
    try:
        call()
        ck.check(False, "impacket %s succeeded" % what)
    except Exception as e:
        ck.check("STATUS_" in str(e) or "Error" in type(e).__name__,
                 "impacket %s: %r" % (what, e))
ic.close()
ck.check(state() == before, "outside the share after impacket: %r" % state())

# Copies that take a directory's entries: a link among them that leads out is not followed,
# by a wildcard copy nor by a tree copy; the other entries are copied.
for d in ("cp", "cptree", "cptree/deep"):
    os.makedirs(os.path.join(disk, d))
for d in ("cp", "cptree/deep"):
    with open(os.path.join(disk, d, "real.txt"), "w") as f:
        f.write("real")
    os.symlink(victim, os.path.join(disk, d, "lnf.txt"))
os.symlink(out, os.path.join(disk, "cptree", "lnd"))
os.makedirs(os.path.join(disk, "cpdest"))
# All of it tuser's, as if tuser had made it.
for top in ("cp", "cptree", "cpdest"):
    for d, dirs, files in os.walk(os.path.join(disk, top)):
        for n in [d] + [os.path.join(d, f) for f in dirs + files]:
            os.lchown(n, 4006, 4006)
c = bed.DiskConn("PATHS03")
for what, src, dst, flags, made in (
        ("wildcard copy", "\\cp\\*.txt", "\\cpdest", 0x02, "cpdest"),
        ("tree copy", "\\cptree", "\\cpdest\\tree", 0x22, "cpdest/tree")):
    data = b"\x04" + src.encode() + b"\0\x04" + dst.encode() + b"\0"
    r = c.x(0x29, struct.pack("<HHH", 0xFFFF, 0x12, flags), data)
    copied = {}
    for top, _, files in os.walk(os.path.join(disk, made)):
        for n in files:
            with open(os.path.join(top, n)) as f:
                copied[os.path.relpath(os.path.join(top, n), disk)] = f.read()
    ck.check("outside the share" not in copied.values() and "real" in copied.values(),
             "%s (%s): %r" % (what, r and hex(r.status), copied))
c.s.close()

# The UNIX clients' commands: listing, chmod and move through the ways out.
os.chown(victim, 4006, 4006)


class UnixConn:
    """A "UNIX SERVER 1.0" session of tuser with a tree on DISK."""

    def __init__(self, name):
        self.s, _ = bed.session(name)
        bed.exchange(self.s, bed.negotiate(["UNIX SERVER 1.0"]))
        pw = bed.PASSWORD.encode() + b"\0"
        words = struct.pack("<BBHHHHIHI", 0xFF, 0, 0, 4356, 2, 0, 0, len(pw), 0)
        r = bed.exchange(self.s, bed.smb(0x73, words, pw + b"TUSER\0TESTDOM\0Unix\0bed\0"))
        self.uid = r.uid if r else 0
        t = bed.exchange(self.s, bed.smb(0x75, struct.pack("<4H", 0xFF, 0, 0, 1),
                                         b"\0\\\\TESTSRV\\DISK\0?????\0", uid=self.uid))
        self.tid = t.tid if t else 0

    def x(self, sub, words, *paths):
        data = b"".join(b"\x04" + p.encode() + b"\0" for p in paths)
        m = bytearray(bed.smb(0xFF, words, data, tid=self.tid, uid=self.uid, flags2=0))
        m[4 + 6] = sub
        r = bed.exchange(self.s, bytes(m))
        return (r.raw[4 + 5], struct.unpack_from("<H", r.raw, 4 + 7)[0]) if r else None


u = UnixConn("PATHS04")
ck.check(u.tid != 0, "UNIX session's tree")
for d in ("/lnout", "/lnup"):
    for what, sub, words, paths in (
            ("listing", 0x85, struct.pack("<HH", 100, 0), [d + "/*"]),
            ("chmod", 0x81, struct.pack("<H", 0o600), [d + "/victim.txt"]),
            ("move out", 0x80, b"", [d + "/victim.txt", "/stolen4.txt"]),
            ("move in", 0x80, b"", ["/in/in.txt", d + "/planted2.txt"])):
        e = u.x(sub, words, *paths)
        ck.check(e is not None and e != (0, 0), "UNIX %s %s: %r" % (what, d, e))
ck.check(os.stat(victim).st_mode & 0o777 == 0o666, "victim.txt's mode kept")
ck.check(state() == before, "outside the share after the UNIX commands: %r" % state())

# Links that stay inside the share keep working.
rc, text = smbc('get "\\lnin\\in.txt" "%s"' % os.path.join(work, "in1"))
ck.check(bed.served(rc, text) and open(os.path.join(work, "in1")).read() == "inside the share",
         "get through lnin: %s" % text.strip())
rc, text = smbc('get "\\lninfile" "%s"' % os.path.join(work, "in2"))
ck.check(bed.served(rc, text) and open(os.path.join(work, "in2")).read() == "inside the share",
         "get lninfile: %s" % text.strip())
rc, text = smbc('ls "\\lnround\\*"')
ck.check(bed.served(rc, text) and "in.txt" in text, "ls through lnround: %s" % text.strip())
rc, text = smbc('put "%s" "\\lnin\\new.txt"; rename "\\lnin\\new.txt" "\\lnin\\new2.txt"; '
                'del "\\lnround\\new2.txt"' % local)
ck.check(bed.served(rc, text) and not os.path.exists(os.path.join(inside, "new2.txt")),
         "put, rename and del through inside links: %s" % text.strip())
ck.done()
