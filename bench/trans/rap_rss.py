# Resident size of the serving ozk.srv while one client holds 50 incomplete TRANSACTIONs of
# 64 KiB each (their secondaries never come) and after that client drops its session. Run by
# hand inside the bed of a release tree:
#   build/<tree>/tests/bed/ozkbed run -- /usr/bin/python3 bench/trans/rap_rss.py
import os
import sys
import time
from struct import pack

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "bed"))
import bed  # noqa: E402

NAME = b"\\PIPE\\LANMAN\0"
SHARE_ENUM = pack("<H", 0) + b"WrLeh\0B13BWz\0" + pack("<HH", 1, 0xFFE0)
HELD = 50


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def primary(uid, mid, piece):
    off = 32 + 1 + 28 + 2 + len(NAME)
    words = pack("<HHHHBBHIHHHHHBB", len(SHARE_ENUM), 0xFFFF, 8, 0xFFE0, 0, 0, 0, 0, 0,
                 len(SHARE_ENUM), off, len(piece), off + len(SHARE_ENUM), 0, 0)
    return bed.smb(0x25, words, NAME + SHARE_ENUM + piece, uid=uid, mid=mid)


keep, ks = bed.logged_on("RSSKEEP")  # keeps the serving process alive after the drop
s, setup = bed.logged_on("RSSHOLD")
pid = bed.serving_pid("RSSHOLD")
if not pid:
    print("no serving process")
    sys.exit(1)
time.sleep(0.5)
base = rss_kib(pid)
piece = os.urandom(1024)
held = 0
for mid in range(1, HELD + 1):
    r = bed.exchange(s, primary(setup.uid, mid, piece))
    if r is not None and r.wc == 0 and r.status == 0:
        held += 1
r = bed.exchange(s, primary(setup.uid, HELD + 1, piece))
refused = r is not None and r.status != 0
time.sleep(0.5)
holding = rss_kib(pid)
s.close()
time.sleep(2)
after = rss_kib(pid)
print("pending records held: %d (the next one refused: %s)" % (held, refused))
print("RSS KiB: baseline %d, holding %d (+%d), after the drop %d (%+d from baseline)" %
      (base, holding, holding - base, after, after - base))
keep.close()
