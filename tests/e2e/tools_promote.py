# promote on the running controller: -d makes TESTSRV a backup through the server
# (NetUserModalsSet32 level 1006) with NETLOGON stopped first, srvposition -r then reads
# "backup", a second -d is refused, ozkupgrade -U refuses to upgrade users on the backup, and
# promote makes it the primary again. The bed runs no netlogon program, so the restart of
# NETLOGON after each change fails: the install answers 2186 (the service did not respond), which
# promote reports as a status failure with 1.
import os
import subprocess

import bed

ck = bed.Checks()
TOOLS = os.path.dirname(os.path.dirname(os.environ["BED_ACCTLINK"]))
PROMOTE = os.path.join(TOOLS, "promote", "promote")
SRVPOSITION = os.path.join(TOOLS, "srvposition", "srvposition")
OZKUPGRADE = os.path.join(TOOLS, "ozkupgrade", "ozkupgrade")
MKOLDACCT = os.path.join(TOOLS, "ozkupgrade", "tests", "mkoldacct")


def run(*argv):
    r = subprocess.run(list(argv), capture_output=True, text=True, timeout=600)
    return r.returncode, r.stdout, r.stderr


def role():
    return run(SRVPOSITION, "-r")[1].strip()


def changed(args, new):
    rc, o, e = run(PROMOTE, *args)
    ck.check(o.startswith("Stopping the NETLOGON service...\n") and
             "Changed the server role to %s...\n" % new in o, "promote %s: %r" % (args, o))
    ck.check(rc == 1 and e == "Failed to get NETLOGON service status. (2186)\n",
             "promote %s: %d %r" % (args, rc, e))


ck.check(role() == "primary", "TESTSRV starts as the primary")
changed(["-d"], "BDC")
ck.check(role() == "backup", "after -d: %s" % role())
ck.check(run(PROMOTE, "-d") == (255, "", "A BDC cannot be demoted.\n"), "a second -d refused")

# On the backup ozkupgrade refuses to upgrade users (the role read with NetUserModalsGet).
bed.client_admin_password()
old = bed.path("backup.lm2")
r = subprocess.run([MKOLDACCT, old], input="group USERS\nuser BOB - BOBPW123 1 1 0 0 -\n",
                   capture_output=True, text=True)
ck.check(r.returncode == 0, "mkoldacct: %s" % r.stderr)
r = subprocess.run([OZKUPGRADE, "-i", old, "-U"], capture_output=True, text=True, timeout=120,
                   env=dict(os.environ, OZK_ADMIN_PASSWORD_FILE=bed.path("client_admin.pw")))
ck.check(r.returncode == 255 and "Users and groups cannot be upgraded on a server\n"
         "configured as a backup domain controller.\n" in r.stdout + r.stderr,
         "ozkupgrade -U on the backup: %d %r %r" % (r.returncode, r.stdout, r.stderr))
changed([], "PDC")
ck.check(role() == "primary", "after promote: %s" % role())
ck.check(run(PROMOTE) == (255, "", "A PDC cannot be promoted.\n"), "a primary not promoted")

ck.done()
