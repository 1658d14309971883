r"""The file-transfer figures of the SMB server, run by hand as root inside the test bed of a
benchmark tree (RelWithDebInfo, OZK_BENCH=ON, BUILD_TESTING=ON for the bed's print test driver):

    B=build/<tree>; cmake --build $B --target ozkbed_run filexfer_pump filexfer_baseline
    $B/tests/bed/ozkbed run -- env PYTHONPATH=tests/bed /usr/bin/python3 bench/filexfer/run.py \
        [--mib N] [--pairs N] [--cpus A,B] [--only SUBSTRING] [--strace] [--callgrind] [--ext4]

A file of N MiB (default 1024) of random bytes is put on a tmpfs mounted under the share (and,
with --ext4, on an ext4 loop image too). Every case runs as pairs of a TCP stream over loopback
(the baseline) and a run of the case, A B A B ... A, at least 5 pairs (default 9), after one run
of the case that is not counted (the fresh server's first). Each run of the case lies between
two streams, and its ratio is its MB/s over the geometric mean of those two streams' MB/s; the
median and the spread of these ratios are printed.

What keeps two runs in a row within 10% of each other on this loaded, virtual machine:
- Two fixed CPUs on different cores (never SMT siblings), the same in every run: by default the
  two highest-numbered ones this process may use on distinct cores of one package, or
  --cpus A,B. The server side runs on A and the client side on B, always: ozk.ctrl, every
  ozk.srv and the TCP stream's sender on A; this script, the pump, smbclient and the stream's
  sink on B. Left to the scheduler within two CPUs, the two ends of the stream sometimes shared
  one CPU and sometimes not, which moved its rate and which end is charged for the loopback's
  receive work (the sender's CPU per GiB was 0.07 s on one CPU, 0.55 s on its own).
- The TCP stream sends the file's own bytes, written in 64 KiB blocks from its mapping, as a
  server's come from memory. The former stream wrote one 64 KiB block over and over from the
  processor's cache; the other users' work on the shared cache moved it between 1.4 and
  4.1 GB/s from pair to pair (2.3-3.8 GB/s in one minute, against 1.9-2.0 GB/s for the stream
  of the file alternated with it), far more than it moved the cases.
- Each run of a case lies between two streams and is set against both, so a drift of the
  machine's speed during a pair cancels; the median of 9 such ratios is printed.
- Everything runs at nice -20 (as root), so other users' processes on A and B wait while a
  transfer runs.
- The stream's sockets are set as the SMB connection's (TCP_NODELAY both ends, the kernel's own
  buffer sizes), and the file is in page cache (tmpfs, read once after it is written).
What still moves the ratios with two CPUs: each CPU's speed, seen from inside this virtual
machine, moves on its own, and a case and the stream are not held back by the same one (a
zero-copy read is bound by the client's copy on B, the stream by its sender on A). With
--cpus A,A both sides share one CPU, every figure is bound by that CPU alone, and two runs in a
row came closer (READ_ANDX N=8 within 5%, smbclient get 7%, WRITE_ANDX 13%) at the price of the
overlap of client and server work the two-CPU figures include.

Each case gets a freshly started server with its parameters (MaxFilesizeInKB 0x400000, signing off,
the bed's debug trace off, MaxMessageSize 65535 as the installation lays down), a connection per run
logged on by the crafted client of bed.py, and the frame pump, which takes the socket over by
descriptor inheritance. Printed per case: the median MB/s, the median and spread (lowest and
highest) of the ratio of each run to the TCP streams around it, and the median server CPU seconds
per GiB (utime + stime of the serving ozk.srv from /proc/<pid>/stat) beside the median CPU seconds
per GiB of the TCP sender (and receiver). smbclient get and put of the file run the same way against
the registry the installation lays down. With --strace a short extra run per case counts the system
calls per request; with --callgrind the instructions per 60 KiB READ_ANDX are counted for a fixed
run."""
import argparse
import glob
import math
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import time

import bed

ap = argparse.ArgumentParser(description=__doc__,
                             formatter_class=argparse.RawDescriptionHelpFormatter)
ap.add_argument("--mib", type=int, default=1024, help="size of the file (MiB)")
ap.add_argument("--only", default="", help="run the cases whose label holds this text")
ap.add_argument("--pairs", type=int, default=9, help="baseline and case pairs per case (>= 5)")
ap.add_argument("--cpus", default="",
                help="A,B: the server side runs on A, the client side on B (not SMT siblings; "
                "A,A runs both sides on one CPU)")
