# ozk.wins under load: 4 senders, each from an address of its own, register 10,000 names each and
# query every one; every request is answered (RCODE 0, the query with the sender's address). Two
# more rounds of the same (registrations of the same names at the same addresses, their queries):
# the third leaves ozk.wins's own resident memory where the second did, and ozk.wins ends on
# SIGTERM.
import os
import signal
import socket
import struct
import subprocess
import threading

import bed
import nbns

WINS = "127.0.0.1"
SENDERS, NAMES = 4, 10000
ck = bed.Checks()


def wins_pids():
    return bed.program_pids("ozk.wins")


def rss_kb(pid):
    """The process's own resident memory. The file-backed part (the name database's mapped
    file, whose resident pages rise and fall as the database library remaps it) is left out."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("RssAnon:"):
                return int(line.split()[1])
    return 0


# A sanitizer's quarantine keeps freed memory resident, which the resident size would show as
# growth: ozk.wins runs without one.
env = dict(os.environ)
opts = env.get("ASAN_OPTIONS", "")
env["ASAN_OPTIONS"] = (opts + ":" if opts else "") + \
    "quarantine_size_mb=0:thread_local_quarantine_size_kb=0"
r = subprocess.run([bed.BEDTOOL, "svc", "start", "ozk.wins"], stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
ck.check(r.returncode == 0, "svc start ozk.wins")
ck.check(bed.wait_for(lambda: (lambda a: a is not None and a.rcode == 3)(
    nbns.query(WINS, "NOSUCHNAME", 0x20, timeout=1.0)), 60), "ozk.wins answers a query")
pids = wins_pids()
ck.check(len(pids) == 1, "one ozk.wins: %r" % pids)
pid = pids[0] if pids else 0


def sender(t, results):
    """Registers and queries NAMES names from 127.0.0.(20 + t); results[t] counts the answered
    pairs and lists the first faults."""
    address = "127.0.0.%d" % (20 + t)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((address, 0))
    ok, faults = 0, []

    def ask(pkt, xid):
        # A datagram may be lost: three tries, each waiting out a WACK's TTL too.
        for _ in range(3):
            s.sendto(pkt, (WINS, 137))
            s.settimeout(5.0)
            try:
                while True:
                    data, _ = s.recvfrom(1024)
                    if struct.unpack_from(">H", data)[0] != xid:
                        continue
                    a = nbns.Answer(data)
                    if a.opcode == nbns.OP_WACK:
                        s.settimeout(5.0 + (a.ttl or 0))
                        continue
                    return a
            except socket.timeout:
                continue
        return None

    silent = 0
    for i in range(NAMES):
        name = "LOAD%dN%05d" % (t, i)
        xid = (t * NAMES + i) % 0xFFFF + 1
        _, pkt = nbns.request(nbns.OP_REGISTER, name, 0x20, [address], xid=xid)
        reg = ask(pkt, xid)
        _, pkt = nbns.request(nbns.OP_QUERY, name, 0x20, xid=xid)
        q = ask(pkt, xid)
        if reg and reg.rcode == 0 and q and q.rcode == 0 and q.addresses() == [address]:
            ok += 1
        elif len(faults) < 5:
            faults.append("%s: %s / %s" % (name, reg and reg.line(), q and q.line()))
        # A server that stopped answering fails the run now, not at the test's time limit.
        silent = silent + 1 if reg is None and q is None else 0
        if silent == 3:
            faults.append("no answer to the last 3 names: sender stopped at %s" % name)
            break
    s.close()
    results[t] = (ok, faults)


def load_round():
    results = [None] * SENDERS
    threads = [threading.Thread(target=sender, args=(t, results)) for t in range(SENDERS)]
    for x in threads:
        x.start()
    for x in threads:
        x.join()
    return results


# The first round adds the names, the second is the first to find them (the table store's caches
# fill then), the third must leave the resident memory where the second did.
rss = {}
for round_ in (1, 2, 3):
    results = load_round()
    for t, (ok, faults) in enumerate(results):
        ck.check(ok == NAMES, "round %d sender %d: %d of %d answered; %s" % (round_, t, ok, NAMES,
                                                                          faults))
    rss[round_] = rss_kb(pid) if pid else 0
    if any(f and f[-1].startswith("no answer") for _, f in results):
        break
if len(rss) == 3:
    ck.check(rss[3] - rss[2] <= max(rss[2] // 20, 2048),
             "ozk.wins anonymous RSS %d -> %d -> %d kB over the rounds" % (rss[1], rss[2], rss[3]))

for p in wins_pids():
    os.kill(p, signal.SIGTERM)
ck.check(bed.wait_for(lambda: not wins_pids(), 60), "ozk.wins ended: %r" % wins_pids())
ck.done()
