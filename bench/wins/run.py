r"""ozk.wins under load from winsload (a raw-UDP sender of our own). Run by hand as root inside the
test bed of a benchmark tree (RelWithDebInfo, OZK_BENCH=ON):

    build/rel/tests/bed/ozkbed run -- /usr/bin/python3 bench/wins/run.py build/rel [SECONDS]

The baseline of every row is the bed's nbprovd answering a broadcast-flagged query for a name it
holds (TESTSRV<20>) to the same sender over the same loopback path, in rounds taken in turn with
the measured ones so that both see the same machine. Rows:
- registrations: 100,000 new unique names in ten chunks of 10,000 (window 32), each chunk
  followed by a baseline round; the database is then the 100,000-name one of the query rows;
- queries: for 1, 4 and 8 workers (NoOfWrkThds 1, 5 and 9: the server keeps one thread of the
  configured count for itself above 1), ozk.wins restarted on the same database, then three
  pairs of rounds of SECONDS (3) each: 4 sender threads of window 16 over the 100,000 names,
  and the baseline; queries answered per second and the p99 time from request to answer (with
  64 requests outstanding, queueing included); with one worker also the p50 and p99 of a query
  with nothing else outstanding;
- conflicts: 500 names registered at a silent holder (127.0.0.60, no host answers there), then
  registered at once (window 500) from 127.0.0.61: the time until all 500 are answered, against
  500 registrations of new names the same way, with the median and p99 time to each answer.
"""
import os
import signal
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "bed"))
import bed  # noqa: E402

BUILD = sys.argv[1]
SECONDS = float(sys.argv[2]) if len(sys.argv) > 2 else 3.0
LOAD = os.path.join(BUILD, "bench", "wins", "winsload")
WINS = "127.0.0.1"
PARAMS = "System\\CurrentControlSet\\Services\\Wins\\Parameters"
NAMES = 100000
SENDERS, WINDOW = 4, 16


def load(*args):
    out = subprocess.run([LOAD, WINS] + [str(a) for a in args], check=True, capture_output=True,
                         text=True, timeout=600).stdout.split()
    r = dict(zip(out[0::2], out[1::2]))
    return {k: float(v) for k, v in r.items()}


def baseline(threads=SENDERS, seconds=SECONDS, window=WINDOW):
    return load("127.0.0.30", "bquery", "TESTSRV", "0x20", seconds, threads, window)


def wins_pids():
    return bed.program_pids("ozk.wins")


def start(workers):
    bed.reg_set(PARAMS, "NoOfWrkThds", workers)
    subprocess.run([bed.BEDTOOL, "svc", "start", "ozk.wins"], stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    if not bed.wait_for(lambda: load("127.0.0.31", "query", "NOSUCH", 1, 0.2, 1, 1)["final"] > 0,
                        120):
        sys.exit("ozk.wins does not answer")


def stop():
    for p in wins_pids():
        os.kill(p, signal.SIGTERM)
    if not bed.wait_for(lambda: not wins_pids(), 60):
        sys.exit("ozk.wins did not end")


def line(title, value, unit, base, base_unit, ratio):
    print("%-44s %10.1f %-8s baseline %10.1f %-8s ratio %.3f" % (title, value, unit, base,
                                                               base_unit, ratio), flush=True)


b = baseline()
if b["final"] == 0:
    sys.exit("the baseline name TESTSRV<20> is not answered by nbprovd")
start(1)

# Registrations, chunk and baseline in turn.
regs, bases = [], []
for c in range(10):
    r = load("127.0.0.40", "register", "BENCHN", c * 10000, 10000, 32)
    if r["positive"] != 10000:
        print("  chunk %d: %d of 10000 registered, %d lost" % (c, r["positive"], r["lost"]))
    regs.append(r["rate"])
    bases.append(baseline(1, 1.0)["rate"])
reg, base = statistics.median(regs), statistics.median(bases)
line("new unique registrations (window 32)", reg, "/s", base, "q/s", reg / base)

for workers, configured in ((1, 1), (4, 5), (8, 9)):
    stop()
    start(configured)
    if workers == 1:
        # The time of one query alone, one request outstanding: no queue at either end.
        r, s = load("127.0.0.41", "query", "BENCHN", NAMES, SECONDS, 1, 1), baseline(1, SECONDS, 1)
        line("  p50 query latency, one at a time", r["p50_us"] / 1000.0, "ms",
             s["p50_us"] / 1000.0, "ms", r["p50_us"] / s["p50_us"])
        line("  p99 query latency, one at a time", r["p99_us"] / 1000.0, "ms",
             s["p99_us"] / 1000.0, "ms", r["p99_us"] / s["p99_us"])
    q, bq, p99, bp99, pos = [], [], [], [], []
    for _ in range(3):
        r = load("127.0.0.41", "query", "BENCHN", NAMES, SECONDS, SENDERS, WINDOW)
        s = baseline()
        q.append(r["rate"])
        p99.append(r["p99_us"] / 1000.0)
        pos.append(r["positive"] / max(r["final"], 1))
        bq.append(s["rate"])
        bp99.append(s["p99_us"] / 1000.0)
    qm, bm = statistics.median(q), statistics.median(bq)
    line("queries, %d worker(s) (4 x window 16)" % workers, qm, "q/s", bm, "q/s", qm / bm)
    pm, bpm = statistics.median(p99), statistics.median(bp99)
    line("  p99 query latency, %d worker(s)" % workers, pm, "ms", bpm, "ms", pm / bpm)
    if min(pos) < 1.0:
        print("  positive answers: %.4f of the final ones" % min(pos))

# Conflicts against silent holders, in turn with new names the same way.
conf, fresh = [], []
for k in range(2):
    held = "HELD%d" % k
    load("127.0.0.60", "register", held, 0, 500, 64)
    f = load("127.0.0.61", "register", "FRESH%d" % k, 0, 500, 500)
    c = load("127.0.0.61", "register", held, 0, 500, 500)
    if c["positive"] != 500:
        print("  conflicts round %d: %d of 500 taken over, %d lost" % (k, c["positive"], c["lost"]))
    conf.append(c)
    fresh.append(f["seconds"])
cm, fm = statistics.median(x["seconds"] for x in conf), statistics.median(fresh)
line("500 conflicting registrations, all answered", cm * 1000, "ms", fm * 1000, "ms", cm / fm)
print("  answered after: median %.0f ms, p99 %.0f ms" %
      (statistics.median(x["p50_us"] for x in conf) / 1000.0,
       statistics.median(x["p99_us"] for x in conf) / 1000.0))
stop()
