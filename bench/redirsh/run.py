r"""redirsh's COPY from a share to a local file, run by hand as root inside the test bed of a
benchmark tree (RelWithDebInfo, OZK_BENCH=ON, BUILD_TESTING=ON):

    B=build/<tree>; cmake --build $B --target ozkbed_run redirsh
    $B/tests/bed/ozkbed run -- env PYTHONPATH=tests/bed /usr/bin/python3 bench/redirsh/run.py \
        [--mib N] [--pairs N]

A file of N MiB (default 64) of random bytes lies on the bed's DISK share. Each pair times
smbclient's `get` of the file into a local file (the baseline) and redirsh's
`COPY X:\big.bin` into a local file on C: (its logon and use included), as tuser; at least 3
pairs (default 5). The ratio of a pair is the baseline's time over redirsh's (1.0: as fast as
smbclient; 0.5: twice its time); the median and the spread are printed. Each pair also times both
programs without the transfer (smbclient's connection alone; redirsh's logon, use and Q), and the
second row is the ratio of the transfers alone (each time less its run without the transfer):
redirsh's start holds the B-node registration of its datagram name (three broadcasts 250 ms
apart), a fixed cost smbclient does not have. redirsh signs its session whenever the server
offers signing, smbclient only when it must: the third row compares the transfer with
smbclient's under `client signing = required`.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

import bed

REDIRSH = os.environ.get("BED_REDIRSH", "redirsh")


def timed(fn):
    t = time.perf_counter()
    fn()
    return time.perf_counter() - t


def demote():
    os.setgroups([])
    os.setgid(4006)
    os.setuid(4006)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mib", type=int, default=64)
    ap.add_argument("--pairs", type=int, default=5)
    a = ap.parse_args()
    os.chmod(bed.path("artifacts"), 0o777)
    local = bed.path("artifacts", "rb")
    os.makedirs(local, exist_ok=True)
    os.chmod(local, 0o777)
    big = os.path.join(bed.path("shares", "disk"), "big.bin")
    with open(big, "wb") as f:
        for _ in range(a.mib):
            f.write(os.urandom(1 << 20))
    # The local copy goes over the default file size bound of 20000 KiB.
    bed.restart(ini={("ozkserver", "debug"): "no", ("ozkserver", "maxfilesize"): 4194303})
    cds = ["C:", "CD \\"] + ["CD " + p for p in local.strip("/").split("/")]
    lines = ["NET LOGON tuser %s" % bed.PASSWORD,
             "NET USE X: \\\\TESTSRV\\DISK"] + cds + ["COPY X:\\big.bin copy.bin", "NET LOGOFF",
                                                    "Q"]
    out = os.path.join(local, "copy.bin")
    responder = bed.logon_responder()

    def run_redirsh(copy=True):
        if os.path.exists(out):
            os.unlink(out)
        todo = lines if copy else [ln for ln in lines if not ln.startswith("COPY")]
        r = subprocess.run([REDIRSH], input="\n".join(todo) + "\n", capture_output=True,
                           text=True, timeout=600, preexec_fn=demote, cwd=local)
        if r.returncode != 0 or (copy and os.path.getsize(out) != a.mib << 20):
            raise RuntimeError(r.stdout[-1000:] + r.stderr[-1000:])

    def run_smbclient(get=True, signed=False):
        cmd = "get big.bin %s" % os.path.join(local, "smb.bin") if get else "exit"
        sign = ["--option=client signing=required"] if signed else []
        rc, o = bed.smbclient(sign + ["-c", cmd], share="DISK", timeout=600)
        if rc != 0:
            raise RuntimeError(o)

    run_redirsh()  # the first run is not counted
    ratios, secs, xratios, xsecs, sratios = [], [], [], [], []
    for _ in range(max(3, a.pairs)):
        base = timed(run_smbclient)
        t = timed(run_redirsh)
        base0 = timed(lambda: run_smbclient(get=False))
        t0 = timed(lambda: run_redirsh(copy=False))
        signed = timed(lambda: run_smbclient(signed=True))
        signed0 = timed(lambda: run_smbclient(get=False, signed=True))
        ratios.append(base / t)
        secs.append(t)
        xratios.append((base - base0) / (t - t0))
        xsecs.append(t - t0)
        sratios.append((signed - signed0) / (t - t0))
    responder.kill()
    bed.restart()
    print("%-24s %10s %8s %8s %8s" % ("case", "MB/s", "ratio", "low", "high"))
    for name, r, t in (("COPY %d MiB" % a.mib, ratios, secs),
                       ("  the transfer alone", xratios, xsecs),
                       ("  against signed", sratios, xsecs)):
        print("%-24s %10.1f %8.2f %8.2f %8.2f" % (name, a.mib / statistics.median(t),
                                                  statistics.median(r), min(r), max(r)))


if __name__ == "__main__":
    sys.exit(main())
