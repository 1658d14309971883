r"""ozkupgrade -Y of generated old accounts files against the bed's running server: N users (each
in a group) and N access lists of files of share DISK, for N = 200 (the baseline of the run)
and N = 2000. Prints the seconds of each upgrade and the time per object as a ratio to the
baseline's (near 1 when every object costs one Net API call and no look-up grows with the
file). Run by hand as root inside the test bed of a tree:

    build/rel/tests/bed/ozkbed run -- /usr/bin/python3 bench/tools/ozkupgrade_run.py
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "bed"))
import bed  # noqa: E402

TOOLS = os.path.dirname(os.path.dirname(os.environ["BED_ACCTLINK"]))
OZKUPGRADE = os.path.join(TOOLS, "ozkupgrade", "ozkupgrade")
MKOLDACCT = os.path.join(TOOLS, "ozkupgrade", "tests", "mkoldacct")

bed.client_admin_password()
pwfile = bed.path("client_admin.pw")


def upgrade_seconds(n, tag):
    """Generates and upgrades a file of n users and n access lists; the upgrade's seconds."""
    files = bed.path("shares", "disk", "bench" + tag)
    os.makedirs(files, exist_ok=True)
    lines = ["role primary", "group BENCH" + tag]
    for i in range(n):
        path = os.path.join(files, "f%05d" % i)
        with open(path, "w") as f:
            f.write("x\n")
        lines.append("user B%s%05d - PW%05d 1 %d 0 0 BENCH%s" % (tag, i, i, i + 1, tag))
        lines.append("access %s u:%d:RW,g:BENCH%s:R" % (path, i + 1, tag))
    out = bed.path("bench%s.lm2" % tag)
    r = subprocess.run([MKOLDACCT, out], input="\n".join(lines) + "\n", capture_output=True,
                       text=True)
    if r.returncode != 0:
        raise RuntimeError("mkoldacct: " + r.stderr)
    env = dict(os.environ, OZK_ADMIN_PASSWORD_FILE=pwfile)
    start = time.monotonic()
    r = subprocess.run([OZKUPGRADE, "-i", out, "-Y"], capture_output=True, text=True, env=env,
                       timeout=3600)
    took = time.monotonic() - start
    if r.returncode != 0 or "Failed to" in r.stderr:
        raise RuntimeError("ozkupgrade %d: %d %s" % (n, r.returncode, r.stderr[-500:]))
    return took


base_n, big_n = 200, 2000
base = upgrade_seconds(base_n, "A")
big = upgrade_seconds(big_n, "B")
print("ozkupgrade -Y  %5d users + %5d access lists: %7.2f s (baseline)" % (base_n, base_n, base))
print("ozkupgrade -Y  %5d users + %5d access lists: %7.2f s, per object %.2f x the baseline's"
      % (big_n, big_n, big, (big / big_n) / (base / base_n)))
