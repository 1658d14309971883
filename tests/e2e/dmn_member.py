# ozkbed-args: --peer-role member
# ozk.dmn on a member server: PEERSRV, joined to TESTDOM (bed.peer_join), finds TESTSRV by the
# primary query and records it, sets the member bit 0x100 of its server type and no controller
# bit, and obeys pause and continue; it has no replication to run, its control block stays
# clear.
import os
import struct
import subprocess

import bed

ck = bed.Checks()
PEER_ENV = dict(os.environ, T=os.path.join(bed.T, "peer"), OZK_ROOT=bed.PEER_ROOT,
                BED_SERVER_ADDR="10.77.0.2", BED_SERVER_NAME="PEERSRV")


def peer_scnts(*offsets):
    vals = [int(v) for v in bed.peer_bedtool("shm", "Scnts", *offsets).split()]
    return vals[0] if len(offsets) == 1 else vals


def peer_primary():
    words = peer_scnts(*[bed.SC_PRIMARYNAME + 4 * i for i in range(4)])
    return b"".join(struct.pack("<I", w & 0xFFFFFFFF) for w in words).split(b"\0")[0].decode()


def start_dmn(prefix, env=None):
    return subprocess.run(prefix + [bed.BEDTOOL, "svc", "start", "ozk.dmn"], env=env,
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=60).returncode


bed.peer_join()
ck.check(start_dmn([]) == 0, "ozk.dmn on TESTSRV")
ck.check(bed.wait_for(lambda: bed.scnts(bed.SC_SERVERTYPE) & 0x08, 60), "TESTSRV's netlogon")
ck.check(start_dmn(bed.peer_prefix(), PEER_ENV) == 0, "ozk.dmn on PEERSRV")
ck.check(bed.wait_for(lambda: peer_scnts(bed.SC_SERVERTYPE) & 0x100, 60),
         "the member bit: %#x" % peer_scnts(bed.SC_SERVERTYPE))
ck.check(peer_scnts(bed.SC_SERVERTYPE) & 0x18 == 0, "no controller bit on the member")
ck.check(peer_primary() == "TESTSRV", "the member's primary: %r" % peer_primary())

for op, paused in ((104, True), (105, False)):
    bed.peer_bedtool("mslot", "write", r"\MAILSLOT\NET\NETLOGON", struct.pack("<H", op).hex())
    ck.check(bed.wait_for(lambda: bool(peer_scnts(bed.SC_FLAGS) & 0x02) == paused, 30),
             "%d on the member: paused bit %s" % (op, paused))
words = peer_scnts(*[bed.SC_REPLCONTROL + 4 * i for i in range(12)])
ck.check(all(w == 0 for w in words), "the member's replication control clear: %r" % words)
bed.peer_bedtool("mslot", "write", r"\MAILSLOT\NET\NETLOGON", struct.pack("<H", 103).hex())
ck.check(bed.wait_for(lambda: not peer_scnts(bed.SC_SERVERTYPE) & 0x100, 30),
         "103 clears the member bit")
ck.done()