ap.add_argument("--strace", action="store_true", help="count system calls per request")
ap.add_argument("--callgrind", action="store_true", help="instructions per 60 KiB READ_ANDX")
ap.add_argument("--ext4", action="store_true", help="the cases on an ext4 loop image too")
args = ap.parse_args()
if args.pairs < 5:
    ap.error("--pairs must be at least 5")

MIB = args.mib
SIZE = MIB << 20
GIB = float(1 << 30)
disk = bed.path("shares", "disk")
FSP = r"SYSTEM\CurrentControlSet\Services\QuorvaneServer\FileServiceParameters"
PARAMS = r"SYSTEM\CurrentControlSet\Services\QuorvaneServer\Parameters"
PROC = bed.PROC_PARAMS
SIGNING = r"SYSTEM\CurrentControlSet\Services\LanmanServer\Parameters"
BASE_REG = {(FSP, "MaxFilesizeInKB"): 0x400000, (SIGNING, "EnableSecuritySignature"): 0,
            (SIGNING, "RequireSecuritySignature"): 0, (FSP, "MemoryMapFiles"): 1,
            (PARAMS, "MaxRawSize"): 65535, (PARAMS, "MaxMessageSize"): 65535,
            (FSP, "WriteBehind"): 1,
            (PROC, "MinVCPerProc"): 0, (PROC, "MaxVCPerProc"): 0}
# The bed traces every request into the debug file; the figures are taken without.
BASE_INI = {("ozkserver", "debug"): "no"}
# Calls that name a file rather than a descriptor (the rest are classified by descriptor).
FILE_CALLS = {"stat", "lstat", "access", "faccessat", "faccessat2", "unlink", "unlinkat",
              "rename", "renameat", "renameat2", "mkdir", "rmdir", "readlink", "statfs",
              "truncate", "chmod", "chown", "utimensat", "open", "creat"}


def program(name):
    # bedtool is <build>/tests/bed/bedtool; the programs of this script are in <build>/bench.
    top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(bed.BEDTOOL))))
    p = os.path.join(top, "bench", "filexfer", "filexfer_" + name)
    if not os.path.exists(p):
        sys.exit("%s is not built (cmake --build <tree> --target filexfer_%s)" % (p, name))
    return p


PUMP, BASELINE = program("pump"), program("baseline")


def mount_area(name, kind):
    area = os.path.join(disk, name)
    os.makedirs(area, exist_ok=True)
    if kind == "tmpfs":
        cmd = ["mount", "-t", "tmpfs", "-o", "size=%dm,mode=0777" % (3 * MIB + 64), "ozkbench",
               area]
    else:
        img = bed.path("ext4.img")
        subprocess.run(["truncate", "-s", "%dM" % (3 * MIB + 256), img], check=True)
        subprocess.run(["mkfs.ext4", "-q", "-F", img], check=True)
        cmd = ["mount", "-o", "loop", img, area]
    subprocess.run(cmd, check=True)
    os.chmod(area, 0o777)
    big = os.path.join(area, "big.bin")
    with open(big, "wb") as f:
        chunk = os.urandom(1 << 20)
        for _ in range(MIB):
            f.write(chunk)
    os.chmod(big, 0o444)  # only files without write permission are mapped
    with open(big, "rb") as f:  # warm
        while f.read(1 << 22):
            pass
    return area, big


def field(line, key):
    m = re.search(r"\b%s=([0-9.]+)" % re.escape(key), line)
    return float(m.group(1)) if m else 0.0


def pin(pid):
    """Every thread of a serving process onto the server side's CPU."""
    try:
        for t in os.listdir("/proc/%d/task" % pid):
            os.sched_setaffinity(int(t), {SRV})
    except OSError:
        pass


def restart(ini, reg):
    """bed.restart with ozk.ctrl, and so every server it starts, on the server side's CPU;
    this process goes on on the client side's (its children, the clients, follow it)."""
    os.sched_setaffinity(0, {SRV})
    try:
        bed.restart(ini=ini, reg=reg)
    finally:
        os.sched_setaffinity(0, {CLI})


BIG = [""]  # the file of the file system being measured


