r"""The redirector's transfer figures, run by hand as root inside the test bed of a benchmark
tree (RelWithDebInfo, OZK_BENCH=ON, BUILD_TESTING=ON):

    B=build/<tree>; cmake --build $B --target ozkbed_run lmcli
    $B/tests/bed/ozkbed run -- env PYTHONPATH=tests/bed /usr/bin/python3 bench/redir/run.py \
        [--mib N] [--pairs N] [--debug yes|no]

A file of N MiB (default 100) of random bytes lies on the bed's DISK share. Each case runs as
pairs of smbclient's transfer of the same file with the same server (the baseline: get for the
reads, put for the writes) and a run of the case, at least 3 pairs (default 5); the ratio of a run is the baseline's time over its own, and
the median and the spread of the ratios are printed (1.0: as fast as smbclient; 0.5: twice its
time). Cases: readX through a DISK use with signing off (READ_RAW) and on (READ_ANDX), writeX
with signing off and on, and a long-name search of a 10,000-entry directory (its time alone).
lmcli runs as tuser: a root process takes the trusted local logon, which is never signed. The
server runs with its debug trace off, as installed (the bed's default is on); --debug yes
measures it with the trace.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

import bed

KEY = r"SYSTEM\CurrentControlSet\Services\LanmanServer\Parameters"


def timed(fn):
    t = time.perf_counter()
    fn()
    return time.perf_counter() - t


def smbclient(command):
    rc, out = bed.smbclient(["-c", command], share="DISK", timeout=600)
    if rc != 0:
        raise RuntimeError(out)


def lmcli(lines):
    res = bed.lmcli(lines, uid=4006, timeout=600)
    bad = [r for r in res if r["rc"] != 0]
    if bad:
        raise RuntimeError(bad)
    return res


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mib", type=int, default=100)
    ap.add_argument("--pairs", type=int, default=5)
    ap.add_argument("--debug", choices=("yes", "no"), default="no")
    a = ap.parse_args()
    os.chmod(bed.path("artifacts"), 0o777)
    disk = bed.path("shares", "disk")
    big = os.path.join(disk, "big.bin")
    with open(big, "wb") as f:
        for _ in range(a.mib):
            f.write(os.urandom(1 << 20))
    src = bed.path("artifacts", "put.bin")
    os.link(big, src) if not os.path.exists(src) else None
    baseline = {"readX": "get big.bin /dev/null", "writeX": "put %s smbput.out" % src}
    logon = "logon tuser %s TESTDOM" % bed.PASSWORD
    read = [logon, "use X: \\\\TESTSRV\\DISK", "open X:\\big.bin 0x01 0x40",
            "get 5000 /dev/null 1048576", "close 5000"]
    write = [logon, "use X: \\\\TESTSRV\\DISK", "open X:\\put.out 0x12 0x42",
             "write 5000 @%s" % src, "close 5000"]
    many = os.path.join(disk, "many")
    os.makedirs(many, exist_ok=True)
    for i in range(10000):
        open(os.path.join(many, "n%05d" % i), "w").close()
    find = [logon, "use X: \\\\TESTSRV\\DISK", "find X:\\many\\*"]
    rows = []
    for sign in (0, 1):
        bed.restart(ini={("ozkserver", "debug"): a.debug},
                    reg={(KEY, "EnableSecuritySignature"): sign,
                         (KEY, "RequireSecuritySignature"): 0})
        for what, lines in (("readX", read), ("writeX", write)):
            lmcli(lines)  # the first run is not counted
            ratios, secs = [], []
            for _ in range(a.pairs):
                base = timed(lambda: smbclient(baseline[what]))
                t = timed(lambda: lmcli(lines))
                ratios.append(base / t)
                secs.append(t)
            rows.append(("%s signing %s" % (what, "on" if sign else "off"), a.mib / statistics.median(secs),
                         statistics.median(ratios), min(ratios), max(ratios)))
        t = timed(lambda: lmcli(find))
        rows.append(("find 10000 signing %s" % ("on" if sign else "off"), 10000 / t, 0, 0, 0))
    bed.restart()
    print("%-24s %10s %8s %8s %8s" % ("case", "MB/s|n/s", "ratio", "low", "high"))
    for r in rows:
        print("%-24s %10.1f %8.2f %8.2f %8.2f" % r)


if __name__ == "__main__":
    sys.exit(main())
