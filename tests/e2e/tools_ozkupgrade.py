# ozkupgrade beside the running controller: an old accounts file made by mkoldacct with ADMIN,
# GUEST, a user named like the administrator account, a null-password user, a locked-out user,
# users linked to UNIX accounts (one a print operator), a group clashing with a builtin alias,
# and an access list of a file of share DISK with R, A-only, group and ADMIN entries. After
# ozkupgrade -Y -v and a second run that finds everything there and updates it: the users log
# on with their old passwords in the LAN Manager form only, a wrong password and the locked-out
# (now disabled) user do not; the groups hold their members; the UNIX link is listed; the list
# stored for the file through the library's access calls has R as RX, no A-only entry, ADMIN's
# rights with the administrator too and the Administrators. A file with a damaged user hash asks
# whether to go on; "n" ends with 255.
import os
import subprocess

import bed
import rap

ck = bed.Checks()

# The tool and its test helper are built beside acctlink.
TOOLS = os.path.dirname(os.path.dirname(os.environ["BED_ACCTLINK"]))
OZKUPGRADE = os.path.join(TOOLS, "ozkupgrade", "ozkupgrade")
MKOLDACCT = os.path.join(TOOLS, "ozkupgrade", "tests", "mkoldacct")

admin_pw = bed.client_admin_password()
pwfile = bed.path("client_admin.pw")

with open(os.path.join(bed.T, "bed", "passwd"), "a") as f:
    for i, name in enumerate(("olduser", "oldalice", "oldadm", "oldadm2")):
        f.write("%s:x:%d:%d:old linked user:/nonexistent:/bin/false\n" % (name, 4020 + i, 4020 + i))
with open(os.path.join(bed.T, "bed", "group"), "a") as f:
    for i, name in enumerate(("olduser", "oldalice", "oldadm", "oldadm2")):
        f.write("%s:x:%d:\n" % (name, 4020 + i))

disk = bed.path("shares", "disk")
accfile = os.path.join(disk, "oldacc")
with open(accfile, "wb") as out:
    out.write(b"old access list\n")

PASSWORDS = {"ALICE": "ALICEPW9", "LINKED": "LINKPW12", "ADMIN": "ADMINPW1",
             "ADMINISTRATOR": "ADMSUF22", "LOCKED": "LOCKPW33"}
DESC = """
role primary
group USERS
group ADMINS
group GUESTS
group STAFF
group Replicator
user ADMIN oldadm ADMINPW1 2 1 0 0 ADMINS
user GUEST - GUESTPW1 0 2 0 0 GUESTS
user ALICE oldalice ALICEPW9 1 3 0 0 USERS,STAFF
user LINKED olduser LINKPW12 1 4 1 0 USERS,Replicator
user NULLPW - - 1 5 0 0 USERS
user LOCKED - LOCKPW33 1 6 0 16 USERS
user ADMINISTRATOR oldadm2 ADMSUF22 1 7 0 0 USERS
access %s u:3:R,u:4:A,g:STAFF:RW,u:1:RWCXDAP
""" % accfile


def make(name, desc):
    out = bed.path(name)
    r = subprocess.run([MKOLDACCT, out], input=desc, capture_output=True, text=True)
    ck.check(r.returncode == 0, "mkoldacct %s: %s" % (name, r.stderr))
    return out


def upgrade(path, *args, stdin=""):
    env = dict(os.environ, OZK_ADMIN_PASSWORD_FILE=pwfile)
    r = subprocess.run([OZKUPGRADE, "-i", path] + list(args), input=stdin, capture_output=True,
                       text=True, env=env, timeout=120)
    return r.returncode, r.stdout, r.stderr


good = make("accounts.lm2", DESC)
rc, out, err = upgrade(good, "-Y", "-v")
ck.check(rc == 0, "upgrade: %d\n%s\n%s" % (rc, out, err))
ck.check(admin_pw not in out and admin_pw not in err, "no password in the output")
for pw in PASSWORDS.values():
    ck.check(pw not in out and pw not in err, "old password %s not shown" % pw)
ck.check("The input file appears to be OK.\n" in out, "file OK: %s" % out)
ck.check("Group 'Replicator' conflicts with existing builtin group.\n" in err and
         "It will be updated as 'Replicator.LM2'.\n" in err, "clashing group: %s" % err)
ck.check("User 'GUEST' will be mapped to the existing user " in err, "guest mapped: %s" % err)
ck.check("The role of the LM user 'ADMIN' is now served by the user 'Administrator'.\n" in out,
         "ADMIN announced: %s" % out)
ck.check("Upgrading user 'ADMINISTRATOR' as 'ADMINISTRATOR.LM2'.\n" in err,
         "administrator's namesake renamed: %s" % err)
ck.check("User 'NULLPW' has a null password.  Fixing the user to allow a null password.\n"
         in out, "null password: %s" % out)
ck.check("User 'LOCKED' is locked out.  Upgrading the user as disabled.\n" in out,
         "locked out: %s" % out)