def tcp_stream():
    """(MB/s, sender CPU s/GiB, receiver CPU s/GiB) of one TCP stream of the file's bytes, written
    from its mapping (half of a pair's baseline)."""
    out = subprocess.run([BASELINE, "tcp", str(SIZE), str(SRV), str(CLI), BIG[0]],
                         capture_output=True, text=True).stdout
    return field(out, "MB/s"), field(out, "cpu_s_per_GiB"), field(out, "recv_cpu_s_per_GiB")


def paired(label, once):
    """The pairs of a case: once() runs the case once; a stream before the first run and after
    every run. Each run gets the geometric mean of the streams around it as its baseline (MB/s)
    and their mean CPU figures."""
    runs = []
    before = tcp_stream()
    for _ in range(args.pairs):
        r = once()
        after = tcp_stream()
        r["tcp"] = math.sqrt(before[0] * after[0])
        r["tcpcpu"], r["rcvcpu"] = (before[1] + after[1]) / 2, (before[2] + after[2]) / 2
        runs.append(r)
        print("  %-40s TCP %7.1f MB/s (%.2f CPU s/GiB)  case %7.1f MB/s (%.2f CPU s/GiB)%s" %
              (label, r["tcp"], r["tcpcpu"], r["MB/s"], r["cpu/GiB"], "" if r["ok"] else
               " FAILED: " + r["why"]), flush=True)
        before = after
    results.append(summarize(label, runs))


