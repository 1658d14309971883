# ozkbed-args: --capture
# The versioned calls of libnetstub's LSA and SAM clients against a TESTSRV whose lsarpc has its
# first 34 operations only and whose samr has its first 50 (OZKSRV_RPCLIMIT=lsarpc:34,samr:50 in
# the server's environment): LsaOpenPolicy falls back to operation 6 and LsaDelete to 1, which
# this server answers 0xC00000BB leaving the object (an operation out of range would give
# 0xC002002E); a fault ends its call only, so the handles stay good on the connection. The
# emulated LsaAddAccountRights opens or creates the account and ORs 0x2 for
# SeNetworkLogonRight, SeBogusRight gives 0xC0000060, removing the only right clears its bit and
# tries the delete, the accounts with an unheld right are 0x8000001A, trusted-domain class 2 is
# 0xC0000002, a null private value tries to delete the secret; C_SamCreateUser2InDomain creates
# with operation 12 and sets the control word to the type | 0x0005. Exits 77 (with the reason)
# where the server has no operation limit.
import glob
import os
import sys

import bed

LIMIT = "lsarpc:34,samr:50"


def server_knows_the_limit():
    for prog in glob.glob(os.path.join(os.environ.get("T", ""), "**", "bin", "ozk.srv"),
                          recursive=True):
        with open(prog, "rb") as f:
            if b"OZKSRV_RPCLIMIT" in f.read():
                return True
    return False


if os.environ.get("OZKSRV_RPCLIMIT") != LIMIT or not server_knows_the_limit():
    print("skipped: needs a test build of ozk.srv with OZKSRV_RPCLIMIT, started with "
          "OZKSRV_RPCLIMIT=%s" % LIMIT)
    sys.exit(77)

ck = bed.Checks()
ADMIN_PW = bed.client_admin_password()
SRV = "\\\\TESTSRV"


def run(lines):
    out = bed.rpccli(["logon Administrator %s TESTDOM" % ADMIN_PW] + lines)
    ck.check(out and out[0].get("rc") == "0", "logon: %s" % out[:1])
    return out[1:]


lookup = run(["lsa.open %s" % SRV, "lsa.lookupnames tuser"])
TSID = "%s-%s" % (lookup[1].get("dsid0"), lookup[1].get("rid0"))
NOT_SUPPORTED = "0xc00000bb"
out = run([
    "lsa.open %s" % SRV,
    "lsa.account.create %s" % TSID,
    "lsa.delete account",
    "lsa.close account",
    "lsa.rights.add %s SeNetworkLogonRight" % TSID,
    "lsa.account.open %s" % TSID,
    "lsa.account.access",
    "lsa.close account",
    "lsa.rights.add %s SeBogusRight" % TSID,
    "lsa.rights.accounts SeBatchLogonRight",
    "lsa.rights.remove %s SeNetworkLogonRight" % TSID,
    "lsa.account.open %s" % TSID,
    "lsa.account.access",
    "lsa.close account",
    "lsa.tdinfo S-1-5-21-1-2-3 2",
    "lsa.secret.create NetstubKey",
    "lsa.close secret",
    "lsa.store NetstubKey @null",
    "lsa.secret.open NetstubKey",
    "lsa.close secret",
])
ck.check(len(out) == 20, "%d results: %s" % (len(out), out))
if len(out) == 20:
    for i in (0, 1, 3, 4, 5, 7, 11, 13, 15, 16, 18, 19):
        ck.check(out[i].get("rc") == "0x00000000", "step %d: %s" % (i, out[i]))
    for i, what in ((2, "LsaDelete by operation 1"), (10, "the emulation's delete"),
                    (17, "the null value's delete")):
        ck.check(out[i].get("rc") == NOT_SUPPORTED, "%s: %s" % (what, out[i]))
    ck.check(out[6].get("access") == "0x00000002", "the logon right's bit: %s" % out[6])
    ck.check(out[8].get("rc") == "0xc0000060", "SeBogusRight: %s" % out[8])
    ck.check(out[9].get("rc") == "0x8000001a" and out[9].get("count") == "0",
             "accounts with an unheld right: %s" % out[9])
    ck.check(out[12].get("access") == "0x00000000", "the removed right's bit: %s" % out[12])
    ck.check(out[14].get("rc") == "0xc0000002", "emulated class 2: %s" % out[14])

sid = run(["sam.connect %s" % SRV, "sam.lookupdomain TESTDOM"])[1].get("sid")
out = run(["sam.connect %s" % SRV, "sam.opendomain %s" % sid, "sam.createuser2 nsws1$ 0x80",
           "sam.queryuser 16", "sam.deleteuser"])
ck.check(len(out) == 5 and out[2].get("rc") == "0x00000000", "CreateUser2: %s" % out)
if len(out) == 5:
    ck.check(out[3].get("control") == "0x00000085", "the control word: %s" % out[3])
    ck.check(out[4].get("rc") == "0x00000000", "delete: %s" % out[4])
ck.done()
