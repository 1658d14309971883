r"""The replicator's two-server figure, run by hand as root inside the test bed of a benchmark
tree (RelWithDebInfo, OZK_BENCH=ON, BUILD_TESTING=ON):

    B=build/<tree>; cmake --build $B --target ozkbed_run ozk.repl
    $B/tests/bed/ozkbed run --peer --capture -- env PYTHONPATH=tests/bed /usr/bin/python3 \
        bench/repl/run.py [--files N] [--mib N] [--pairs N]

TESTSRV exports a TREE directory of N files (default 1,000) holding M MiB of random bytes in
all (default 100) in ten subdirectories; PEERSRV imports it as ".\repl", as tests/e2e/repl_peer.py
sets the two up. Each pair is smbclient's "mget" of the same tree from \\TESTSRV\REPL$ run on
PEERSRV as repl (the baseline), then a fresh import: the import directory emptied, the importer
started, then the exporter, and the time until the Imports value says OK.RP$. That time holds
the exporter's one-second scan timer and the importer's one-second least reaction delay; the
figure "copy" leaves those two seconds out. The ratio of a pair is the baseline's time over the
replicator's (1.0: as fast as smbclient; 0.67: 1.5 times its time); the median and the spread of
the ratios are printed. At least 3 pairs (default 3).

With the bed's --capture the traffic of each run is also read back: "wire" is the span from the
first to the last frame of the SMB sessions PEERSRV opened to TESTSRV during the run (smbclient's
one session; the importer's session, which starts after the exporter's announcement, the
importer's reaction delay, the registration of its datagram name and the answer to its logon
request), and the wire ratio compares the two copies alone.
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import tempfile
import time

import bed

SVC = r"SYSTEM\CurrentControlSet\Services\Replicator"
PARAMS = SVC + r"\Parameters"
EXPORTS, IMPORTS = SVC + r"\Exports", SVC + r"\Imports"
FIXED_DELAYS = 2.0
PEER_IP, SRV_IP = "10.77.0.2", "10.77.0.1"


def session_spans():
    """(first, last) frame times of every TCP stream PEERSRV opened to TESTSRV's port 139, from
    the bed's capture; empty without one."""
    frames = bed.tshark("-Y", "ip.addr==%s && ip.addr==%s && tcp.port==139" % (PEER_IP, SRV_IP),
                        "-T", "fields", "-e", "tcp.stream", "-e", "frame.time_epoch", "-e",
                        "tcp.dstport")
    spans = {}
    for line in frames.splitlines():
        stream, t, _ = (line.split("\t") + ["", "", ""])[:3]
        if not stream:
            continue
        first, last = spans.get(stream, (float(t), float(t)))
        spans[stream] = (min(first, float(t)), max(last, float(t)))
    return list(spans.values())


def wire_time(spans, start, end):
    """The span of the sessions that began between start and end (epoch seconds), or None."""
    inside = [s for s in spans if start <= s[0] <= end]
    if not inside:
        return None
    return max(e for _, e in inside) - min(b for b, _ in inside)


def repl_pids(root):
    return bed.program_pids("ozk.repl", root)


