#!/usr/bin/python3
"""An idle actmon's processor use: the monitor on an 80 x 24 tmux pane with no server running
(every pass looks for the segment, finds none and waits 2 seconds for a key), its time on
a processor over SECONDS of wall time as a percentage of one processor. The baseline of the
same run is procps top refreshing every 2 seconds on a pane of the same size, measured the same
way over the same time.

    bench/actmon/run.py BUILD_DIR [SECONDS]

Run inside the test bed of the same tree (`build/rel/tests/bed/ozkbed run -- /usr/bin/python3
bench/actmon/run.py build/rel [SECONDS]`), the monitor is attached to the bed's running server
instead, with two impacket clients holding a tree connection on DISK in its panels: every pass
reads the segment, takes the client snapshot and draws the server and client views.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

build = sys.argv[1]
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 30.0
actmon = os.path.join(build, "tools", "actmon", "actmon")
top = tempfile.mkdtemp(prefix="ozkbench.")
attached = bool(os.environ.get("BED_ACTMON"))
clients = []
if attached:
    # The bed's installation, its server running.
    sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "bed"))
    import bed  # noqa: E402
    actmon, root = os.environ["BED_ACTMON"], os.environ["OZK_ROOT"]
    for k in (1, 2):
        c = bed.impacket_conn("IMPCLI%02d" % k)
        c.login("tuser", bed.PASSWORD, "TESTDOM")
        c.connectTree("DISK")
        clients.append(c)
else:
    root = os.path.join(top, "root")
    shutil.copytree(os.path.join(build, "msgdata"), root)
sock = os.path.join(top, "tmux.sock")
env = dict(os.environ, OZK_ROOT=root, TERM="screen", HOME=top)


def tmux(*args):
    return subprocess.run(["tmux", "-S", sock] + list(args), env=env, check=True,
                          capture_output=True, text=True).stdout


def cpu_of(pid):
    """Seconds on a processor of every thread of the process (scheduler statistics, exact to the
    nanosecond, where the clock-tick counts of stat would give whole hundredths)."""
    total = 0
    for t in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/schedstat" % (pid, t)) as f:
            total += int(f.read().split()[0])
    return total / 1e9


def child_of(shell_pid, name):
    """The pane's program: the shell itself once it exec'd it, else a child of that name."""
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        for pid in [shell_pid] + [int(p) for p in open(
                "/proc/%d/task/%d/children" % (shell_pid, shell_pid)).read().split()]:
            with open("/proc/%d/comm" % pid) as f:
                if f.read().strip() == name:
                    return pid
        time.sleep(0.1)
    raise SystemExit("%s did not start" % name)


def start(session, command, name):
    tmux("new-session", "-d", "-x", "80", "-y", "24", "-s", session, command)
    return child_of(int(tmux("display-message", "-p", "-t", session, "#{pane_pid}").strip()), name)


try:
    shutil.which("top") or sys.exit("top (procps) is needed for the baseline")
    # Both over the same time, so that they see the same machine load.
    pids = [start("a", "exec " + actmon, "actmon"), start("b", "exec top -d 2", "top")]
    time.sleep(3)  # start-up done
    c0, t0 = [cpu_of(p) for p in pids], time.monotonic()
    time.sleep(seconds)
    c1, t1 = [cpu_of(p) for p in pids], time.monotonic()
    a, b = (100.0 * (c1[k] - c0[k]) / (t1 - t0) for k in range(2))
    what = "idle actmon attached to the running server" if attached else "idle actmon, no server"
    print("%s: %.3f%% of a processor over %.0f s (%.3f s of processor a minute)" %
          (what, a, seconds, 0.6 * a))
    print("baseline top -d 2: %.3f%% of a processor over %.0f s" % (b, seconds))
    print("ratio actmon / top: %.2f" % (a / b if b else float("nan")))
finally:
    subprocess.run(["tmux", "-S", sock, "kill-server"], capture_output=True)
    for c in clients:
        c.close()
    shutil.rmtree(top, ignore_errors=True)
