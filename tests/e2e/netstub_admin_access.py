# The access-list API of libnetstub (through rpccli) against TESTSRV's disk share as the
# Administrator: the share without a descriptor reads as an empty owner and Everyone with 0x80DB;
# "\\TESTSRV/disk/dir/f" is rewritten with backslashes and read as a file, the directory by its
# UNC name as kind 4; a stored list puts the denial (access 0) before the grants with mask
# 0x1F01FF, and what it stored is what smbcacls lists for the file; one unknown account is left
# out with 6427; auditing alone on a share is 87; the Administrators alias reads with the
# account domain's name and the group bit.
import os
import re
import subprocess

import bed

ck = bed.Checks()
ADMIN_PW = bed.client_admin_password()
disk = bed.path("shares", "disk")
os.makedirs(os.path.join(disk, "dir"), exist_ok=True)
with open(os.path.join(disk, "dir", "f"), "w") as f:
    f.write("file\n")


def run(lines):
    out = bed.rpccli(["logon Administrator %s TESTDOM" % ADMIN_PW] + lines)
    ck.check(len(out) == len(lines) + 1 and out[0].get("rc") == "0", "results: %s" % out)
    return out[1:] if len(out) == len(lines) + 1 else [{}] * len(lines)


def entries(r):
    n = int(r.get("perms", "0")) + int(r.get("audits", "0"))
    return [(r.get("name%d" % i, ""), int(r.get("access%d" % i, "0"), 16)) for i in range(n)]


out = run(["acc.get \\\\TESTSRV\\disk 5",
           "acc.set \\\\TESTSRV/disk/dir/f 1 - Everyone:0x1 tuser:0 TESTDOM\\Administrators:0xDB",
           "acc.get \\\\TESTSRV/disk/dir/f 5",
           "acc.get \\\\TESTSRV\\disk\\dir 1",
           "acc.set \\\\TESTSRV\\disk\\dir\\f 1 - tuser:0x1 nosuchuser:0x1 TESTDOM\\Administrators:0xDB",
           "acc.set \\\\TESTSRV\\disk 2 - Everyone:0x1:0x40:a"])
share, stored, back, directory, unknown, audit = out
ck.check(share.get("rc") == "0x00000000" and share.get("owner") == "-" and
         share.get("kind") == "2" and len(entries(share)) == 1 and
         entries(share)[0][1] == 0x80DB, "share without a descriptor: %s" % share)
ck.check(stored.get("rc") == "0x00000000" and
         stored.get("resource") == "\\\\TESTSRV\\disk\\dir\\f", "stored: %s" % stored)
ck.check(back.get("rc") == "0x00000000" and back.get("kind") == "1", "read back: %s" % back)
e = entries(back)
# The denial (tuser, access 0) comes first, then Everyone's read and the alias's full access.
ck.check(len(e) == 3 and e[0][0].lower().endswith("tuser") and e[0][1] == 0 and
         e[1][1] == 0x8001 and e[2][1] == 0x80DB, "entries read back: %s" % e)
if len(e) == 3:
    # The account domain's name (TESTSRV is TESTDOM's controller), not BUILTIN.
    ck.check(e[2][0].upper() == "TESTDOM\\ADMINISTRATORS", "the alias's name: %s" % e[2][0])
ck.check(directory.get("rc") == "0x00000000" and directory.get("kind") == "4",
         "directory: %s" % directory)
ck.check(unknown.get("rc") == "0x0000191b", "an unknown account: %s" % unknown)
ck.check(audit.get("rc") == "0x00000057", "auditing alone on a share: %s" % audit)

# What the list stored on the file, the unknown account left out, as smbcacls reads it.
r = subprocess.run(["smbcacls", "-s", bed.conf(), "--option=smb ports=139", "-U",
                    "Administrator%" + ADMIN_PW, "//127.0.0.1/disk", "dir/f", "--numeric"],
                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
acl = sorted(l[4:] for l in r.stdout.splitlines() if l.startswith("ACL:"))
ck.check(r.returncode == 0 and len(acl) == 2, "smbcacls: %s" % r.stdout)
if len(acl) == 2:
    # Allowed (type 0): S-1-5-21-... (tuser) reads, S-1-5-32-544 has full control.
    ck.check(acl[0].startswith("S-1-5-21-") and acl[0].endswith(":0/0x0/0x00120089"),
             "tuser's entry: %s" % acl)
    ck.check(acl[1] == "S-1-5-32-544:0/0x0/0x001f01ff", "the alias's entry: %s" % acl)
ck.done()
