r"""A pull of 100,000 records of one owner between the test bed's two name servers. Run by hand as
root inside the test bed of a benchmark tree (RelWithDebInfo, OZK_BENCH=ON):

    build/rel/tests/bed/ozkbed run --peer -- /usr/bin/python3 bench/wins_repl/run.py build/rel

ozk.wins runs on TESTSRV (10.77.0.1) and on PEERSRV (10.77.0.2), PEERSRV with TESTSRV as its pull
partner (TimeInterval 600, the start-up replication on), TESTSRV with PEERSRV as its push partner. winsload (bench/wins) registers
100,000 names at TESTSRV: that registration is the baseline of the same run, the database
writes of the same rows made by the name service. Then, twice, PEERSRV's name server starts on
an empty database and pulls them: the time from its start until it answers the last name, and
the processor time each ozk.wins spent meanwhile as a share of that time (a side that is the
bottleneck shows near 100% of one processor).
"""
import os
import signal
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "bed"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
import bed  # noqa: E402
import nbns  # noqa: E402

BUILD = sys.argv[1]
LOAD = os.path.join(BUILD, "bench", "wins", "winsload")
TESTSRV, PEERSRV = "10.77.0.1", "10.77.0.2"
WINS_KEY = "System\\CurrentControlSet\\Services\\Wins"
NAMES = 100000


def start(peer=False):
    argv, env = [bed.BEDTOOL, "svc", "start", "ozk.wins"], None
    if peer:
        argv = bed.peer_prefix() + argv
        env = dict(os.environ, T=os.path.join(bed.T, "peer"), OZK_ROOT=bed.PEER_ROOT,
                   BED_SERVER_ADDR=PEERSRV, BED_SERVER_NAME="PEERSRV")
    subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, env=env, check=True)


def pids(peer=False):
    return bed.program_pids("ozk.wins", bed.PEER_ROOT if peer else None)


def cpu_s(pid):
    total = 0
    for t in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, t)) as f:
                total += int(f.read().split()[0])
        except OSError:
            pass  # a thread that ended meanwhile
    return total / 1e9


def answers(server, name):
    q = nbns.query(server, name, 0x20, timeout=1.0)
    return q is not None and q.rcode == 0


def stop_peer():
    for pid in pids(True):
        os.kill(pid, signal.SIGTERM)
    if not bed.wait_for(lambda: not pids(True), 60):
        sys.exit("PEERSRV's ozk.wins did not end")
    for f in ("wins.gdb", "wins.gdb.idx"):
        path = os.path.join(bed.PEER_ROOT, "wins", f)
        if os.path.exists(path):
            os.unlink(path)


bed.reg_set(WINS_KEY + "\\Partners\\Pull\\" + TESTSRV, "TimeInterval", 600, tool=bed.peer_bedtool)
# TESTSRV answers pulls of the servers of its push list only (RplOnlyWCnfPnrs); an UpdateCount
# that the run never reaches keeps it from announcing.
bed.reg_set(WINS_KEY + "\\Partners\\Push\\" + PEERSRV, "UpdateCount", 1000000)
start()
if not bed.wait_for(lambda: (lambda a: a is not None and a.rcode == 3)(
        nbns.query(TESTSRV, "NOSUCHNAME", 0x20, timeout=1.0)), 60):
    sys.exit("TESTSRV's ozk.wins does not answer")
t0 = time.perf_counter()
out = subprocess.run([LOAD, TESTSRV, "127.0.0.40", "register", "BENCHN", "0", str(NAMES), "32"],
                     check=True, capture_output=True, text=True).stdout.split()
reg = time.perf_counter() - t0
r = dict(zip(out[0::2], out[1::2]))
if int(r["positive"]) != NAMES:
    print("  %s of %d registered" % (r["positive"], NAMES))
last = "BENCHN%06d" % (NAMES - 1)
pulls, shares = [], []
for k in range(2):
    wins = pids()[0]
    c0 = cpu_s(wins)
    t0 = time.perf_counter()
    start(peer=True)
    bed.wait_for(lambda: len(pids(True)) == 1, 30)
    peer = pids(True)[0]
    if not bed.wait_for(lambda: answers(PEERSRV, last), 600):
        sys.exit("PEERSRV never answered %s" % last)
    dt = time.perf_counter() - t0
    shares.append((100.0 * (cpu_s(wins) - c0) / dt, 100.0 * cpu_s(peer) / dt))
    pulls.append(dt)
    stop_peer()
p = statistics.median(pulls)
print("pull of %d records (start to last answered) %8.2f s   baseline registration %8.2f s   "
      "ratio %.3f" % (NAMES, p, reg, p / reg), flush=True)
for k, (a, b) in enumerate(shares):
    print("  pull %d: %.2f s; processor: TESTSRV's ozk.wins %.0f%%, PEERSRV's %.0f%% of one" %
          (k + 1, pulls[k], a, b))
for pid in pids():
    os.kill(pid, signal.SIGTERM)
bed.wait_for(lambda: not pids(), 60)
