r"""The named-pipe figures, run by hand as root inside the test bed of a benchmark tree
(RelWithDebInfo, OZK_BENCH=ON, BUILD_TESTING=ON):

    B=build/<tree>; cmake --build $B --target ozkbed_run nmpsrv nmpipe_perf
    $B/tests/bed/ozkbed run -- env PYTHONPATH=tests/bed /usr/bin/python3 bench/pipes/run.py \
        [--pairs N] [--scale F]

Each case runs as pairs of its baseline and the case, at least 3 pairs (default 5); the ratio
of a pair is the baseline's time over the case's (1.0: as fast as the baseline), and the
median rate and the median and spread of the ratios are printed. Cases and their baselines:

- transact 4K: 4 KiB DosTransactNmPipe round trips from a client handle through TESTSRV to
  nmpsrv (its echo); baseline 4 KiB round trips over a stream pipe to an echoing process.
- write/read 64B: DosWrite / DosRead of 64-byte messages over an instance pair of two
  processes; baseline the same messages with pipe_send / pipe_recvmax.
- write/read 64K: 65535-byte messages the same way (MB/s).
"""
import argparse
import os
import statistics
import subprocess
import sys

import bed

BUILD = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(bed.BEDTOOL))))
PERF = os.path.join(BUILD, "bench", "pipes", "nmpipe_perf")


def perf(*args):
    r = subprocess.run([PERF] + [str(a) for a in args], capture_output=True, text=True,
                       timeout=600)
    if r.returncode != 0 or not r.stdout.startswith("seconds="):
        raise RuntimeError("nmpipe_perf %s: %s %s" % (args, r.stdout, r.stderr))
    return float(r.stdout.split("=")[1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pairs", type=int, default=5)
    ap.add_argument("--scale", type=float, default=1.0)
    a = ap.parse_args()
    pairs = max(3, a.pairs)
    srv = bed.Nmpsrv("\\PIPE\\benchpipe", "-p", "0x85FF", "-n", "2", "-q")
    if srv.wait("listening") != "listening":
        raise RuntimeError("nmpsrv: %s" % srv.seen)
    n_tr = int(20000 * a.scale)
    n_small = int(200000 * a.scale)
    n_big = int(4000 * a.scale)
    cases = [
        ("transact 4K", n_tr, 4096, "n/s",
         lambda: perf("rawrt", n_tr, 4096),
         lambda: perf("transact", "\\PIPE\\benchpipe", n_tr, 4096, "tuser", bed.PASSWORD,
                      "TESTDOM")),
        ("write/read 64B", n_small, 64, "n/s",
         lambda: perf("raw", n_small, 64), lambda: perf("pair", n_small, 64)),
        ("write/read 64K", n_big, 65535, "MB/s",
         lambda: perf("raw", n_big, 65535), lambda: perf("pair", n_big, 65535)),
    ]
    rows = []
    for name, count, size, unit, base, case in cases:
        case()  # the first run is not counted
        ratios, secs, bases = [], [], []
        for _ in range(pairs):
            b = base()
            t = case()
            ratios.append(b / t)
            secs.append(t)
            bases.append(b)
        t, b = statistics.median(secs), statistics.median(bases)
        if unit == "MB/s":
            rate, brate = count * size / t / 1e6, count * size / b / 1e6
        else:
            rate, brate = count / t, count / b
        rows.append((name, unit, rate, brate, statistics.median(ratios), min(ratios), max(ratios)))
    srv.end()
    print("%-16s %5s %12s %12s %7s %7s %7s" % ("case", "unit", "rate", "baseline", "ratio",
                                                 "low", "high"))
    for r in rows:
        print("%-16s %5s %12.0f %12.0f %7.2f %7.2f %7.2f" % r)


if __name__ == "__main__":
    sys.exit(main())
