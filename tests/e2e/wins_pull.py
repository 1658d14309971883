# ozkbed-args: --peer --capture
# ozk.wins on TESTSRV pulls from a replication partner written in Python (winsrepl.py on PEERSRV's
# address, no ozk.wins there): at start-up it asks for the map (3 owners) and every owner's
# records; records of all four types arrive in the long and the short form and TESTSRV answers
# them; an owner with exactly 5000 new records is asked again from one above the last; hostile
# responses (a 240-byte name, a count past the message, 26 members) end that owner's pull with
# nothing stored past the last good record. tshark finds the exchange and nothing malformed.
import json
import os
import signal
import subprocess
import threading

import bed
import nbns

TESTSRV, PARTNER = "10.77.0.1", "10.77.0.2"
WINS_KEY = "System\\CurrentControlSet\\Services\\Wins"
HERE = os.path.dirname(os.path.abspath(__file__))
ck = bed.Checks()

bed.reg_set(WINS_KEY + "\\Partners\\Pull\\" + PARTNER, "TimeInterval", 600)


def start_wins():
    subprocess.run([bed.BEDTOOL, "svc", "start", "ozk.wins"], stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ck.check(bed.wait_for(lambda: (lambda a: a is not None and a.rcode == 3)(
        nbns.query(TESTSRV, "NOSUCHNAME", 0x20, timeout=1.0)), 60), "ozk.wins answers")


def stop_wins():
    for pid in bed.program_pids("ozk.wins"):
        os.kill(pid, signal.SIGTERM)
    ck.check(bed.wait_for(lambda: not bed.program_pids("ozk.wins"), 30), "ozk.wins ended")
    db = os.path.join(bed.ROOT, "wins", "wins.gdb")
    for f in (db, db + ".idx"):
        if os.path.exists(f):
            os.unlink(f)


class Partner:
    def __init__(self, cfg):
        path = os.path.join(bed.T, "winsrepl.json")
        with open(path, "w") as f:
            json.dump(cfg, f)
        self.p = subprocess.Popen(bed.peer_prefix() + ["/usr/bin/python3",
                                                       os.path.join(HERE, "winsrepl.py"), path],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        ck.check(self.p.stdout.readline().strip() == "ready", "partner ready")
        self.lines = []
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        for line in self.p.stdout:
            self.lines.append(line.strip())

    def end(self):
        self.p.stdin.close()
        self.p.wait(30)
        self.reader.join(10)
        return list(self.lines)


def unique(name, version, address, state=0):
    return {"name": name, "type": 0, "state": state, "version": version, "address": address}


def wait_answer(name, suffix, want, timeout=60):
    last = []

    def ok():
        q = nbns.query(TESTSRV, name, suffix, timeout=1.0)
        last[:] = [q]
        return q is not None and q.rcode == 0 and sorted(q.addresses()) == sorted(want)

    good = bed.wait_for(ok, timeout)
    ck.check(good, "%s<%02x> answered with %s: %s" % (name, suffix, want,
                                                    last and last[0] and last[0].line()))


O1, O2, O3 = "10.20.0.1", "10.20.0.2", "10.20.0.3"
for short in (False, True):
    owners = {
        O1: [unique("REPLUNIQ", 1, "127.2.0.1"),
             {"name": "REPLGROUP", "suffix": 0x1E, "type": 1, "version": 2}],
        O2: [{"name": "REPLDOM", "suffix": 0x1C, "type": 2, "version": 1,
              "members": [[O2, "127.2.0.5"], [O3, "127.2.0.6"]]},
             {"name": "REPLMULTI", "type": 3, "version": 2,
              "members": [[O2, "127.2.0.7"], [O2, "127.2.0.8"]]}],
        O3: [unique("BULK%05d" % v, v, "127.3.%d.%d" % (v // 250, 1 + v % 250))
             for v in range(1, 5003)],
    }
    partner = Partner({"address": PARTNER, "short": short, "owners": owners})
    start_wins()
    form = "short" if short else "long"
    wait_answer("REPLUNIQ", 0x20, ["127.2.0.1"])
    wait_answer("REPLDOM", 0x1C, ["127.2.0.5", "127.2.0.6"])
    wait_answer("REPLMULTI", 0x20, ["127.2.0.7", "127.2.0.8"])
    q = nbns.query(TESTSRV, "REPLGROUP", 0x1E)
    ck.check(q is not None and q.rcode == 0, "%s form: normal group answered" % form)
    wait_answer("BULK05002", 0x20, ["127.3.20.3"])
    stop_wins()
    log = partner.end()
    ck.check("map" in log, "%s form: map asked: %r" % (form, log[:5]))
    ck.check("send %s 1 5002" % O3 in log and "send %s 5001 5002" % O3 in log,
             "%s form: 5000 records, then from one above the last: %r" %
             (form, [l for l in log if O3 in l]))
    if not short:
        # tshark's dissector knows the long form only: its exchanges are checked here.
        ck.check(bed.wait_for(lambda: bed.tshark("-Y", "winsrepl").count("SEND_REPLY") >= 4,
                              30), "tshark sees the records responses")
        bad = bed.tshark("-Y", "winsrepl && _ws.malformed")
        ck.check(bad.strip() == "", "nothing malformed in the long form: " + bad)

# Hostile responses for owner O1; O2's records still come.
good = bytes.fromhex("0000000300000001") + bytes.fromhex(
    "00000011") + b"REPLFIRST      \x20\0" + b"\0\0\0" + bytes.fromhex(
    "00000020000000000000000000000001") + bytes([127, 4, 0, 1]) + b"\xff" * 4
cases = [
    ("a 240-byte name", bytes.fromhex("00000003000000010000" + "00f0") + b"N" * 240),
    ("a count past the message", bytes.fromhex("0000000300000005") + good[8:]),
    ("26 members", bytes.fromhex("0000000300000001") + bytes.fromhex("00000011") +
     b"REPLBAD        \x20\0" + b"\0\0\0" + bytes.fromhex("00000023") + b"\0\0\0\0" +
     bytes.fromhex("0000000000000001") + bytes([26, 0, 0, 0]) + b"\x0a\x14\x00\x01" * 52 +
     b"\xff" * 4),
]
for what, hostile in cases:
    # O2 comes first in the map and is pulled before O1's hostile response; the association
    # closes after it.
    owners = {O2: [unique("REPLOTHER", 1, "127.4.0.3")],
              O1: [unique("REPLFIRST", 1, "127.4.0.1"), unique("REPLSECOND", 2, "127.4.0.2")]}
    partner = Partner({"address": PARTNER, "owners": owners, "hostile": {O1: hostile.hex()}})
    start_wins()
    ck.check(bed.wait_for(lambda: "send %s 1 2" % O1 in partner.lines and
                          partner.lines[-1] == "closed", 60),
             "%s: O1 asked and the association closed: %r" % (what, partner.lines))
    wait_answer("REPLOTHER", 0x20, ["127.4.0.3"])
    first = nbns.query(TESTSRV, "REPLFIRST", 0x20, timeout=1.0)
    want = 0 if what == "a count past the message" else 3
    ck.check(first is not None and first.rcode == want,
             "%s: REPLFIRST %s" % (what, "stored" if want == 0 else "not stored"))
    for name in ("REPLSECOND", "REPLBAD"):
        q = nbns.query(TESTSRV, name, 0x20, timeout=1.0)
        ck.check(q is not None and q.rcode == 3, "%s: %s not stored" % (what, name))
    stop_wins()
    partner.end()
ck.done()
