"""The file-transfer figures of the SMB server, run by hand as root inside the test bed of a
benchmark tree (RelWithDebInfo, OZK_BENCH=ON, BUILD_TESTING=ON for the bed's print test driver):

    B=build/<tree>; cmake --build $B --target ozkbed_run filexfer_pump filexfer_baseline
    $B/tests/bed/ozkbed run -- env PYTHONPATH=tests/bed /usr/bin/python3 bench/filexfer/run.py \
        [--mib N] [--only SUBSTRING] [--repeat N] [--no-strace] [--no-callgrind] [--ext4]

A file of N MiB (default 1024) of random bytes is put on a tmpfs mounted under the share (and,
with --ext4, on an ext4 loop image too); the baselines (TCP stream, page-cache copy, TCP 4 KiB
request/answer) run before and after the SMB cases. Every case gets a freshly started server with
its parameters (MaxFilesizeInKB 0x400000, signing off, the bed's debug trace off), a connection
logged on by the crafted client of bed.py, and the frame pump, which takes the socket over by
descriptor inheritance. Per case: MB/s, the ratios to the baselines, the serving ozk.srv's CPU
seconds per GiB (utime + stime from /proc/<pid>/stat), and in a second, shorter pass under strace
the system calls per request on files (and on the connection, other). Last, instructions per
60 KiB READ_ANDX under callgrind for a fixed 2,000-request run."""
import argparse
import glob
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import time

import bed

ap = argparse.ArgumentParser()
ap.add_argument("--mib", type=int, default=1024)
ap.add_argument("--only", default="")
ap.add_argument("--no-strace", action="store_true")
ap.add_argument("--no-callgrind", action="store_true")
ap.add_argument("--ext4", action="store_true")
ap.add_argument("--repeat", type=int, default=1, help="runs per case; the best is kept")
args = ap.parse_args()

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
            (PARAMS, "MaxRawSize"): 65535, (PARAMS, "MaxMessageSize"): 4356,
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


def baselines(tag, big):
    tcp = subprocess.run([BASELINE, "tcp", str(SIZE)], capture_output=True, text=True).stdout
    cache = subprocess.run([BASELINE, "cache", big], capture_output=True, text=True).stdout
    ping = subprocess.run([BASELINE, "pingpong", "20000", "4096"], capture_output=True,
                          text=True).stdout
    out = {}
    for line in [tcp, ping] + cache.splitlines():
        line = line.strip()
        if line:
            print(tag, line, flush=True)
            what = line.split()[0]
            out[what] = (field(line, "req/s" if what == "pingpong" else "MB/s"),
                         field(line, "cpu_s_per_GiB"))
    return out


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
                 conns=1):
        self.label, self.op, self.inflight, self.block = label, op, inflight, block
        self.write, self.wt, self.reg = write, wt, reg or {}
        self.total, self.conns = total, conns


results = []
seq = [0]


def connect(case, rel, timeout=10):
    seq[0] += 1
    client = "BENCH%03d" % seq[0]
    if case.write:
        s, uid, tid, fid = setup(client, rel + "\\w%03d.bin" % seq[0], 0x12, 0x42, timeout)
    else:
        s, uid, tid, fid = setup(client, rel + "\\big.bin", 0x01, 0x40, timeout)
    return client, s, uid, tid, fid


def run_case(case, rel, area):
    best = None
    for _ in range(max(1, args.repeat)):
        r = measure(case, rel, area)
        if best is None or r["MB/s"] > best["MB/s"]:
            best = r
    if not args.no_strace:
        reg = dict(BASE_REG)
        reg.update(case.reg)
        best["calls"] = strace_case(case, rel, reg)
    for f in glob.glob(os.path.join(area, "w*.bin")):
        os.unlink(f)
    results.append(best)


def measure(case, rel, area):
    reg = dict(BASE_REG)
    reg.update(case.reg)
    bed.restart(ini=BASE_INI, reg=reg)
    total = case.total or SIZE
    conns = [connect(case, rel) for _ in range(case.conns)]
    pids = sorted({bed.serving_pid(c[0]) for c in conns} - {0})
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
    r = {"label": case.label, "MB/s": mbs if ok else 0.0, "req/s": reqs / secs if secs else 0.0,
         "cpu/GiB": cpu_gib, "write": case.write, "procs": len(pids), "ok": ok}
    print("%-40s %s  server_cpu_s_per_GiB=%.3f processes=%d" %
          (case.label, " | ".join(lines), cpu_gib, len(pids)), flush=True)
    for f in glob.glob(os.path.join(area, "w*.bin")):
        os.unlink(f)
    return r


def strace_case(case, rel, reg):
    """System calls per request of the serving process over a short run of the case."""
    n = 2000 if case.block <= 4096 else 1000
    bed.restart(ini=BASE_INI, reg=reg)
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
        bed.restart(ini=BASE_INI, reg=reg)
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
        bed.restart(ini=BASE_INI, reg=dict(BASE_REG))


