# ozkbed-args: --peer-role member
# The account tools' remote LSA steps on PEERSRV, a member of TESTDOM (bed.peer_join): pdcset
# records TESTSRV as the member's primary and takes TESTSRV's domain SID as the policy's primary
# domain SID; acctlink then resolves TESTDOM's tuser through TESTSRV's LSA to link it to the
# UNIX tuser, finds the link by name and lists it with TESTDOM's names; an unknown TESTDOM name
# is not found there.
import os

import bed

ck = bed.Checks()
ENV = dict(os.environ, OZK_ROOT=bed.PEER_ROOT)
ACCTLINK = os.environ["BED_ACCTLINK"]
TOOLS = os.path.dirname(os.path.dirname(ACCTLINK))
PDCSET = os.path.join(TOOLS, "pdcset", "pdcset")
SRVPOSITION = os.path.join(TOOLS, "srvposition", "srvposition")


def peer(*argv):
    return bed.peer_run([str(a) for a in argv], env=ENV)


sid = bed.peer_join()

rc, o, e = peer(PDCSET, "-d", "TESTDOM", "-a", "Administrator", "-p", "x", "-s", "TESTSRV")
ck.check(rc == 0 and "Set PDC name TESTSRV\n" in o, "pdcset: %d %r %r" % (rc, o, e))
rc, o, e = peer(SRVPOSITION, "-d", "-r", "-p")
ck.check((rc, o) == (0, "TESTDOM\nmember\nTESTSRV\n"), "srvposition: %d %r %r" % (rc, o, e))
out = bed.rpccli(["logon Administrator Adm1n-Peer PEERSRV", "lsa.open \\\\PEERSRV",
                  "lsa.query 3"])
ck.check(len(out) == 3 and out[2].get("sid") == sid, "the member's primary domain SID: %s (%s)"
         % (out, sid))

# acctlink asks the primary that the account domain records, TESTSRV since pdcset.
rc, o, e = peer(ACCTLINK, "-a", "TESTDOM:tuser", "tuser")
ck.check(rc == 0, "acctlink -a TESTDOM:tuser tuser: %d %r %r" % (rc, o, e))
rc, o, e = peer(ACCTLINK, "TESTDOM:tuser")
ck.check((rc, o) == (0, "tuser\n"), "TESTDOM:tuser looked up: %d %r %r" % (rc, o, e))
rc, o, e = peer(ACCTLINK)
ck.check(rc == 0 and "TESTDOM" in o and "tuser" in o, "the link listed: %d %r %r" % (rc, o, e))
rc, o, e = peer(ACCTLINK, "TESTDOM:nosuchone")
ck.check(rc == 255 and e != "", "an unknown TESTDOM name: %d %r %r" % (rc, o, e))

ck.done()
