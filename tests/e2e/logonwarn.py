# Logon-hours warnings in the bed: an account whose logon hours end with the current hour, under
# a force-logoff policy, logs on; session setup hands the accounts layer's logoff and kickoff
# times to the warnings, whose first state and time show in the trace line of logon_warnnext
# (state 1 at L - 900, or the later state the clock is in). An account without hours schedules
# nothing, and the session goes on after its logoff.
import glob
import os
import re
import struct
import time

import bed

ck = bed.Checks()


def traces():
    text = ""
    for f in glob.glob(os.path.join(bed.ROOT, "debug", "*")):
        try:
            text += open(f, errors="replace").read()
        except OSError:
            pass
    return text


def scheduled(client):
    return re.findall(r"logon_warnnext: %s state (\d+) at (\d+)" % client, traces())


bed.bedtool("policy", "forcelogoff", 0)
for attempt in range(2):
    bed.bedtool("acct", "HOURLY", "endhour")
    now = int(time.time())
    s, r = bed.logged_on("WARNCLI", user="HOURLY")
    if r is not None and r.status == 0 and now // 3600 == int(time.time()) // 3600:
        break
    s.close()
ck.check(r is not None and r.status == 0, "logon of HOURLY: %r" % (r and hex(r.status)))

L = (now // 3600 + 1) * 3600  # the end of the hour; with force logoff K = L
if now < L - 900:
    want = [("1", str(L - 900))]
elif now < L - 120:
    want = [("2", str(L - 120))]
else:
    want = [("4", str(L))]  # the late logon's 6092 goes at once, then the cut at K
ck.check(bed.wait_for(lambda: scheduled("WARNCLI") == want, 10),
         "logon_warnnext lines %r, wanted %r (now %d)" % (scheduled("WARNCLI"), want, now))

# Without logon hours nothing is scheduled.
s2, r2 = bed.logged_on("NOWARN01")
ck.check(r2 is not None and r2.status == 0, "logon of tuser")
ck.check(scheduled("NOWARN01") == [], "tuser scheduled %r" % scheduled("NOWARN01"))

# LOGOFF_ANDX removes the pending warning; the connection serves on (ECHO).
if r is not None and r.status == 0:
    x = bed.exchange(s, bed.smb(0x74, struct.pack("<BBH", 0xFF, 0, 0), flags2=0x4001,
                                uid=r.uid, mid=7))
    ck.check(x is not None and x.status == 0, "logoff: %r" % (x and hex(x.status)))
    x = bed.exchange(s, bed.smb(0x2B, b"\x01\x00", b"ping", flags2=0x4001, tid=0xFFFF, mid=8))
    ck.check(x is not None and x.status == 0, "echo after the logoff")
s.close()
s2.close()
ck.done()