def smbclient_case(label, rel, area, big, put):
    """smbclient get of the file to /dev/null, or put of it, as an outside figure (the wall time
    includes smbclient's logon)."""
    if not shutil.which("smbclient"):
        return
    bed.restart(ini=BASE_INI, reg=dict(BASE_REG))
    cmd = ("put %s %s\\put.bin" % (big, rel)) if put else ("get %s\\big.bin /dev/null" % rel)
    t0 = time.monotonic()
    rc, out = bed.smbclient(["-c", cmd], share="disk", name="BENCHSMBC", timeout=1200)
    wall = time.monotonic() - t0
    ok = bed.served(rc, out)
    if put:
        dst = os.path.join(area, "put.bin")
        ok = ok and os.path.exists(dst) and os.path.getsize(dst) == SIZE
        if os.path.exists(dst):
            os.unlink(dst)
    m = re.search(r"average ([0-9.]+) kb/s", out, re.I)
    print("%-40s wall %.3f s, %.1f MB/s; smbclient says %s KiB/s%s" %
          (label, wall, SIZE / 1e6 / wall, m.group(1) if m else "?", "" if ok else
           " FAILED: " + out.strip()[-200:]), flush=True)
    results.append({"label": label, "MB/s": SIZE / 1e6 / wall if ok else 0.0,
                    "req/s": 0.0, "cpu/GiB": 0.0, "write": put, "procs": 1, "ok": ok})


def cases():
    small = min(SIZE, 64 << 20)
    return [
        Case("READ_ANDX 61440 N=1", "readx", 1, 61440),
        Case("READ_ANDX 61440 N=8", "readx", 8, 61440),
        # A reply buffer that holds the whole answer: the read lands in it directly.
        Case("READ_ANDX 61440 N=8 MaxMessageSize 65535", "readx", 8, 61440,
             reg={(PARAMS, "MaxMessageSize"): 65535}),
        Case("READ_RAW 65535 MemoryMapFiles 1", "readraw", 1, 65535),
        Case("READ_RAW 65535 MemoryMapFiles 0", "readraw", 1, 65535,
             reg={(FSP, "MemoryMapFiles"): 0}),
        Case("READ_MPX 65535", "readmpx", 1, 65535),
        # The responses are cut to the server's buffer (MaxMessageSize, 4356 by default).
        Case("READ_MPX 65535 MaxMessageSize 65535", "readmpx", 1, 65535,
             reg={(PARAMS, "MaxMessageSize"): 65535}),
        Case("WRITE_ANDX 61440 N=8 WriteBehind 0", "writex", 8, 61440, write=True,
             reg={(FSP, "WriteBehind"): 0}),
        Case("WRITE_ANDX 61440 N=8 WriteBehind 1", "writex", 8, 61440, write=True),
        Case("WRITE_RAW 65535", "writeraw", 1, 65535, write=True),
        Case("WRITE_RAW 65535 write-through", "writeraw", 1, 65535, write=True, wt=1),
        Case("READ_ANDX 4096 N=1, 1 connection", "readx", 1, 4096, total=small // 4),
        Case("READ_ANDX 4096 N=1, 8 conns/4 procs", "readx", 1, 4096, total=small // 8,
             conns=8, reg={(PROC, "MinVCPerProc"): 2, (PROC, "MaxVCPerProc"): 2}),
    ]


def report(fs, base0, base1, cg):
    def best(key):
        return max(base0.get(key, (0, 0))[0], base1.get(key, (0, 0))[0])

    tcp, pread, pwrite, ping = best("tcp"), best("pread"), best("pwrite"), best("pingpong")
    tcpcpu = min(b["tcp"][1] for b in (base0, base1) if "tcp" in b)
    print("\n== %s: (a) TCP %.0f MB/s (sender %.2f CPU s/GiB); (b) pread %.0f MB/s, pwrite %.0f "
          "MB/s; (c) TCP 4 KiB request/answer %.0f/s" % (fs, tcp, tcpcpu, pread, pwrite, ping))
    print("  %-40s %8s %8s %5s %5s %8s %5s  %s" % ("case", "MB/s", "req/s", "a", "b", "CPUs/GiB",
                                               "xTCP", "calls/request: file (net, other)"))
    for r in results:
        b = pwrite if r["write"] else pread
        calls = r.get("calls") or {}
        kinds = {k: sum(v for (kind, _), v in calls.items() if kind == k)
                 for k in ("file", "net", "other")}
        files = ", ".join("%s %.2f" % (name, v) for (kind, name), v in
                          sorted(calls.items(), key=lambda kv: -kv[1]) if kind == "file")
        small = r["label"].startswith("READ_ANDX 4096")
        print("  %-40s %8.1f %8.0f %5.2f %5.2f %8.2f %5.1f  %.2f (%.2f, %.2f) %s%s" %
              (r["label"] + ("" if r["ok"] else " FAILED"), r["MB/s"], r["req/s"],
               r["MB/s"] / tcp if tcp else 0, r["MB/s"] / b if b else 0, r["cpu/GiB"],
               r["cpu/GiB"] / tcpcpu if tcpcpu else 0, kinds["file"], kinds["net"],
               kinds["other"], files, "; req/s to (c) %.2f" % (r["req/s"] / ping)
               if small and ping else ""))
    if cg:
        print("  instructions per 60 KiB READ_ANDX (callgrind, 2,000 requests): %.0f" % cg)


def main():
    bed.restart(ini=BASE_INI, reg=dict(BASE_REG))
    kinds = ["tmpfs"] + (["ext4"] if args.ext4 and shutil.which("mkfs.ext4") else [])
    mounted = []
    try:
        for kind in kinds:
            results.clear()
            rel = "bench_" + kind
            area, big = mount_area(rel, kind)
            mounted.append(area)
            base0 = baselines("before", big)
            for c in cases():
                if args.only.lower() in c.label.lower():
                    run_case(c, rel, area)
            for label, put in (("smbclient get (outside figure)", False),
                               ("smbclient put (outside figure)", True)):
                if args.only.lower() in label:
                    smbclient_case(label, rel, area, big, put)
            base1 = baselines("after", big)
            cg = None if args.no_callgrind or kind != "tmpfs" else callgrind(rel)
            report(kind, base0, base1, cg)
    finally:
        for area in mounted:
            subprocess.run(["umount", "-l", area])


main()
