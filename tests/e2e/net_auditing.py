# net auditing against TESTSRV's disk share, every change compared with the system access list
# smbcacls reads (as the Administrator, --sddl --query-security-info=8: one audit ACE per entry,
# SA for success and FA for failure, OI and CI on a directory) and with the length of the ACL
# store's record of the path (bedtool sd). bob:SR,FR /ADD on a file gives two entries (flags
# 0x40 and 0x80), on a directory 0x43 and 0x83, displayed "SR,FR"; all twelve codes give one
# entry with both flags; codes outside the tables are ignored; a second /ADD fails with 6430;
# /CHANGE replaces bob's entries, 6431 for a name without any; /DELETE drops them; a share
# shows the syntax. The server refuses the auditing list alone (5): then net's answer and the
# store's unchanged record are checked and the list rows are skipped (77).
import os
import re
import subprocess
import sys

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


def sacl(name):
    """[(flags, rights)] of the audit ACEs smbcacls reads, or None when it cannot read them."""
    r = subprocess.run(["smbcacls", "-s", bed.conf(), "--option=smb ports=139", "-U",
                        "Administrator%" + ADMIN_PW, "//127.0.0.1/disk", name,
                        "--sddl", "--query-security-info=8"],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
    if r.returncode != 0:
        return None
    out = []
    for flags, rights in re.findall(r"\(AU;([A-Z]*);([^;]*);;;[^)]*\)", r.stdout):
        f = 0
        for i in range(0, len(flags), 2):
            f |= FLAGS.get(flags[i:i + 2], 0)
        out.append((f, rights))
    return sorted(out)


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

# The server answers a request for the auditing list alone with 5 to the Administrator too
# (rpccli's acc.get of part 2 gets the same): net ends with that error and stores nothing.
# The rows that need the list are skipped then.
empty = record(afile)
rc, out, err = net(UNC + "af", "bob:SR,FR", "/ADD")
if rc == 2 and bed.msg(6455, 5) in C(err):
    ck.check(record(afile) == empty and sacl("af") in (None, []),
             "nothing stored: %d after %d" % (record(afile), empty))
    if ck.failed:
        ck.done()
    print("the server refuses access to the auditing list: the list rows are skipped")
    sys.exit(77)

# A file: one success and one failure entry.
ck.check(rc == 0, "add bob:SR,FR on the file: %d %r %r" % (rc, out, err))
got = sacl("af")
ck.check(got is not None and [g[0] for g in got] == [0x40, 0x80], "the file's SACL: %s" % got)
ck.check(record(afile) > empty, "the store's record grew: %d after %d" % (record(afile), empty))
rc, out, err = net(UNC + "af")
ck.check(rc == 0 and C(out).startswith(bed.msg(6414) + " " + UNC + "af") and
         bed.msg(6417) in C(out) and line_of(out, "bob").split()[-1] == "SR,FR",
         "the display: %d %r %r" % (rc, out, err))

# A second /ADD for bob fails; the list stays.
rc, out, err = net(UNC + "af", "bob:SW", "/ADD")
ck.check(rc == 1 and bed.msg(6430, "bob") in C(err), "a second add: %d %r" % (rc, err))
ck.check([g[0] for g in sacl("af") or []] == [0x40, 0x80], "kept: %s" % sacl("af"))

# /CHANGE to all twelve codes: one entry with both flags.
ALL = "SR,SW,SX,SD,SP,SO,FR,FW,FX,FD,FP,FO"
rc, out, err = net(UNC + "af", "bob:" + ALL, "/CHANGE")
ck.check(rc == 0 and [g[0] for g in sacl("af") or []] == [0xC0],
         "all twelve: %d %r %s" % (rc, err, sacl("af")))
rc, out, err = net(UNC + "af")
ck.check(line_of(out, "bob").split()[-1] == ALL, "all twelve shown: %r" % line_of(out, "bob"))

# Codes outside the tables are ignored (the word itself passes as a setting only with known
# codes, so the unknown one rides in a second word of its own name).
rc, out, err = net(UNC + "af", "bob:SR", "tuser:SZ", "/CHANGE")
ck.check(rc == 1 and bed.msg(6432, "tuser:SZ") in C(err) and bed.msg(3504) in C(out + err) and
         [g[0] for g in sacl("af") or []] == [0x40], "an unknown code: %d %r %s" %
         (rc, err, sacl("af")))
rc, out, err = net(UNC + "af", "tuser", "/DELETE")
ck.check(rc == 1 and bed.msg(6431, "tuser") in C(err) and bed.msg(3504) not in C(out + err),
         "delete of a name without entries: %d %r" % (rc, err))

# /DELETE drops bob's entries.
rc, out, err = net(UNC + "af", "bob", "/DELETE")
ck.check(rc == 0 and sacl("af") == [], "delete: %d %r %s" % (rc, err, sacl("af")))

# A directory: the entries are inherited by files and subdirectories.
rc, out, err = net(UNC + "adir", "bob:SR,FR", "/ADD")
ck.check(rc == 0 and [g[0] for g in sacl("adir") or []] == [0x43, 0x83],
         "the directory's SACL: %d %r %s" % (rc, err, sacl("adir")))
rc, out, err = net(UNC + "adir", "bob:" + ALL, "/CHANGE")
ck.check(rc == 0 and [g[0] for g in sacl("adir") or []] == [0xC3],
         "all twelve on the directory: %d %r %s" % (rc, err, sacl("adir")))

ck.done()
