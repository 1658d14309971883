# ozkbed-args: --peer-role member
# net's account commands on a member server: PEERSRV, a member of TESTDOM (bed.peer_join),
# refuses the global-group, policy-synchronisation, trust and computer commands before any
# call (6553); a user added there is the member's own and joins its Users alias.
import os

import bed

ck = bed.Checks()
C = bed.collapse
bed.peer_join()
bed.ADMIN_PASSWORD = bed.client_admin_password()
ENV = dict(os.environ, OZK_ROOT=bed.PEER_ROOT, QVNETHLP="1", HOME=bed.path("artifacts"))


def net(*args):
    return bed.peer_run([bed.NET] + list(args), env=ENV)


for args in (["group"], ["group", "g77", "/ADD"], ["accounts", "/SYNCH"], ["trust"],
             ["computer"], ["computer", "\\\\WS77", "/ADD"]):
    rc, out, err = net(*args)
    ck.check(rc == 2 and C(bed.msg(6553)) in C(err), "net %s on PEERSRV: %d %r %r" %
             (" ".join(args), rc, out, err))

# The member's own account domain is the primary of itself (net accounts shows MEMBER): the
# new user stays on PEERSRV and joins its Users alias.
rc, out, err = net("accounts")
ck.check(rc == 0 and "MEMBER" in out, "net accounts on PEERSRV: %d %r %r" % (rc, out, err))
rc, out, err = net("user", "alice77", "ALICE77PW", "/ADD")
ck.check(rc == 0 and C(bed.msg(3500)) in C(out),
         "net user alice77 /ADD on PEERSRV: %d %r %r" % (rc, out, err))
rc, out, err = net("user")
ck.check(rc == 0 and "alice77" in out, "alice77 on PEERSRV: %d %r %r" % (rc, out, err))
rc, out, err = net("localgroup", "Users")
ck.check(rc == 0 and "alice77" in out, "alice77 in PEERSRV's Users: %d %r %r" % (rc, out, err))
# The display of a member's account has no global groups and no primary group.
rc, out, err = net("user", "alice77")
ck.check(rc == 0 and "Local Group Memberships" in out and "Global Group" not in out and
         "Primary group" not in out, "net user alice77 on PEERSRV: %d %r %r" % (rc, out, err))
ck.done()
