# net auditing against TESTSRV's disk share, every change compared with the system access list
# smbcacls reads (as the Administrator, --sddl --query-security-info=8: one audit ACE per entry,
# SA for success and FA for failure, OI and CI on a directory) and with the length of the ACL
# store's record of the path (bedtool sd). bob:SR,FR /ADD on a file gives two entries (flags
# 0x40 and 0x80) of the same rights, on a directory 0x43 and 0x83, displayed "SR,FR"; all
# twelve codes give one entry with both flags and the rights of every code (delete, the DACL and
# the owner among them); codes outside the tables are ignored; a second /ADD fails with 6430;
# /CHANGE replaces bob's entries, 6431 for a name without any; /DELETE drops them; a share
# shows the syntax. The auditing list is the security privilege's: tuser, who lacks it, gets 5
# from net and from smbcacls, and nothing is stored.
import os
import re
import subprocess

import bed

ck = bed.Checks()
C = bed.collapse
ADMIN_PW = bed.client_admin_password()
disk = bed.path("shares", "disk")
adir = os.path.join(disk, "adir")
os.makedirs(adir, exist_ok=True)
afile = os.path.join(disk, "af")
with open(afile, "w") as f:
    f.write("file\n")
bed.bedtool("acct", "bob", "normal")
UNC = "\\\\TESTSRV\\disk\\"
FLAGS = {"OI": 0x01, "CI": 0x02, "NP": 0x04, "IO": 0x08, "ID": 0x10, "SA": 0x40, "FA": 0x80}


def smbcacls(name, user):
    return subprocess.run(["smbcacls", "-s", bed.conf(), "--option=smb ports=139", "-U", user,
                           "//127.0.0.1/disk", name, "--sddl", "--query-security-info=8"],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)


def sacl(name):
    """[(flags, rights)] of the audit ACEs smbcacls reads, or None when it cannot read them;
    rights as a number (smbcacls writes them in hexadecimal when no SDDL name fits)."""
    r = smbcacls(name, "Administrator%" + ADMIN_PW)
    if r.returncode != 0:
        return None
    out = []
    for flags, rights in re.findall(r"\(AU;([A-Z]*);([^;]*);;;[^)]*\)", r.stdout):
        f = 0
        for i in range(0, len(flags), 2):
            f |= FLAGS.get(flags[i:i + 2], 0)
        out.append((f, int(rights, 16) if rights.startswith("0x") else rights))
    return sorted(out)


def flags_of(got):
    return [g[0] for g in got or []]


def record(path):
    v = bed.bedtool("sd", path).strip()
    return 0 if v == "none" else int(v)


def line_of(out, who):
    for l in out.splitlines():
        if l[1:].split(" ")[0].upper() == who.upper():
            return l
    return ""


def net(*args):
    return bed.net(["auditing"] + list(args))


# A share has no auditing list: the syntax is shown.
rc, out, err = net("\\\\TESTSRV\\disk", "bob:SR", "/ADD")
ck.check(rc != 0 and "AUDITING" in (out + err).upper(), "a share: %d %r %r" % (rc, out, err))

# tuser lacks the security privilege: net ends with 5 and stores nothing, and smbcacls cannot
# read the list either.
empty = record(afile)
rc, out, err = bed.net(["auditing", UNC + "af", "bob:SR,FR", "/ADD"], user="tuser")
ck.check(rc == 2 and bed.msg(6455, 5) in C(err) and record(afile) == empty,
         "tuser's add: %d %r, record %d after %d" % (rc, err, record(afile), empty))
rc, out, err = bed.net(["auditing", UNC + "af"], user="tuser")
ck.check(rc == 2 and bed.msg(6455, 5) in C(err), "tuser's display: %d %r" % (rc, err))
r = smbcacls("af", "tuser%" + bed.PASSWORD)
ck.check(r.returncode != 0 and "S:(" not in r.stdout, "tuser's smbcacls: %r" % r.stdout)
ck.check(sacl("af") == [], "the Administrator reads an empty list: %s" % sacl("af"))
rc, out, err = net(UNC + "af", "bob:SR,FR", "/ADD")