ck.check("Linked to Unix account olduser.\n" in out, "linked: %s\n%s" % (out, err))
ck.check("Discarding 'A' only permission for LINKED\n" in err, "A only: %s" % err)
ck.check("   upgrading R permission as RX\n" in out, "R as RX: %s" % out)
ck.check(out.endswith("******** Upgrading complete.\n"), "complete: %s" % out[-200:])

# Again: the accounts and groups exist now and are updated, the memberships are there already
# (the print operator alias included), and the old passwords are put back once more.
rc, out2, err2 = upgrade(good, "-Y", "-v")
ck.check(rc == 0, "second upgrade: %d\n%s\n%s" % (rc, out2, err2))
for line in ("User 'ALICE' already exists.  Updating with current information.\n",
             "Group 'STAFF' already exists.  It's comment will be replaced.\n",
             "Already a member of group 'STAFF'.\n",
             "Already a member of group 'Print Operators'.\n"):
    ck.check(line in out2, "second run: %r in %s" % (line, out2))
ck.check("Failed to" not in err2,
         "second run without failures: %s" % err2)

LM_ONLY = ["--option=client ntlmv2 auth=no", "--option=client lanman auth=yes",
           "--option=client min protocol=NT1"]
for user in ("ALICE", "LINKED", "ADMIN", "ADMINISTRATOR.LM2"):
    pw = PASSWORDS[user.split(".")[0]]
    rc, o = bed.smbclient(["-c", "exit"] + LM_ONLY, user=user, password=pw, name="UPG01")
    ck.check(bed.served(rc, o), "%s logs on with the old password: %s" % (user, o.splitlines()[-1:]))
for user, pw in (("ALICE", "WRONGPW9"), ("LOCKED", PASSWORDS["LOCKED"])):
    rc, o = bed.smbclient(["-c", "exit"] + LM_ONLY, user=user, password=pw, name="UPG02")
    ck.check(not bed.served(rc, o), "%s refused: %s" % (user, o.splitlines()[-1:]))

rc, o = bed.netrap("groupmember", "list", "STAFF", user="Administrator", password=admin_pw)
ck.check(rc == 0 and "ALICE" in o.upper(), "STAFF holds ALICE: %s" % o)
rc, o = bed.netrap("groupmember", "list", "Replicator.LM2", user="Administrator", password=admin_pw)
ck.check(rc == 0 and "LINKED" in o.upper(), "Replicator.LM2 holds LINKED: %s" % o)

rc, o, e = bed.run([os.environ["BED_ACCTLINK"]])
ck.check("olduser" in o, "UNIX link listed: %s %s" % (o, e))

c = bed.impacket_conn("UPG03")
c.login("Administrator", admin_pw, "TESTDOM")
srv, tid = c.getSMBServer(), c.connectTree("IPC$")
resource = "C:" + accfile.replace("/", "\\")
r = rap.call(srv, tid, 43, "zWrLh", "zWN", [resource, 1, 8000], adesc="B21BW")
ck.check("Failed to upgrade path" not in err, "the access list stored: %s" % err)
acl = {a[0].upper(): a[2] & 0x7F for a in r.records[0].aux} if r.status == 0 and r.records \
    else {}
# The file's current list (inherited from the share) already holds the Administrators as a
# group, so the tool keeps that entry and names only the ones it adds.
for name, perms in (("ALICE", "RX"), ("STAFF", "RW"), ("Administrator", "RWCXDAP"),
                    ("ADMIN", "RWCXDAP")):
    ck.check("   %s '%s': %s\n" % ("Group" if name == "STAFF" else "User", name, perms) in out,
             "list entry %s %s: %s" % (name, perms, out))
ck.check("'Administrators'" not in out.split("Upgrading access entries")[-1],
         "the Administrators kept, not added")
ck.check("'LINKED'" not in out.split("Upgrading access entries")[-1], "no LINKED entry")
ck.check(acl.get("ALICE") == 0x09, "ALICE's R became RX: %r (%s)" % (acl, r.status))
ck.check("LINKED" not in acl, "A-only entry discarded: %r" % acl)
# RW is stored as generic read and write, which reads back as R, W, C and A.
ck.check(acl.get("STAFF") == 0x27, "STAFF RW: %r" % acl)
ck.check(acl.get("ADMINISTRATOR") == 0x7F and acl.get("ADMINISTRATORS") == 0x7F,
         "ADMIN's rights to the administrator, Administrators added: %r" % acl)

# A user hash slot that points at another user's record: one invalid entry and the question.
bad = make("bad.lm2", "group USERS\nuser BOB - BOBPW123 1 1 0 0 -\n"
           "user CAROL - CAROLPW1 1 2 0 0 -\nbadhash BOB\n")
rc, out, err = upgrade(bad, "-Y", stdin="n\n")
ck.check(rc == 255, "damaged file refused: %d" % rc)
ck.check("User hash entry points to a record with a different name:\n" in out and
         "1 are valid and can be upgraded, 1 is invalid.\n" in out, "check: %s" % out)
ck.check(err.startswith("Problems were found in the input file.\n"
                        "Do you want to continue with the upgrade? (y/n): "), "asked: %r" % err)
ck.check("Upgrading" not in out, "nothing upgraded: %s" % out)

ck.done()
