r"""Distinct open files across the installation: 2,000 logged-on sessions (raw NT LM 0.12
connections of tuser with a tree on DISK) each open 5 files of their own, 10,000 distinct open
files in all, with the open-file pool the installation's registry lays down (NumUStructs of
scripts/initial.reg) and [server] maxclients raised to take the sessions. Run by hand as root inside the test bed of a benchmark tree:

    B=build/<tree>; cmake --build $B --target ozkbed_run
    $B/tests/bed/ozkbed run -- /usr/bin/python3 bench/opens/run.py [--sessions N] [--files N]
        [--rounds N] [--numustructs N]

Each round opens every file (OPEN_ANDX, open or create, read-write) and then closes them all;
the memory of the serving processes (the sum of VmRSS of every ozk.srv, from /proc) is taken
with the sessions logged on and nothing open (the baseline), and again with every file open,
so each round gives the memory one open costs the server processes beyond the sessions' (the
first round's growth is the figure: later rounds reuse what the allocator kept). The
pool records an open takes live in the shared segment, which is laid out whole at start: their
cost per open is the record size times the records per open, printed beside the measured part.
Printed: opens that failed (and the first status), the median and spread of the memory per
open over the rounds, and the seconds the opens of a round took."""
import argparse
import os
import re
import resource
import statistics
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "bed"))
import bed  # noqa: E402

ap = argparse.ArgumentParser(description=__doc__,
                             formatter_class=argparse.RawDescriptionHelpFormatter)
ap.add_argument("--sessions", type=int, default=2000)
ap.add_argument("--files", type=int, default=5, help="files each session opens")
ap.add_argument("--rounds", type=int, default=5)
ap.add_argument("--numustructs", type=int, default=0,
                help="pool size instead of the registry's (1000 is the built-in default)")
args = ap.parse_args()

USTRUCT_SIZE = 64  # bytes of one record of the open-file pool
RECORDS_PER_OPEN = 3  # file, stream and open records of a distinct file


def initial_reg_dword(name):
    top = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    with open(os.path.join(top, "scripts", "initial.reg")) as f:
        for line in f:
            m = re.match(r"%s:Keeper:REG_DWORD:(\d+)" % re.escape(name), line.strip())
            if m:
                return int(m.group(1))
    sys.exit("scripts/initial.reg sets no %s" % name)


def rss_kib():
    total = 0
    for pid in bed.pids():
        try:
            with open("/proc/%d/status" % pid) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def open_andx(c, name):
    words = struct.pack("<BBHHHHHIHIII", 0xFF, 0, 0, 0, 0x42, 0x16, 0, 0, 0x11, 0, 0, 0)
    r = c.x(0x2D, words, name.encode() + b"\0")
    if r is None:
        return None, "no reply"
    if r.status != 0:
        return None, "0x%08x" % r.status
    return r.word(2), None


def close(c, fid):
    r = c.x(0x04, struct.pack("<HI", fid, 0))
    return r is not None and r.status == 0


soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
need = args.sessions + 256
if soft < need:
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(need, soft)), hard))

pool = args.numustructs or initial_reg_dword("NumUStructs")
# The bed serves 100 clients; an installation of this size is configured for its sessions.
bed.restart(ini={("server", "maxclients"): str(args.sessions + 16)},
            reg={(bed.PROC_PARAMS, "NumUStructs"): pool})
disk = bed.path("shares", "disk")
area = os.path.join(disk, "opens")
os.makedirs(area, exist_ok=True)
os.chmod(area, 0o777)
names = []
for s in range(args.sessions):
    row = []
    for f in range(args.files):
        n = "s%04d_%d" % (s, f)
        p = os.path.join(area, n)
        if not os.path.exists(p):
            open(p, "w").close()
            os.chmod(p, 0o666)
        row.append("\\opens\\" + n)
    names.append(row)

conns = []
t0 = time.monotonic()
for s in range(args.sessions):
    try:
        c = bed.DiskConn("OPN%05d" % s)
    except Exception as e:  # a refused negotiate or logon has no challenge or uid
        sys.exit("session %d of %d refused (%s: %s)" % (s + 1, args.sessions, type(e).__name__, e))
    if c.tid is None:
        sys.exit("session %d: no tree" % (s + 1))
    conns.append(c)
print("%d sessions logged on in %.1f s over %d ozk.srv processes; pool %d records "
      "(%d bytes each, %.1f MiB)" % (len(conns), time.monotonic() - t0, len(bed.pids()), pool,
                                     USTRUCT_SIZE, pool * USTRUCT_SIZE / 1048576.0))
print("uptime: %s" % open("/proc/loadavg").read().strip())

per_open, secs = [], []
for rnd in range(args.rounds):
    time.sleep(0.5)
    base = rss_kib()
    fids, failed, first = [], 0, None
    t0 = time.monotonic()
    for c, row in zip(conns, names):
        for n in row:
            fid, err = open_andx(c, n)
            if fid is None:
                failed += 1
                first = first or "%s: %s" % (n, err)
            else:
                fids.append((c, fid))
    secs.append(time.monotonic() - t0)
    time.sleep(0.5)
    held = rss_kib()
    opened = len(fids)
    if opened:
        per_open.append((held - base) * 1024.0 / opened)
    print("round %d: %d opened, %d failed%s; ozk.srv RSS %d KiB with sessions, %d KiB with the "
          "opens; %.1f s" % (rnd + 1, opened, failed, " (first: %s)" % first if first else "",
                             base, held, secs[-1]))
    bad = sum(1 for c, fid in fids if not close(c, fid))
    if bad:
        print("round %d: %d closes failed" % (rnd + 1, bad))

# The first round grows the processes' heaps; the allocator keeps what the closes free, so the
# later rounds reuse it and show what an open needs beyond memory already taken.
if per_open:
    later = per_open[1:]
    print("memory per open in the server processes: %.0f bytes in the first round%s; pool records"
          " %d bytes per open; opens of a round %.1f s median" %
          (per_open[0], ", median %.0f (%.0f-%.0f) over the %d later rounds" %
           (statistics.median(later), min(later), max(later), len(later)) if later else "",
           USTRUCT_SIZE * RECORDS_PER_OPEN, statistics.median(secs)))
