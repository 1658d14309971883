# net perms against TESTSRV's disk share, every change compared with what smbcacls reads (as the
# Administrator, --numeric: type/flags/mask per SID) and with the ACL store's record of the path
# (bedtool sd). A directory named by its UNC name and by its path on this server (C: and the
# path): bob:RX*:R /GRANT gives an own entry R X (flags 0) and a file entry R (flags 0x09);
# bob:Read a second time fails with 6430, status 1; /CHANGE bob:Read gives the Read triple (flags
# 0x02 and 0x09), displayed Read(RX)(RX); bob:RW shows SpecialAccess(RW); /CHANGE of a name
# without entries gives 6431; a good and a bad word give 3504 and status 1 with the good one
# stored; /REVOKE drops bob's entries, 3742 for a bad name; a file refuses bob:RWXDPOQ (6432) and
# takes bob:N (a denial); /TAKE makes the logon user the owner; a share takes only the standard
# names.
import os
import re
import subprocess

import bed

ck = bed.Checks()
C = bed.collapse
ADMIN_PW = bed.client_admin_password()
disk = bed.path("shares", "disk")
pdir = os.path.join(disk, "pdir")
os.makedirs(pdir, exist_ok=True)
with open(os.path.join(pdir, "f"), "w") as f:
    f.write("file\n")
bed.bedtool("acct", "bob", "normal")
UNC = "\\\\TESTSRV\\disk\\pdir"
LOCAL = "\\disk\\pdir"


def cacls(name, numeric=True):
    args = ["smbcacls", "-s", bed.conf(), "--option=smb ports=139", "-U",
            "Administrator%" + ADMIN_PW, "//127.0.0.1/disk", name]
    if numeric:
        args.append("--numeric")
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                       timeout=60)
    ck.check(r.returncode == 0, "smbcacls %s: %s" % (name, r.stdout[-400:]))
    return r.stdout


def aces(name):
    """[(account, type, flags, mask)] of the DACL: names from the plain listing, values from
    the numeric one (the same order)."""
    plain = [l[4:] for l in cacls(name, False).splitlines() if l.startswith("ACL:")]
    numeric = [l[4:] for l in cacls(name).splitlines() if l.startswith("ACL:")]
    out = []
    for p, n in zip(plain, numeric):
        account = p.rsplit(":", 1)[0]
        t, fl, m = n.rsplit(":", 1)[1].split("/")
        out.append((account.upper(), int(t), int(fl, 16), int(m, 16)))
    return out


def of(name, who="TESTDOM\\BOB"):
    return [a[1:] for a in aces(name) if a[0] == who]


def owner(name):
    for l in cacls(name, False).splitlines():
        if l.startswith("OWNER:"):
            return l[6:].strip().upper()
    return None


def line_of(out, who):
    for l in out.splitlines():
        if l[1:].split(" ")[0].upper() == who.upper():
            return l
    return ""


def store_record(path):
    return bed.bedtool("sd", path).strip()


# The display: the resource, the owner and the ruler.
rc, out, err = bed.net(["perms", UNC])
ck.check(rc == 0 and C(out).startswith(bed.msg(6414) + " " + UNC) and
         bed.msg(6415) in C(out) and bed.msg(6416) in C(out) and "-" * 20 in out,
         "net perms of the directory: %d %r %r" % (rc, out, err))

# bob:RX*:R: own R X without inheritance, the files' R.
rc, out, err = bed.net(["perms", UNC, "bob:RX*:R", "/GRANT"])
ck.check(rc == 0, "grant bob:RX*:R: %d %r %r" % (rc, out, err))
ck.check(sorted(of("pdir")) == [(0, 0x0, 0x1200a9), (0, 0x9, 0x120089)],
         "smbcacls after bob:RX*:R: %s" % aces("pdir"))
ck.check(store_record(pdir) != "none", "the store holds the directory's record")
rc, out, err = bed.net(["perms", UNC])
ck.check(rc == 0 and re.search(r"SpecialAccess\(RX\)\*\(R\)$", line_of(out, "bob"), re.M),
         "bob shown: %r" % line_of(out, "bob"))

# A second grant to bob fails for that word, even with the same permissions.
before = aces("pdir")
rc, out, err = bed.net(["perms", UNC, "bob:RX*:R", "/GRANT"])
ck.check(rc == 1 and bed.msg(6430, "bob") in C(err) and bed.msg(3504) not in C(out + err),
         "a second grant: %d %r %r" % (rc, out, err))
ck.check(aces("pdir") == before, "nothing changed by the refused grant")

