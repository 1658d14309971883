r"""The in-process RPC pipe figures, run by hand as root inside the test bed of a benchmark tree
(RelWithDebInfo, OZK_BENCH=ON, BUILD_TESTING=ON) with the echo add-on:

    B=build/<tree>; cmake --build $B --target ozkbed_run rpcecho rpcpipe_perf nmpipe_perf
    $B/tests/bed/ozkbed run --ini ozkserver:lmaddonpath=$B/tests/e2e/addons/rpcecho -- \
        env PYTHONPATH=tests/bed /usr/bin/python3 bench/rpcpipe/run.py [--pairs N] [--scale F]

Both sides use the system's own redirector client (DosOpen on TESTSRV). Each case runs as pairs
of its baseline and the case, at least 3 pairs (default 5); the ratio of a pair is the
baseline's time over the case's (1.0: as fast as the baseline). Cases:

- echo 100B: Echo calls of 100 bytes on \PIPE\ozkecho (one transaction each: the request PDU
  out, the response PDU back); baseline 100-byte transactions on a brokered pipe to nmpsrv's
  echo.
- echo 32K: Echo calls of 32000 bytes (request fragments of 2048 written, the last one
  transacted, the reply's fragments read); baseline 32000-byte brokered transactions, the
  largest the redirector sends on a brokered pipe.
- echo 64K and echo 1M: MB/s of 65000-byte and 1 MiB Echo calls (bytes each way); baseline
  the 32000-byte brokered transactions (MB/s). echo 1M b: the same with the request's
  fragments batched, as many in one write as it holds.
"""
import argparse
import os
import statistics
import subprocess
import sys

import bed

BUILD = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(bed.BEDTOOL))))
RPC = os.path.join(BUILD, "bench", "rpcpipe", "rpcpipe_perf")
NMP = os.path.join(BUILD, "bench", "pipes", "nmpipe_perf")


def perf(prog, *args):
    r = subprocess.run([prog] + [str(a) for a in args], capture_output=True, text=True,
                       timeout=600)
    if r.returncode != 0 or not r.stdout.startswith("seconds="):
        # The arguments carry the password: only the case and the answer are shown.
        raise RuntimeError("%s %s %s: %s %s" % (os.path.basename(prog), args[0], args[1:4],
                                                r.stdout, r.stderr))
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
    cred = ("tuser", bed.PASSWORD, "TESTDOM")
    n_small = int(5000 * a.scale)
    n_mid = int(300 * a.scale)
    n_meg = max(1, int(20 * a.scale))
    # The largest transaction the redirector sends on a brokered pipe is below 64 KiB.
    mid, big = 32000, 65000
    brokered = lambda n, size: lambda: perf(NMP, "transact", "\\PIPE\\benchpipe", n, size, *cred)
    echo = lambda n, size, mode="echo": lambda: perf(RPC, mode, "\\PIPE\\ozkecho", n, size,
                                                     *cred)
    cases = [
        ("echo 100B", "n/s", n_small, 100, n_small, 100, brokered(n_small, 100),
         echo(n_small, 100)),
        ("echo 32K", "n/s", n_mid, mid, n_mid, mid, brokered(n_mid, mid), echo(n_mid, mid)),
        ("echo 64K", "MB/s", n_mid, mid, n_mid, big, brokered(n_mid, mid), echo(n_mid, big)),
        ("echo 1M", "MB/s", n_mid, mid, n_meg, 1 << 20, brokered(n_mid, mid),
         echo(n_meg, 1 << 20)),
        ("echo 1M b", "MB/s", n_mid, mid, n_meg, 1 << 20, brokered(n_mid, mid),
         echo(n_meg, 1 << 20, "echob")),
    ]
    rows = []
    for name, unit, bcount, bsize, count, size, base, case in cases:
        case()  # the first run is not counted
        ratios, rates, brates = [], [], []
        for _ in range(pairs):
            b = base()
            t = case()
            if unit == "MB/s":
                rate, brate = count * size / t / 1e6, bcount * bsize / b / 1e6
            else:
                rate, brate = count / t, bcount / b
            rates.append(rate)
            brates.append(brate)
            ratios.append(rate / brate)
        rows.append((name, unit, statistics.median(rates), statistics.median(brates),
                     statistics.median(ratios), min(ratios), max(ratios)))
    srv.end()
    print("%-12s %5s %10s %10s %7s %7s %7s" % ("case", "unit", "rate", "baseline", "ratio",
                                               "low", "high"))
    for r in rows:
        print("%-12s %5s %10.1f %10.1f %7.2f %7.2f %7.2f" % r)


if __name__ == "__main__":
    sys.exit(main())
