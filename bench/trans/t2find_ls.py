# Run inside the bed (`ozkbed run -- /usr/bin/python3 bench/trans/t2find_ls.py` with PYTHONPATH
# at tests/bed): smbclient `ls` of directories of 10,000 and 100,000 entries; prints the wall
# time, the CPU time ozk.srv spent and the cost per entry of each. Not a test.
import os
import subprocess
import time

import bed

disk = bed.path("shares", "disk")


def cpu(pids):
    tick = os.sysconf("SC_CLK_TCK")
    total = 0
    for p in pids:
        try:
            with open("/proc/%d/stat" % p) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total / tick


for n in (10000, 100000):
    d = os.path.join(disk, "b%d" % n)
    os.makedirs(d)
    for i in range(n):
        open(os.path.join(d, "file%06d.txt" % i), "w").close()
    # A first listing warms the page cache and starts the serving process.
    bed.smbclient(("-c", "ls b%d\\*" % n), share="disk", name="BENCHLS", timeout=600)
    before = cpu(bed.pids())
    t0 = time.monotonic()
    rc, out = bed.smbclient(("-c", "ls b%d\\*" % n), share="disk", name="BENCHLS", timeout=600)
    wall = time.monotonic() - t0
    used = cpu(bed.pids()) - before
    lines = sum(1 for l in out.splitlines() if l.startswith("  file"))
    print("%7d entries: rc %d, %d listed, wall %.2f s, ozk.srv CPU %.2f s, %.1f us/entry CPU"
          % (n, rc, lines, wall, used, 1e6 * used / n), flush=True)