def cache_baseline(big):
    out = subprocess.run([BASELINE, "cache", big], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if line.strip():
            print("page cache:", line.strip(), flush=True)


def W(*ws):
    return struct.pack("<%dH" % len(ws), *ws)


def cpu_of(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            st = f.read()
    except OSError:
        return 0.0
    fields = st[st.rfind(")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def setup(name, fname, func, access, timeout=10):
    """A crafted connection: NT LM 0.12, logon, tree connect to DISK, OPEN_ANDX."""
    s, _ = bed.session(name, timeout=timeout)
    n = bed.nt_negotiate(s)
    if n is None:
        sys.exit("%s: negotiate failed" % name)
    # As bed.session_setup_msg, but announcing a client buffer of 65535 bytes (READ_MPX pieces
    # are cut to the client's buffer).
    resp = bed.ntlmv1(bed.PASSWORD, n.challenge)
    words = struct.pack("<BBHHHHIHHII", 0xFF, 0, 0, 0xFFFF, 50, 0, 0, len(resp), len(resp), 0, 0)
    data = resp + resp + b"tuser\0TESTDOM\0Unix\0bed\0"
    r = bed.exchange(s, bed.smb(0x73, words, data, mid=2))
    if r is None or r.status != 0:
        sys.exit("%s: logon failed" % name)
    uid = r.uid
    t = bed.exchange(s, bed.smb(0x75, W(0xFF, 0, 0, 1), b"\0\\\\TESTSRV\\DISK\0?????\0", uid=uid))
    if t is None or t.status != 0:
        sys.exit("%s: tree connect failed" % name)
    b = fname.encode() + b"\0"  # OEM name: no alignment pad
    o = bed.exchange(s, bed.smb(0x2D, W(0xFF, 0, 0, access, 0x16, 0, 0, 0, func, 0, 0, 0, 0, 0, 0),
                                b, tid=t.tid, uid=uid))
    if o is None or o.status != 0:
        sys.exit("%s: open of %s failed (0x%08x)" % (name, fname, o.status if o else 0))
    s.settimeout(None)
    return s, uid, t.tid, o.word(2)


def pump_cmd(s, uid, tid, fid, op, inflight, total, block, wt, span=0):
    return [PUMP, str(s.fileno()), str(uid), str(tid), str(fid), op, str(inflight), str(total),
            str(block), str(wt), str(span)]


CALL_RE = re.compile(r"^\d+\s+(?:<\.\.\. )?(\w+)\((?:(?:\d+|AT_FDCWD)<([^>]*)>)?")


def strace_counts(path):
    """{(kind, syscall): calls} from an strace -f -y log; kind is "file" for calls on files or
    file names, "net" on sockets, "other" for the rest."""
    out = {}
    try:
        with open(path) as f:
            for line in f:
                if "resumed>" in line or "+++" in line or "---" in line:
                    continue
                m = CALL_RE.match(line)
                if not m:
                    continue
                name, fdpath = m.group(1), m.group(2)
                if fdpath is not None and fdpath.startswith(("socket:", "TCP", "UNIX")):
                    kind = "net"
                elif fdpath is not None and fdpath.startswith(("pipe:", "anon_inode:")):
                    kind = "other"
                elif fdpath is not None or name in FILE_CALLS:
                    kind = "file"
                else:
                    kind = "other"
                out[(kind, name)] = out.get((kind, name), 0) + 1
    except OSError:
        pass
    return out


class Case:
    """One measured case: the pump's operation, requests in flight, bytes per request; a write
    case writes a new file, a read case reads the big one; reg overrides BASE_REG; conns
    connections run at once."""

    def __init__(self, label, op, inflight, block, write=False, wt=0, reg=None, total=None,
                 conns=1, over=False):
        self.label, self.op, self.inflight, self.block = label, op, inflight, block
        self.write, self.wt, self.reg = write, wt, reg or {}
        self.total, self.conns, self.over = total, conns, over


results = []
seq = [0]


def connect(case, rel, timeout=10):
    seq[0] += 1
    client = "BENCH%03d" % seq[0]
    if case.write and case.over:
        # Over a file of the full size whose pages the file system already holds.
        area = os.path.join(disk, rel)
        shutil.copyfile(os.path.join(area, "big.bin"), os.path.join(area, "w%03d.bin" % seq[0]))
        os.chmod(os.path.join(area, "w%03d.bin" % seq[0]), 0o666)
        s, uid, tid, fid = setup(client, rel + "\\w%03d.bin" % seq[0], 0x01, 0x42, timeout)
    elif case.write:
        s, uid, tid, fid = setup(client, rel + "\\w%03d.bin" % seq[0], 0x12, 0x42, timeout)
    else:
        s, uid, tid, fid = setup(client, rel + "\\big.bin", 0x01, 0x40, timeout)
    return client, s, uid, tid, fid


def run_case(case, rel, area):
    """Pairs of a TCP stream and a run of the case on a fresh connection, alternated."""
    reg = dict(BASE_REG)
    reg.update(case.reg)
    restart(BASE_INI, reg)
    measure(case, rel, area)  # the fresh server's first run is not counted
    paired(case.label, lambda: measure(case, rel, area))
    if args.strace:
        results[-1]["calls"] = strace_case(case, rel, reg)
    for f in glob.glob(os.path.join(area, "w*.bin")):
        os.unlink(f)


def median(xs):
    xs = sorted(xs)
    n = len(xs)
    if not n:
        return 0.0
    return xs[n // 2] if n % 2 else (xs[n // 2 - 1] + xs[n // 2]) / 2


def summarize(label, runs):
    ok = all(r["ok"] for r in runs)
    ratios = [r["MB/s"] / r["tcp"] if r["tcp"] else 0.0 for r in runs]
    return {"label": label, "ok": ok, "MB/s": median([r["MB/s"] for r in runs]),
            "tcp": median([r["tcp"] for r in runs]), "ratio": median(ratios),
            "lo": min(ratios), "hi": max(ratios),
            "cpu/GiB": median([r["cpu/GiB"] for r in runs]),
            "tcpcpu": median([r["tcpcpu"] for r in runs]),
            "rcvcpu": median([r["rcvcpu"] for r in runs]),
            "req/s": median([r["req/s"] for r in runs])}


def measure(case, rel, area):
    total = case.total or SIZE
    conns = [connect(case, rel) for _ in range(case.conns)]
    pids = sorted({bed.serving_pid(c[0]) for c in conns} - {0})
    for p in pids:
        pin(p)
    c0 = sum(cpu_of(p) for p in pids)
    t0 = time.monotonic()
    procs = [subprocess.Popen(pump_cmd(s, uid, tid, fid, case.op, case.inflight, total,
                                       case.block, case.wt), pass_fds=(s.fileno(),),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
             for _, s, uid, tid, fid in conns]
    lines = []
    for p in procs:
        out, err = p.communicate()
        lines.append((out or err).strip())
    wall = time.monotonic() - t0
    c1 = sum(cpu_of(p) for p in pids)
    for c in conns:
        c[1].close()
    nbytes = sum(field(l, "bytes") for l in lines)
    reqs = sum(field(l, "requests") for l in lines)
    ok = all(p.returncode == 0 for p in procs)
    # With several connections the figure is the aggregate over the common wall time.
    mbs = field(lines[0], "MB/s") if len(lines) == 1 else nbytes / 1e6 / wall
    secs = field(lines[0], "seconds") if len(lines) == 1 else wall
    cpu_gib = (c1 - c0) / (nbytes / GIB) if nbytes else 0.0
    for f in glob.glob(os.path.join(area, "w*.bin")):
        os.unlink(f)
    return {"MB/s": mbs if ok else 0.0, "req/s": reqs / secs if secs else 0.0,
            "cpu/GiB": cpu_gib, "ok": ok, "why": " | ".join(lines)}


def strace_case(case, rel, reg):
    """System calls per request of the serving process over a short run of the case."""
    n = 2000 if case.block <= 4096 else 1000
    restart(BASE_INI, reg)
    client, s, uid, tid, fid = connect(case, rel)
    pid = bed.serving_pid(client)
    out = bed.path("strace-%d.txt" % seq[0])
    tids = os.listdir("/proc/%d/task" % pid)
    st = subprocess.Popen(["strace", "-f", "-y", "-qq", "-s", "0", "-o", out] +
                          sum((["-p", t] for t in tids), []), stderr=subprocess.DEVNULL)
    time.sleep(0.5)  # attached
    p = subprocess.run(pump_cmd(s, uid, tid, fid, case.op, case.inflight, n * case.block,
                                case.block, case.wt), pass_fds=(s.fileno(),),
                       capture_output=True, text=True)
    time.sleep(0.2)
    st.send_signal(signal.SIGINT)
    st.wait()
    s.close()
    reqs = field(p.stdout, "requests") or n
    return {k: v / reqs for k, v in strace_counts(out).items()}


def callgrind(rel, requests=2000, block=61440):
    """Instructions of the serving process per READ_ANDX of 60 KiB over a fixed run."""
    if not shutil.which("valgrind") or not shutil.which("callgrind_control"):
        print("callgrind: valgrind is not installed")
        return None
    srv = os.path.join(bed.ROOT, "bin", "ozk.srv")
    real = os.path.realpath(srv)
    cgdir = bed.path("callgrind")
    os.makedirs(cgdir, exist_ok=True)
    wrapper = bed.path("ozk.srv-callgrind")
    with open(wrapper, "w") as f:
        f.write("#!/bin/sh\nexec valgrind --tool=callgrind --collect-atstart=yes "
                "--log-file=%s/vg.%%p.log --callgrind-out-file=%s/cg.%%p %s \"$@\"\n" %
                (cgdir, cgdir, real))
    os.chmod(wrapper, 0o755)
    os.unlink(srv)
    os.symlink(wrapper, srv)
    try:
        reg = dict(BASE_REG)
        restart(BASE_INI, reg)
        case = Case("callgrind", "readx", 1, block)
        client, s, uid, tid, fid = connect(case, rel, timeout=180)
        pid = bed.serving_pid(client)
        warm = subprocess.run(pump_cmd(s, uid, tid, fid, "readx", 1, 50 * block, block, 0,
                                       SIZE), pass_fds=(s.fileno(),), capture_output=True,
                              text=True)
        subprocess.run(["callgrind_control", "-z", str(pid)], capture_output=True, check=True)
        p = subprocess.run(pump_cmd(s, uid, tid, fid, "readx", 1, requests * block, block, 0,
                                    SIZE),
                           pass_fds=(s.fileno(),), capture_output=True, text=True)
        subprocess.run(["callgrind_control", "-d", str(pid)], capture_output=True, check=True)
        s.close()
        if warm.returncode or p.returncode:
            print("callgrind: pump failed:", warm.stderr.strip(), p.stderr.strip())
            return None
        dumps = sorted(glob.glob(os.path.join(cgdir, "cg.%d.*" % pid)), key=os.path.getmtime)
        if not dumps:
            print("callgrind: no dump")
            return None
        total = 0
        with open(dumps[-1]) as f:
            for line in f:
                if line.startswith("totals:") or line.startswith("summary:"):
                    total = int(line.split()[1])
        per = total / requests
        print("callgrind: %d instructions for %d READ_ANDX of %d bytes: %.0f per request "
              "(dump %s)" % (total, requests, block, per, dumps[-1]), flush=True)
        return per
    finally:
        os.unlink(srv)
        os.symlink(real, srv)
        restart(BASE_INI, dict(BASE_REG))


def installation_reg():
    """The DWORD values scripts/initial.reg lays down in the server's keys."""
    top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    out, key = {}, None
    with open(os.path.join(top, "scripts", "initial.reg")) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("\\HKEY_LOCAL_MACHINE\\"):
                key = line[len("\\HKEY_LOCAL_MACHINE\\"):]
                continue
            parts = line.split(":")
            if key and len(parts) >= 3 and not line.startswith(("#", ":")):
                if parts[1] == "Keeper":
                    parts = parts[:1] + parts[2:]
                if parts[1] == "REG_DWORD":
                    out[(key, parts[0])] = int(parts[2], 0)
    return out


def smbclient_once(rel, area, big, put):
    """MB/s of one smbclient get of the file to /dev/null, or put of it (the wall time includes
    smbclient's logon), with the serving process's CPU seconds per GiB; 0 when it failed."""
    cmd = ("put %s %s\\put.bin" % (big, rel)) if put else ("get %s\\big.bin /dev/null" % rel)
    c0 = sum(cpu_of(p) for p in bed.pids())
    t0 = time.monotonic()
    rc, out = bed.smbclient(["-c", cmd], share="disk", name="BENCHSMBC", timeout=1200)
    wall = time.monotonic() - t0
    cpu = sum(cpu_of(p) for p in bed.pids()) - c0
    ok = bed.served(rc, out)
    if put:
        dst = os.path.join(area, "put.bin")
        ok = ok and os.path.exists(dst) and os.path.getsize(dst) == SIZE
        if os.path.exists(dst):
            os.unlink(dst)
    why = "" if ok else out.strip()[-200:]
    return (SIZE / 1e6 / wall if ok else 0.0), cpu / (SIZE / GIB), ok, why


def smbclient_case(label, rel, area, big, put):
    if not shutil.which("smbclient"):
        print("smbclient is not installed")
        return
    def once():
        mbs, cpu, ok, why = smbclient_once(rel, area, big, put)
        return {"MB/s": mbs, "cpu/GiB": cpu, "ok": ok, "why": why, "req/s": 0.0}

    once()  # not counted
    paired(label, once)


def cases():
    small = min(SIZE, 64 << 20)
    return [
        Case("READ_ANDX 61440 N=1", "readx", 1, 61440),
        Case("READ_ANDX 61440 N=8", "readx", 8, 61440),
        # The built-in buffer: a 60 KiB read no longer fits into the reply buffer.
        Case("READ_ANDX 61440 N=8 MaxMessageSize 4356", "readx", 8, 61440,
             reg={(PARAMS, "MaxMessageSize"): 4356}),
        Case("READ_RAW 65535 MemoryMapFiles 1", "readraw", 1, 65535),
        Case("READ_RAW 65535 MemoryMapFiles 0", "readraw", 1, 65535,
             reg={(FSP, "MemoryMapFiles"): 0}),
        Case("READ_MPX 65535", "readmpx", 1, 65535),
        # The responses are cut to the server's buffer.
        Case("READ_MPX 65535 MaxMessageSize 4356", "readmpx", 1, 65535,
             reg={(PARAMS, "MaxMessageSize"): 4356}),
        Case("WRITE_ANDX 61440 N=8 WriteBehind 0", "writex", 8, 61440, write=True,
             reg={(FSP, "WriteBehind"): 0}),
        Case("WRITE_ANDX 61440 N=8 WriteBehind 1", "writex", 8, 61440, write=True),
        # The same over the pages of an existing file: without the file system's page allocation
        # for a new file (the pwrite figure of the page-cache line above).
        Case("WRITE_ANDX 61440 N=8 over a file", "writex", 8, 61440, write=True, over=True),
        Case("WRITE_RAW 65535", "writeraw", 1, 65535, write=True),
        Case("WRITE_RAW 65535 write-through", "writeraw", 1, 65535, write=True, wt=1),
        Case("WRITE_RAW 65535 over a file", "writeraw", 1, 65535, write=True, over=True),
        Case("READ_ANDX 4096 N=1, 1 connection", "readx", 1, 4096, total=small // 4),
        Case("READ_ANDX 4096 N=1, 8 conns/4 procs", "readx", 1, 4096, total=small // 8,
             conns=8, reg={(PROC, "MinVCPerProc"): 2, (PROC, "MaxVCPerProc"): 2}),
    ]


def report(fs, cg):
    print("\n== %s: %d pairs per case, server side on CPU %d, client side on CPU %d, nice %d; "
          "ratio = case MB/s / TCP stream MB/s around it" %
          (fs, args.pairs, SRV, CLI, os.getpriority(os.PRIO_PROCESS, 0)))
    print("  CPU: the serving process's seconds per GiB; TCP snd and rcv: the stream's sender and "
          "receiver; xTCP: CPU over TCP snd")
    print("  %-42s %8s %8s %6s %13s %8s %7s %7s %6s" % ("case", "MB/s", "TCP", "ratio",
                                                        "spread", "CPU", "TCP snd", "TCP rcv",
                                                        "xTCP"))
    for r in results:
        print("  %-42s %8.1f %8.1f %6.2f %6.2f-%-6.2f %8.2f %7.2f %7.2f %6.2f" %
              (r["label"] + ("" if r["ok"] else " FAILED"), r["MB/s"], r["tcp"], r["ratio"],
               r["lo"], r["hi"], r["cpu/GiB"], r["tcpcpu"], r["rcvcpu"],
               r["cpu/GiB"] / r["tcpcpu"] if r["tcpcpu"] else 0))
        calls = r.get("calls")
        if calls:
            kinds = {k: sum(v for (kind, _), v in calls.items() if kind == k)
                     for k in ("file", "net", "other")}
            top = ", ".join("%s %s %.2f" % (kind, name, v) for (kind, name), v in
                            sorted(calls.items(), key=lambda kv: -kv[1])[:8])
            print("      calls/request: file %.2f, net %.2f, other %.2f: %s" %
                  (kinds["file"], kinds["net"], kinds["other"], top))
    if cg:
        print("  instructions per 60 KiB READ_ANDX (callgrind, 2,000 requests): %.0f" % cg)


def main():
    kinds = ["tmpfs"] + (["ext4"] if args.ext4 and shutil.which("mkfs.ext4") else [])
    mounted = []
    try:
        for kind in kinds:
            results.clear()
            rel = "bench_" + kind
            area, big = mount_area(rel, kind)
            BIG[0] = big
            mounted.append(area)
            cache_baseline(big)
            # smbclient first, against the installation's registry (the crafted cases below
            # set values of their own, which stay).
            reg = installation_reg()
            reg[(FSP, "MaxFilesizeInKB")] = 0x400000
            restart(BASE_INI, reg)
            for label, put in (("smbclient get", False), ("smbclient put", True)):
                if args.only.lower() in label.lower():
                    smbclient_case(label, rel, area, big, put)
            for c in cases():
                if args.only.lower() in c.label.lower():
                    run_case(c, rel, area)
            cg = callgrind(rel) if args.callgrind and kind == "tmpfs" else None
            report(kind, cg)
    finally:
        for area in mounted:
            subprocess.run(["umount", "-l", area])


def core_of(cpu):
    """(package, core) of a CPU: SMT siblings share it."""
    top = "/sys/devices/system/cpu/cpu%d/topology/" % cpu
    out = []
    for name in ("physical_package_id", "core_id"):
        try:
            with open(top + name) as f:
                out.append(int(f.read()))
        except (OSError, ValueError):
            out.append(cpu)
    return tuple(out)


def choose_cpus():
    """(A, B): the two given, or the two highest-numbered CPUs of this process's on distinct
    cores of one package, so that every run uses the same two."""
    mine = sorted(os.sched_getaffinity(0))
    if args.cpus:
        cpus = [int(c) for c in args.cpus.split(",")]
        if len(cpus) != 2 or not set(cpus) <= set(mine):
            sys.exit("--cpus names two CPUs this process may use (%s)" % mine)
        if cpus[0] != cpus[1] and core_of(cpus[0]) == core_of(cpus[1]):
            sys.exit("--cpus: %d and %d are SMT siblings of one core" % tuple(cpus))
        return cpus[0], cpus[1]
    for b in reversed(mine):
        for a in reversed(mine):
            if a < b and core_of(a)[0] == core_of(b)[0] and core_of(a) != core_of(b):
                return a, b
    sys.exit("no two CPUs on distinct cores; name them with --cpus A,B")


# The server side (ozk.ctrl and its servers, the TCP stream's sender) runs on SRV, this
# process and the clients it starts on CLI; all of it at the highest priority.
SRV, CLI = choose_cpus()
try:
    os.setpriority(os.PRIO_PROCESS, 0, -20)
except OSError as e:
    print("nice -20 refused (%s): the figures follow the machine's other load" % e)
os.sched_setaffinity(0, {CLI})
main()
