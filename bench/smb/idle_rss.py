# B4 (memory): RSS of the server processes per idle logged-on session, and per worker task (each
# half-sent message holds one worker paused, so the pool grows by one). Run by hand inside the bed
# of a release tree:
#   build/<tree>/tests/bed/ozkbed run -- /usr/bin/python3 bench/smb/idle_rss.py [sessions]
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "bed"))
import bed  # noqa: E402

n = int(sys.argv[1]) if len(sys.argv) > 1 else 30


def rss_kb(pids):
    total = 0
    for p in pids:
        for line in open("/proc/%d/status" % p):
            if line.startswith("VmRSS:"):
                total += int(line.split()[1])
    return total


# One process holds every session: the default MinVCPerProc is above the count.
bed.restart(reg={(bed.PROC_PARAMS, "MinVCPerProc"): n + 10, (bed.PROC_PARAMS, "MaxVCPerProc"):
                 n + 10})
first, r = bed.logged_on("B4CLI000")
pid = bed.serving_pid("B4CLI000")
time.sleep(0.5)
base = rss_kb([pid])
conns = [first] + [bed.logged_on("B4CLI%03d" % i)[0] for i in range(1, n)]
time.sleep(0.5)
grown = rss_kb([pid])
print("sessions %d  RSS %d KiB -> %d KiB  %.1f KiB per idle session" %
      (n, base, grown, (grown - base) / (n - 1)))
# Half messages: a header that announces 100 bytes and sends 10.
for c in conns:
    c.sendall(bed.frame(b"\xffSMB" + b"\0" * 96)[:14])
time.sleep(1.0)
paused = rss_kb([pid])
print("half messages %d  RSS %d KiB -> %d KiB  %.1f KiB per waiting worker" %
      (n, grown, paused, (paused - grown) / n))
for c in conns:
    c.close()
