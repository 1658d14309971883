# ozkbed-args: --peer-role bdc
# The account tools' remote steps from PEERSRV, a backup of TESTDOM (bed.peer_join): hostacct
# -C reads PEERSRV$'s type on TESTSRV (DOMAIN_CONTROLLER; an unknown account 3), -q prints
# TESTSRV's domain, and with PEERSRV's server stopped -B with a wrong administrator password
# gives the Access Denied text and changes nothing, -M makes PEERSRV$ a workstation account and
# -B a server account again, each setting the local "$MACHINE.ACC", and -e checks the existing
# account's type against the role; srvposition reads the backup's role. After a sync replwait
# ends at once, and with TESTSRV stopped promote makes the backup the primary.
import os
import subprocess

import bed

ck = bed.Checks()
ENV = dict(os.environ, OZK_ROOT=bed.PEER_ROOT)
# The tools are built beside acctlink.
TOOLS = os.path.dirname(os.path.dirname(os.environ["BED_ACCTLINK"]))
HOSTACCT = os.path.join(TOOLS, "hostacct", "hostacct")
SRVPOSITION = os.path.join(TOOLS, "srvposition", "srvposition")
REPLWAIT = os.path.join(TOOLS, "replwait", "replwait")
PROMOTE = os.path.join(TOOLS, "promote", "promote")


def peer(argv, password=None):
    env = dict(ENV)
    if password is not None:
        f = bed.path("remote_admin.pw")
        with open(f, "w") as out:
            out.write(password + "\n")
        os.chmod(f, 0o600)
        env["OZK_ADMIN_PASSWORD_FILE"] = f
    return bed.peer_run(argv, env=env)


def account_type():
    return peer([HOSTACCT, "-C", "-m", "PEERSRV", "-s", "TESTSRV"])


bed.peer_join()
admin = bed.client_admin_password()
# The bed runs no netlogon, which gives the primary its domain-controller type bit (0x8) when it
# starts; -q and the creation ask for it, so the script sets it as netlogon would.
kind = bed.scnts(bed.SC_SERVERTYPE)
bed.bedtool("shm", "set", "Scnts", bed.SC_SERVERTYPE, kind | 0x8)

rc, o, e = account_type()
ck.check((rc, o) == (0, "DOMAIN_CONTROLLER"), "-C of the backup's account: %d %r %r" % (rc, o, e))
rc, o, e = peer([HOSTACCT, "-C", "-m", "NOSUCH", "-s", "TESTSRV"])
ck.check(rc == 3 and "Machine account NOSUCH$ was not found on TESTSRV." in e,
         "-C of no account: %d %r %r" % (rc, o, e))
rc, o, e = peer([HOSTACCT, "-q", "-a", "Administrator", "-p", "-", "-s", "TESTSRV"], admin)
ck.check((rc, o) == (0, "TESTDOM"), "-q: %d %r %r" % (rc, o, e))
rc, o, e = peer([SRVPOSITION, "-r"])
ck.check((rc, o) == (0, "backup\n"), "srvposition on the backup: %d %r %r" % (rc, o, e))

# The creation runs with the peer's server stopped.
bed.peer_bedtool("ctrl", "stop")
rc, o, e = peer([HOSTACCT, "-B", "-a", "Administrator", "-p", "-", "-s", "TESTSRV"], "Wr0ng-Pw")
ck.check(rc == 255 and " - Access Denied." in e and
         "The account or password is invalid or 'Administrator'" in e,
         "a wrong password: %d %r %r" % (rc, o, e))
for role, kind in (("-M", "WORKSTATION"), ("-B", "DOMAIN_CONTROLLER")):
    rc, o, e = peer([HOSTACCT, role, "-a", "Administrator", "-p", "-", "-s", "TESTSRV"], admin)
    ck.check(rc == 0, "hostacct %s: %d %r %r" % (role, rc, o, e))
    ck.check(admin not in o + e, "no password shown")
    rc, o, e = account_type()
    ck.check((rc, o) == (0, kind), "PEERSRV$ after %s: %d %r %r" % (role, rc, o, e))
    ck.check(bed.peer_bedtool("secret", "$MACHINE.ACC", "x").strip() != "absent",
             "the local secret set by %s" % role)
# -d: the old name's account goes on the primary once the new one is made.
rc, o, e = bed.net(["computer", "\\\\OLDPEER", "/ADD"])
ck.check(rc == 0, "OLDPEER$ made on TESTSRV: %d %r %r" % (rc, o, e))
rc, o, e = peer([HOSTACCT, "-B", "-a", "Administrator", "-p", "-", "-s", "TESTSRV", "-d", "OLDPEER"],
                admin)
ck.check(rc == 0, "hostacct -B -d OLDPEER: %d %r %r" % (rc, o, e))
rc, o, e = bed.net(["computer", "\\\\OLDPEER", "/DEL"])
ck.check(rc == 2 and bed.collapse(bed.msg(3781, "\\\\OLDPEER")) in bed.collapse(o + e),
         "OLDPEER$ removed on TESTSRV: %d %r %r" % (rc, o, e))
# -e only checks the existing account against the role.
rc, o, e = peer([HOSTACCT, "-M", "-e", "-s", "TESTSRV"])
ck.check(rc == 255 and e == "Existing machine account is not a workstation account.\n",
         "-M -e of a server account: %d %r %r" % (rc, o, e))
rc, o, e = peer([HOSTACCT, "-B", "-e", "-s", "TESTSRV"])
ck.check((rc, e) == (0, ""), "-B -e: %d %r %r" % (rc, o, e))
bed.peer_bedtool("ctrl", "start")

# replwait ends once the backup's databases are in step with TESTSRV's.
rc, o, e = peer([bed.NLTOOL, "setup", "TESTSRV"])
ck.check(rc == 0, "nltool setup TESTSRV: %d %r %r" % (rc, o, e))
rc, o, e = peer([bed.NLTOOL, "sync", "TESTSRV", "0", "1"])
ck.check(rc == 0 and "sync1=0x00000000" in o, "nltool sync: %d %r %r" % (rc, o, e))
rc, o, e = peer([REPLWAIT])
ck.check((rc, o) == (0, "\nDatabase Synchronized Successfully !\n\n"), "replwait: %d %r %r"
         % (rc, o, e))

# With TESTSRV stopped the backup takes the primary's role (its NETLOGON, which the bed does not
# run, fails to start again afterwards).
bed.bedtool("ctrl", "stop")
r = subprocess.run(bed.peer_prefix() + [PROMOTE], env=ENV, capture_output=True, text=True,
                   timeout=600)
ck.check("Changed the server role to PDC...\n" in r.stdout and r.returncode in (0, 1),
         "promote on the backup: %d %r %r" % (r.returncode, r.stdout, r.stderr))
rc, o, e = peer([SRVPOSITION, "-r"])
ck.check((rc, o) == (0, "primary\n"), "the peer's role after promote: %d %r %r" % (rc, o, e))
bed.bedtool("ctrl", "start")

ck.done()
