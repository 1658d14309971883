# modal beside the running server: on an old accounts file of a primary, "-r p -i text -c
# counter=5" makes three changes, each told to the server (the control daemon's user
# modification count goes up by three) and each written to the change log at the next index;
# modal -l then shows the comment. On a file of a member the change is told too but logged
# nowhere.
import os
import struct
import subprocess
import time

import bed

ck = bed.Checks()

TOOLS = os.path.dirname(os.path.dirname(os.environ["BED_ACCTLINK"]))
MODAL = os.path.join(TOOLS, "modal", "modal")
MKOLDACCT = os.path.join(TOOLS, "ozkupgrade", "tests", "mkoldacct")
datafiles = os.path.join(bed.ROOT, "datafiles")
os.makedirs(datafiles, exist_ok=True)
accounts, changelog = (os.path.join(datafiles, n) for n in ("accounts.ozk", "uaschg.ozk"))


def make(role):
    r = subprocess.run([MKOLDACCT, accounts], input="role %s\ngroup USERS\n" % role,
                       capture_output=True, text=True)
    ck.check(r.returncode == 0, "mkoldacct: %s" % r.stderr)
    if os.path.exists(changelog):
        os.unlink(changelog)


def usrmodcount_reaches(want):
    """The server's count once it reaches want (bounded: the control daemon counts each code 7
    before getapipe returns, so this normally holds at once)."""
    for _ in range(50):
        v = bed.scnts(bed.SC_USRMODCOUNT)
        if v >= want:
            return v
        time.sleep(0.1)
    return bed.scnts(bed.SC_USRMODCOUNT)


make("primary")
before = bed.scnts(bed.SC_USRMODCOUNT)
rc, out, err = bed.run([MODAL, "-r", "p", "-i", "bed comment", "-c", "counter=5"])
ck.check(rc == 0 and err == "", "modal changes: %d %r %r" % (rc, out, err))
ck.check(usrmodcount_reaches(before + 3) == before + 3, "three changes told to the server")
with open(accounts, "rb") as f:
    header = f.read(188)
count, = struct.unpack_from("<I", header, 36)
index, = struct.unpack_from("<H", header, 178)
ck.check(index == 3, "change-log index 3: %d" % index)
with open(changelog, "rb") as f:
    log = f.read()
recs = [struct.unpack_from("<IBB", log, 28 * i) for i in range(1, 4)] if len(log) >= 112 else []
ck.check([r[1:] for r in recs] == [(5, 2)] * 3 and [r[0] for r in recs] ==
         [count - 2, count - 1, count], "change records 1-3: %r (count %d)" % (recs, count))
rc, out, err = bed.run([MODAL, "-l"])
ck.check(rc == 0 and "DBinfo comment\t\tbed comment\n" in out and "UAS role\t\tprimary\n" in out,
         "listing: %d %r %r" % (rc, out, err))

make("member")
before = bed.scnts(bed.SC_USRMODCOUNT)
rc, out, err = bed.run([MODAL, "-i", "member comment"])
ck.check(rc == 0, "modal on a member's file: %d %r %r" % (rc, out, err))
ck.check(usrmodcount_reaches(before + 1) == before + 1, "the member's change told")
ck.check(not os.path.exists(changelog), "no change log on a member")

ck.done()