# A file: one success and one failure entry.
ck.check(rc == 0, "add bob:SR,FR on the file: %d %r %r" % (rc, out, err))
got = sacl("af")
ck.check(flags_of(got) == [0x40, 0x80] and got[0][1] == got[1][1] and
         isinstance(got[0][1], int) and got[0][1] & 0x1, "the file's SACL: %s" % got)
read_rights = got[0][1] if flags_of(got) == [0x40, 0x80] else 0
ck.check(record(afile) > empty, "the store's record grew: %d after %d" % (record(afile), empty))
rc, out, err = net(UNC + "af")
ck.check(rc == 0 and C(out).startswith(bed.msg(6414) + " " + UNC + "af") and
         bed.msg(6417) in C(out) and line_of(out, "bob").split()[-1] == "SR,FR",
         "the display: %d %r %r" % (rc, out, err))

# A second /ADD for bob fails; the list stays.
rc, out, err = net(UNC + "af", "bob:SW", "/ADD")
ck.check(rc == 1 and bed.msg(6430, "bob") in C(err), "a second add: %d %r" % (rc, err))
ck.check(flags_of(sacl("af")) == [0x40, 0x80], "kept: %s" % sacl("af"))

# /CHANGE to all twelve codes: one entry with both flags.
ALL = "SR,SW,SX,SD,SP,SO,FR,FW,FX,FD,FP,FO"
rc, out, err = net(UNC + "af", "bob:" + ALL, "/CHANGE")
got = sacl("af")
ALL_RIGHTS = 0x10000 | 0x40000 | 0x80000  # delete, the DACL and the owner: D, P and O
ck.check(rc == 0 and flags_of(got) == [0xC0] and isinstance(got[0][1], int) and
         got[0][1] & ALL_RIGHTS == ALL_RIGHTS and got[0][1] & read_rights == read_rights and
         got[0][1] != read_rights, "all twelve: %d %r %s" % (rc, err, got))
rc, out, err = net(UNC + "af")
ck.check(line_of(out, "bob").split()[-1] == ALL, "all twelve shown: %r" % line_of(out, "bob"))

# Codes outside the tables are ignored (the word itself passes as a setting only with known
# codes, so the unknown one rides in a second word of its own name).
rc, out, err = net(UNC + "af", "bob:SR", "tuser:SZ", "/CHANGE")
ck.check(rc == 1 and bed.msg(6432, "tuser:SZ") in C(err) and bed.msg(3504) in C(out + err) and
         sacl("af") == [(0x40, read_rights)], "an unknown code: %d %r %s" %
         (rc, err, sacl("af")))
rc, out, err = net(UNC + "af", "tuser", "/DELETE")
ck.check(rc == 1 and bed.msg(6431, "tuser") in C(err) and bed.msg(3504) not in C(out + err),
         "delete of a name without entries: %d %r" % (rc, err))

# /DELETE drops bob's entries.
rc, out, err = net(UNC + "af", "bob", "/DELETE")
ck.check(rc == 0 and sacl("af") == [], "delete: %d %r %s" % (rc, err, sacl("af")))
rc, out, err = net(UNC + "af")
ck.check(rc == 0 and line_of(out, "bob") == "", "bob gone from the display: %r" % out)

# A directory: the entries are inherited by files and subdirectories.
before = record(adir)
rc, out, err = net(UNC + "adir", "bob:SR,FR", "/ADD")
ck.check(record(adir) > before, "the directory's record: %d after %d" % (record(adir), before))
ck.check(rc == 0 and flags_of(sacl("adir")) == [0x43, 0x83],
         "the directory's SACL: %d %r %s" % (rc, err, sacl("adir")))
rc, out, err = net(UNC + "adir", "bob:" + ALL, "/CHANGE")
ck.check(rc == 0 and flags_of(sacl("adir")) == [0xC3],
         "all twelve on the directory: %d %r %s" % (rc, err, sacl("adir")))

rc, out, err = net(UNC + "adir", "bob", "/DELETE")
ck.check(rc == 0 and sacl("adir") == [], "delete on the directory: %d %r %s" %
         (rc, err, sacl("adir")))

ck.done()
