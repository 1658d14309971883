# net perms grants and revokes reach the account named, for each form of name it takes, as
# smbcacls (the Administrator, plain listing) reads the directory's ACL: a user whose name
# begins a well-known account ("eve" of Everyone, "net" of NETWORK), typed bare or with its
# domain, gets its own entry TESTDOM\name and loses it on /REVOKE; the entries of Everyone
# (inherited by the directory) stay as they are.
import os
import subprocess

import bed

ck = bed.Checks()
ADMIN_PW = bed.client_admin_password()
disk = bed.path("shares", "disk")
os.makedirs(os.path.join(disk, "names"), exist_ok=True)
UNC = "\\\\TESTSRV\\disk\\names"
for user in ("eve", "net"):
    bed.bedtool("acct", user, "normal")


def accounts():
    r = subprocess.run(["smbcacls", "-s", bed.conf(), "--option=smb ports=139", "-U",
                        "Administrator%" + ADMIN_PW, "//127.0.0.1/disk", "names"],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
    ck.check(r.returncode == 0, "smbcacls: %s" % r.stdout[-400:])
    return [l[4:].rsplit(":", 1)[0].upper() for l in r.stdout.splitlines()
            if l.startswith("ACL:")]


cases = [
    # (typed for /GRANT, typed for /REVOKE, the account smbcacls shows)
    ("eve", "eve", "TESTDOM\\EVE"),
    ("net", "TESTDOM\\net", "TESTDOM\\NET"),
    ("TESTDOM\\eve", "eve", "TESTDOM\\EVE"),
]
for grant, revoke, shown in cases:
    before = accounts()
    rc, out, err = bed.net(["perms", UNC, grant + ":R", "/GRANT"])
    ck.check(rc == 0, "grant %s:R: %d %r %r" % (grant, rc, out, err))
    after = accounts()
    ck.check(shown in after and shown not in before,
             "%s:R reached %s: %s" % (grant, shown, after))
    ck.check(after.count("EVERYONE") == before.count("EVERYONE") and "NETWORK" not in after,
             "%s:R reached no well-known account: %s" % (grant, after))
    rc, out, err = bed.net(["perms", UNC, revoke, "/REVOKE"])
    ck.check(rc == 0, "revoke %s: %d %r %r" % (revoke, rc, out, err))
    ck.check(accounts() == before, "revoke %s left the list as before: %s" % (revoke, accounts()))
ck.done()