def stop(root):
    for pid in repl_pids(root):
        os.kill(pid, 15)
    if not bed.wait_for(lambda: not repl_pids(root), 30):
        raise RuntimeError("ozk.repl did not stop")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--files", type=int, default=1000)
    ap.add_argument("--mib", type=int, default=100)
    ap.add_argument("--pairs", type=int, default=3)
    a = ap.parse_args()
    base = tempfile.mkdtemp(prefix="replbench", dir="/tmp")
    exp, imp, got = (os.path.join(base, n) for n in ("export", "import", "got"))
    for d in (base, exp, imp, got):
        os.makedirs(d, exist_ok=True)
        os.chmod(d, 0o777)
    rnd = random.Random(55)
    size = a.mib * 1024 * 1024 // a.files
    for i in range(a.files):
        d = os.path.join(exp, "dirC", "sub%d" % (i % 10))
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "file%04d.bin" % i), "wb") as f:
            f.write(rnd.randbytes(size))
    subprocess.run(["chmod", "-R", "a+rX", exp], check=True)

    password = "".join(rnd.choice("abcdefghjkmnpqrstuvwxyz23456789") for _ in range(12))
    for top in (bed.T, os.path.join(bed.T, "peer")):
        with open(os.path.join(top, "bed", "passwd"), "a") as f:
            f.write("repl:x:4010:4010:directory replicator:/nonexistent:/bin/false\n")
        with open(os.path.join(top, "bed", "group"), "a") as f:
            f.write("repl:x:4010:\n")
    pw = os.path.join(bed.T, "bed", "repl.pw")
    with open(pw, "w") as f:
        f.write(password + "\n")
    os.chmod(pw, 0o600)
    ledgerctl = os.environ["BED_LEDGERCTL"]
    peer_env = dict(os.environ, OZK_ROOT=bed.PEER_ROOT)
    for args in (["useradd", "repl"], ["passwd", "repl", "--password-file", pw]):
        subprocess.run([ledgerctl] + args, check=True, capture_output=True)
        bed.peer_run([ledgerctl] + args, env=peer_env)
    bed.peer_run([ledgerctl, "secret", "_sc_replicator", "--password-file", pw], env=peer_env)
    os.unlink(pw)
    bed.bedtool("alias", "add", 552, "repl")
    for key, name, value in [(PARAMS, "Replicate", 1), (PARAMS, "ExportPath", "C:" + exp),
                             (PARAMS, "ExportList", "PEERSRV"), (PARAMS, "Interval", 1),
                             (PARAMS, "GuardTime", 0), (PARAMS, "Random", 1),
                             (EXPORTS, "dirC", "TREE,TREE,0,0")]:
        bed.reg_set(key, name, value)
    for key, name, value in [(PARAMS, "Replicate", 2), (PARAMS, "ImportPath", "C:" + imp),
                             (PARAMS, "ImportList", "TESTSRV"), (PARAMS, "Interval", 1),
                             (PARAMS, "GuardTime", 0), (PARAMS, "Random", 1),
                             (SVC, "ObjectName", ".\\repl")]:
        bed.reg_set(key, name, value, tool=bed.peer_bedtool)
    responder = subprocess.Popen(bed.peer_prefix() + [bed.LMCLI], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, text=True, bufsize=1, env=peer_env)
    responder.stdin.write("logonresp 1 \\\\PEERSRV\\logon.cmd\n")
    responder.stdin.flush()
    responder.stdout.readline()

    def status():
        return bed.peer_bedtool("reg", "get", IMPORTS, "dirC", check=False).split(",")[0]

    ratios, raw, copies, bases = [], [], [], []
    windows = []
    bed.bedtool("svc", "start", "ozk.repl")  # REPL$ for the baseline
    if not bed.wait_for(lambda: repl_pids(bed.ROOT), 10):
        raise RuntimeError("the exporter did not start")
    time.sleep(2)
    for pair in range(a.pairs):
        shutil.rmtree(got, ignore_errors=True)
        os.makedirs(got)
        os.chmod(got, 0o777)
        cmd = ["smbclient", "-s", bed.conf(), "-p", "139", "-I", "10.77.0.1", "-n", "BASELINE",
               "-W", "PEERDOM", "-U", "repl%" + password, "//TESTSRV/REPL$", "-c",
               "prompt off; recurse on; lcd %s; mget dirC" % got]
        t = time.perf_counter()
        w0 = time.time()
        r = subprocess.run(bed.peer_prefix() + cmd, capture_output=True, text=True, timeout=900)
        baseline = time.perf_counter() - t
        w1 = time.time()
        if r.returncode != 0:
            raise RuntimeError("smbclient: " + r.stdout[-2000:] + r.stderr[-2000:])

        stop(bed.ROOT)
        stop(bed.PEER_ROOT)
        shutil.rmtree(os.path.join(imp, "dirC"), ignore_errors=True)
        bed.reg_set(IMPORTS, "dirC", "NEVERREP.RP$,,0,0,0", tool=bed.peer_bedtool)
        bed.peer_bedtool("svc", "start", "ozk.repl")
        if not bed.wait_for(lambda: repl_pids(bed.PEER_ROOT), 10):
            raise RuntimeError("the importer did not start")
        t = time.perf_counter()
        w2 = time.time()
        bed.bedtool("svc", "start", "ozk.repl")
        if not bed.wait_for(lambda: status() == "OK.RP$", 900):
            raise RuntimeError("not in step: " + status())
        took = time.perf_counter() - t
        windows.append((w0, w1, w2, time.time()))
        copy = max(took - FIXED_DELAYS, 1e-3)
        n = sum(len(f) for _, _, f in os.walk(os.path.join(imp, "dirC")))
        if n != a.files:
            raise RuntimeError("%d files imported, not %d" % (n, a.files))
        bases.append(baseline)
        raw.append(took)
        copies.append(copy)
        ratios.append(baseline / copy)
        print("pair %d: smbclient mget %.2f s, replicator %.2f s (copy %.2f s), ratio %.2f" %
              (pair + 1, baseline, took, copy, baseline / copy), flush=True)
    stop(bed.ROOT)
    stop(bed.PEER_ROOT)
    responder.kill()
    responder.wait()
    print("%d files, %d MiB: smbclient median %.2f s, replicator median %.2f s (copy %.2f s); "
          "ratio median %.2f, spread %.2f-%.2f" %
          (a.files, a.mib, statistics.median(bases), statistics.median(raw),
           statistics.median(copies), statistics.median(ratios), min(ratios), max(ratios)))
    # The capture is written behind the traffic: wait until the last run's session is in it.
    last = windows[-1]
    bed.wait_for(lambda: wire_time(session_spans(), last[2], last[3]) is not None, 30)
    spans = session_spans()
    wires = []
    for k, (w0, w1, w2, w3) in enumerate(windows):
        b, i = wire_time(spans, w0, w1), wire_time(spans, w2, w3)
        if b is None or i is None:
            continue
        wires.append(b / i)
        print("pair %d on the wire: smbclient %.3f s, importer %.3f s, ratio %.2f" %
              (k + 1, b, i, b / i))
    if wires:
        print("wire ratio median %.2f, spread %.2f-%.2f" %
              (statistics.median(wires), min(wires), max(wires)))
    elif not os.path.exists(bed.path("artifacts", "capture.pcapng")):
        print("no capture (ozkbed run --capture): no wire figures")
    shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
