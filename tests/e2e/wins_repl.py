# ozkbed-args: --peer --capture
# Two name servers replicating: ozk.wins on TESTSRV (10.77.0.1) and on PEERSRV (10.77.0.2), each
# the other's pull partner (TimeInterval 600) and push partner (UpdateCount 20; TESTSRV runs in
# debug interval mode with UpdateCount 1, so its last change is announced too: with 20 the last
# changes wait for the next pull). 100 names registered at TESTSRV are answered by PEERSRV's
# name server with TESTSRV's registrants once the update notifications have been pulled
# (nmblookup --recursion at 10.77.0.2 for some of them);
# PEERSRV started again with an empty database pulls every name back at start-up. tshark finds
# the replication traffic on TCP 42 and nothing malformed in it.
import os
import signal
import subprocess

import bed
import nbns

TESTSRV, PEERSRV = "10.77.0.1", "10.77.0.2"
WINS_KEY = "System\\CurrentControlSet\\Services\\Wins"
NAMES = ["E2EREPL%03d" % i for i in range(100)]
ck = bed.Checks()


def registrant(i):
    return "127.1.%d.%d" % (i // 200, 1 + i % 200)


def configure(partner, tool, update_count):
    for kind, name, value in [("Pull", "TimeInterval", 600), ("Push", "UpdateCount", update_count)]:
        bed.reg_set(WINS_KEY + "\\Partners\\" + kind + "\\" + partner, name, value, tool=tool)


def start(peer=False):
    # The daemon keeps the descriptors it was given: no pipes, or the run would wait for its end.
    argv, env = [bed.BEDTOOL, "svc", "start", "ozk.wins"], None
    if peer:
        argv = bed.peer_prefix() + argv
        env = dict(os.environ, T=os.path.join(bed.T, "peer"), OZK_ROOT=bed.PEER_ROOT,
                   BED_SERVER_ADDR=PEERSRV, BED_SERVER_NAME="PEERSRV")
    return subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, env=env).returncode


def pids(peer=False):
    return bed.program_pids("ozk.wins", bed.PEER_ROOT if peer else None)


def answered(server, i):
    q = nbns.query(server, NAMES[i], 0x20, timeout=1.0)
    return q is not None and q.rcode == 0 and q.addresses() == [registrant(i)]


def all_answered(server):
    return all(answered(server, i) for i in range(len(NAMES)))


def nmblookup(server, name):
    r = subprocess.run(["nmblookup", "-s", bed.conf(), "-U", server, "--recursion", name],
                       capture_output=True, text=True, timeout=60)
    return r.stdout + r.stderr


bed.reg_set(WINS_KEY + "\\Parameters", "NoOfWrkThds", 0x80000004)
configure(PEERSRV, bed.bedtool, 1)
configure(TESTSRV, bed.peer_bedtool, 20)
ck.check(start() == 0, "svc start ozk.wins on TESTSRV")
ck.check(start(peer=True) == 0, "svc start ozk.wins on PEERSRV")
ck.check(bed.wait_for(lambda: len(pids()) == 1 and len(pids(True)) == 1, 30),
         "one ozk.wins on each host: %r %r" % (pids(), pids(True)))
for server in (TESTSRV, PEERSRV):
    ck.check(bed.wait_for(lambda: (lambda a: a is not None and a.rcode == 3)(
        nbns.query(server, "NOSUCHNAME", 0x20, timeout=1.0)), 60), "%s answers" % server)

for i, name in enumerate(NAMES):
    a = nbns.register(TESTSRV, name, 0x20, [registrant(i)], timeout=10.0)
    ck.check(a and a[-1].rcode == 0, "%s registered at TESTSRV" % name)
ck.check(bed.wait_for(lambda: all_answered(PEERSRV), 120),
         "PEERSRV answers every name with TESTSRV's registrant")
for i in (0, 57, 99):
    out = nmblookup(PEERSRV, NAMES[i] + "#20")
    ck.check("%s %s<20>" % (registrant(i), NAMES[i]) in out, "nmblookup at PEERSRV: " + out)

# PEERSRV's name server again, with an empty database: the start-up replication pulls it all.
for pid in pids(True):
    os.kill(pid, signal.SIGTERM)
ck.check(bed.wait_for(lambda: not pids(True), 30), "PEERSRV's ozk.wins ended")
for f in ("wins.gdb", "wins.gdb.idx"):
    path = os.path.join(bed.PEER_ROOT, "wins", f)
    if os.path.exists(path):
        os.unlink(path)
start(peer=True)
ck.check(bed.wait_for(lambda: len(pids(True)) == 1, 30), "PEERSRV's ozk.wins again")
ck.check(bed.wait_for(lambda: all_answered(PEERSRV), 120),
         "PEERSRV pulled every name back at start-up")

for pid in pids() + pids(True):
    os.kill(pid, signal.SIGTERM)
ck.check(bed.wait_for(lambda: not pids() and not pids(True), 30), "both ended")

seen = bed.tshark("-Y", "winsrepl")
ck.check("WINS-Replication" in seen or "winsrepl" in seen.lower() or seen.count("\n") > 0,
         "tshark sees replication traffic")
bad = bed.tshark("-Y", "winsrepl && _ws.malformed")
ck.check(bad.strip() == "", "nothing malformed: " + bad)
ck.done()
