r"""net session and net send /USERS against many client sessions of the bed's server. Run by hand
as root inside the test bed of a benchmark tree (RelWithDebInfo, OZK_BENCH=ON):

    build/rel/tests/bed/ozkbed run --ini server:maxclients=1200 -- \
        /usr/bin/python3 bench/net/sessions.py [sessions] [rounds]

Rows, each the median wall time of ROUNDS runs (5 by default), the two forms of the send row taken in
turn so that both see the same machine:
- `net session` with SESSIONS (1000) client sessions held by impacket, against `net session`
  with none, measured before they open (the baseline: start-up, logon take-over and one
  enumeration);
- `net send /USERS` to 100 sessions whose computer names msgpeer.py answers for, against
  `net send` of the same text to one name;
and the listing's cost per entry above the baseline.
"""
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "bed"))
import bed  # noqa: E402

SESSIONS = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
HERE = os.path.dirname(os.path.abspath(__file__))
E2E = os.path.join(HERE, "..", "..", "tests", "e2e")


def timed(args):
    t0 = time.perf_counter()
    rc, out, err = bed.net(args, timeout=600)
    dt = time.perf_counter() - t0
    if rc != 0:
        print("  net %s: %d %s" % (" ".join(args), rc, (out + err).strip()[-200:]), flush=True)
    return dt, out


def pair(title, a, b, unit_count):
    ta, tb = [], []
    for _ in range(ROUNDS):
        ta.append(a()[0])
        tb.append(b()[0])
    ma, mb = statistics.median(ta), statistics.median(tb)
    print("%-44s %8.1f ms  baseline %8.1f ms  ratio %5.2f  (%s)" %
          (title, ma * 1e3, mb * 1e3, ma / mb if mb else 0, unit_count), flush=True)


# Baseline first, with no client sessions.
base_runs = [timed(["session"])[0] for _ in range(ROUNDS)]

conns = []
t0 = time.perf_counter()
for i in range(SESSIONS):
    c = bed.impacket_conn("BCLI%04d" % i, timeout=30)
    c.login("tuser", bed.PASSWORD, "TESTDOM")
    conns.append(c)
print("(%d sessions opened in %.1f s)" % (len(conns), time.perf_counter() - t0), flush=True)
dt, out = timed(["session"])
listed = sum(1 for w in out.split() if w.startswith("\\\\BCLI"))
print("(net session lists %d of them)" % listed, flush=True)
ta = []
for _ in range(ROUNDS):
    ta.append(timed(["session"])[0])
ma, mb = statistics.median(ta), statistics.median(base_runs)
print("%-44s %8.1f ms  baseline %8.1f ms  ratio %5.2f  (%.3f ms an entry above it)" %
      ("net session, %d sessions" % SESSIONS, ma * 1e3, mb * 1e3, ma / mb if mb else 0,
       (ma - mb) * 1e3 / max(listed, 1)), flush=True)
for c in conns:
    try:
        c.close()
    except Exception:
        pass
conns = []

# net send /USERS to 100 sessions whose names msgpeer answers for.
ADDR = "127.0.0.4"
control, logpath = bed.path("artifacts", "msgpeer.scenario"), bed.path("artifacts", "msgpeer.log")
open(logpath, "w").close()
with open(control, "w") as f:
    f.write("ok")
with open(os.path.join(bed.ROOT, "nbhosts"), "a") as f:
    f.write("%s MSGUSER#03\n" % ADDR)
    for i in range(100):
        f.write("%s BSND%04d#03\n" % (ADDR, i))
peer = subprocess.Popen([sys.executable, os.path.join(E2E, "msgpeer.py"), ADDR, control, logpath],
                        stderr=subprocess.DEVNULL)
bed._wait_port(ADDR)
try:
    for i in range(100):
        c = bed.impacket_conn("BSND%04d" % i, timeout=30)
        c.login("tuser", bed.PASSWORD, "TESTDOM")
        conns.append(c)
    pair("net send /USERS, 100 sessions", lambda: timed(["send", "/USERS", "hello"]),
         lambda: timed(["send", "MSGUSER", "hello"]), "baseline: one recipient")
finally:
    peer.kill()
    peer.wait()
    for c in conns:
        try:
            c.close()
        except Exception:
            pass