# /CHANGE to the Read triple, by the directory's path on this server.
rc, out, err = bed.net(["perms", LOCAL, "bob:Read", "/CHANGE"])
ck.check(rc == 0, "change bob:Read by the local path: %d %r %r" % (rc, out, err))
ck.check(sorted(of("pdir")) == [(0, 0x2, 0x1200a9), (0, 0x9, 0x1200a9)],
         "smbcacls after bob:Read: %s" % aces("pdir"))
rc, out, err = bed.net(["perms", LOCAL])
ck.check(rc == 0 and line_of(out, "bob").endswith("Read(RX)(RX)") and LOCAL in out,
         "Read(RX)(RX): %r\n%s" % (line_of(out, "bob"), out))

# A combination that is no standard triple.
rc, out, err = bed.net(["perms", UNC, "bob:RW", "/CHANGE"])
ck.check(rc == 0 and sorted(of("pdir")) == [(0, 0x2, 0x12019f)],
         "bob:RW: %d %r, %s" % (rc, err, aces("pdir")))
rc, out, err = bed.net(["perms", UNC])
ck.check(line_of(out, "bob").endswith("SpecialAccess(RW)(%s)" % bed.msg(6413)),
         "SpecialAccess: %r" % line_of(out, "bob"))

# A name without entries: 6431 alone (status 1, no 3504); with a good word beside it 3504.
rc, out, err = bed.net(["perms", UNC, "tuser:R", "/CHANGE"])
ck.check(rc == 1 and bed.msg(6431, "tuser:R") in C(err) and bed.msg(3504) not in C(out + err),
         "change of a name without entries: %d %r %r" % (rc, out, err))
rc, out, err = bed.net(["perms", UNC, "bob:FullControl", "tuser:R", "/CHANGE"])
ck.check(rc == 1 and bed.msg(6431, "tuser:R") in C(err) and bed.msg(3504) in C(out + err),
         "one good and one bad word: %d %r %r" % (rc, out, err))
ck.check(sorted(of("pdir")) == [(0, 0x2, 0x1f01ff), (0, 0x9, 0x1f01ff)],
         "the good word stored: %s" % aces("pdir"))

# /REVOKE: bob's entries go; a bad name is refused.
rc, out, err = bed.net(["perms", UNC, "bob", "no*body", "/REVOKE"])
ck.check(rc == 1 and bed.msg(3742, "no*body") in C(err) and bed.msg(3504) in C(out + err),
         "revoke: %d %r %r" % (rc, out, err))
ck.check(of("pdir") == [], "bob's entries revoked: %s" % aces("pdir"))

# A file: an unknown letter is no file setting; N is a denial.
rc, out, err = bed.net(["perms", UNC + "\\f", "bob:N", "tuser:RWXDPOQ", "/GRANT"])
ck.check(rc == 1 and bed.msg(6432, "tuser:RWXDPOQ") in C(err) and bed.msg(3504) in C(out + err),
         "file settings: %d %r %r" % (rc, out, err))
ck.check([a[0] for a in of("pdir\\f")] == [1], "bob:N is a denial: %s" % aces("pdir\\f"))
rc, out, err = bed.net(["perms", UNC + "\\f", "bob:RX*:R", "/CHANGE"])
ck.check(rc == 1 and bed.msg(6432, "bob:RX*:R") in C(err), "a directory form on a file: %d %r" %
         (rc, err))

# /TAKE: the logon user (domain\user) owns the directory.
rc, out, err = bed.net(["perms", UNC, "/TAKE"])
ck.check(rc == 0, "take ownership: %d %r %r" % (rc, out, err))
ck.check(owner("pdir") == "TESTDOM\\ADMINISTRATOR", "owner after /TAKE: %s" % owner("pdir"))

# A share takes the standard names only.
rc, out, err = bed.net(["perms", "\\\\TESTSRV\\disk", "bob:Read", "/GRANT"])
ck.check(rc == 0, "share grant: %d %r %r" % (rc, out, err))
rc, out, err = bed.net(["perms", "\\\\TESTSRV\\disk"])
ck.check(rc == 0 and line_of(out, "bob").endswith("Read(RX)"), "the share's list: %r" % out)
rc, out, err = bed.net(["perms", "\\\\TESTSRV\\disk", "tuser:Read", "bob:RX", "/CHANGE"])
ck.check(rc == 1 and bed.msg(6432, "bob:RX") in C(err), "a letter setting on a share: %d %r" %
         (rc, err))
rc, out, err = bed.net(["perms", "\\\\TESTSRV\\disk", "bob", "/REVOKE"])
ck.check(rc == 0, "share revoke: %d %r %r" % (rc, out, err))
ck.done()
