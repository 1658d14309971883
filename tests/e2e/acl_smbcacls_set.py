# smbcacls -S sets a file's whole ACL from the client's own descriptor, whose DACL says revision
# 3: the server takes it (it holds only allowed and denied entries) and keeps it, so a listing
# shows exactly the entries set, and an entry added with -a afterwards lands beside them. The
# owner and group travel with it; tuser, the file's owner, may set them.
import subprocess

import bed

ck = bed.Checks()
GUESTS, USERS, ADMINS = "S-1-5-32-546", "S-1-5-32-545", "S-1-5-32-544"

src = bed.path("cacls_set_in")
with open(src, "wb") as f:
    f.write(b"whole acl\n")
rc, out = bed.smbclient(["-c", "put %s whole" % src], share="disk", name="CACLSET1")
ck.check(bed.served(rc, out), "put whole: %s" % out)


def smbcacls(*args):
    cmd = ["smbcacls", "-s", bed.conf(), "--option=smb ports=139", "-U",
           "tuser%" + bed.PASSWORD, "//127.0.0.1/disk", "whole", "--numeric"] + list(args)
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                       timeout=60)
    return r.returncode, r.stdout


def acl_lines(out):
    return sorted(line[4:] for line in out.splitlines() if line.startswith("ACL:"))


rc, before = smbcacls()
ck.check(rc == 0, "listing: %s" % before)
owner = [l[6:] for l in before.splitlines() if l.startswith("OWNER:")]
group = [l[6:] for l in before.splitlines() if l.startswith("GROUP:")]
ck.check(len(owner) == 1 and len(group) == 1, "owner and group: %s" % before)

whole = ["%s:ALLOWED/0x0/0x001f01ff" % (owner[0] if owner else ADMINS),
         "%s:ALLOWED/0x0/0x001200a9" % USERS,
         "%s:DENIED/0x0/0x00000002" % GUESTS]
desc = "REVISION:1,OWNER:%s,GROUP:%s,%s" % (
    owner[0] if owner else ADMINS, group[0] if group else USERS,
    ",".join("ACL:" + a for a in whole))
rc, out = smbcacls("-S", desc)
ck.check(rc == 0 and "NT_STATUS" not in out, "smbcacls -S: %d %s" % (rc, out))
rc, out = smbcacls()
numeric = sorted(a.replace("ALLOWED", "0").replace("DENIED", "1") for a in whole)
ck.check(rc == 0 and acl_lines(out) == numeric,
         "the set ACL read back:\n%s\nwanted %s" % (out, numeric))

# The stored ACL takes further edits.
rc, out = smbcacls("-a", "ACL:%s:ALLOWED/0/READ" % GUESTS)
ck.check(rc == 0, "smbcacls -a after -S: %s" % out)
rc, out = smbcacls()
ck.check(len(acl_lines(out)) == 4, "four entries after -a:\n%s" % out)
ck.done()
