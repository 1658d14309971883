# ozkbed-args: --peer-idle
# Logon requests to ozk.dmn from a client host: nlclient.py on the idle peer (WKS1 at
# 10.77.0.2, answering name queries for itself) sends them as datagrams to TESTSRV<00> at
# 10.77.0.1:138. A SAM logon request for tuser gets 19 on its reply mailslot (also sent as a
# group datagram to the domain's controllers, TESTDOM<1C>, which the server holds), a disabled or
# unknown user 21 and a failed-logon audit 529, a server-trust account asked as a normal one 21,
# the paused service 20; LAN Manager 2.0 requests get 6 and 16, one without version tokens
# nothing; a primary query gets the NT primary response; a request with another domain's SID
# gets nothing and event 5513; frames of one byte or of more than 274 are ignored. A request
# that must go unanswered is followed by one that is answered, and nothing may come before it.
import json
import os
import struct
import subprocess
import sys

import bed
import nlclient

ck = bed.Checks()
HERE = os.path.dirname(os.path.abspath(__file__))
SERVER_PARAMS = "SYSTEM\\CurrentControlSet\\Services\\Netlogon\\Parameters"


def pids():
    return bed.program_pids("ozk.dmn")


def run_client(steps):
    rc, out, err = bed.peer_run(["/usr/bin/python3", os.path.join(HERE, "nlclient.py"), "WKS1",
                                 "10.77.0.2", "10.77.0.1"], stdin=json.dumps(steps))
    if rc != 0:
        ck.check(False, "nlclient: %d %s" % (rc, err.strip()))
        return []
    return [(m, bytes.fromhex(d)) for m, d in json.loads(out)]


def ask(frame, mailslot):
    """The datagrams received after sending frame, up to the answer on mailslot."""
    return run_client([{"send": frame.hex(), "to": "TESTSRV", "suffix": 0},
                       {"expect": mailslot, "timeout": 30}])


def slot(n):
    return "\\MAILSLOT\\NET\\GETDC%d" % n


def sam(user, n, **kw):
    return nlclient.sam_logon("WKS1", user, slot(n), **kw)


bed.bedtool("audit", "on")
bed.bedtool("acct", "offuser", "disabled")
bed.bedtool("acct", "trusted$", "bdc")
r = subprocess.run([bed.BEDTOOL, "svc", "start", "ozk.dmn"], stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
ck.check(r.returncode == 0, "svc start: %d" % r.returncode)
ck.check(bed.wait_for(lambda: bed.scnts(bed.SC_SERVERTYPE) & 0x08, 60), "netlogon started")

rows = [
    ("tuser", {}, 19, "tuser"),
    ("offuser", {}, 21, "offuser"),
    ("nobody1", {}, 21, "nobody1"),
    ("trusted$", {}, 21, "trusted$"),
    ("trusted$", {"allowable": 0x100}, 19, "trusted$"),
]
for i, (user, kw, want, name) in enumerate(rows):
    got = ask(sam(user, i, **kw), slot(i))
    ck.check(len(got) == 1 and got[0][0] == slot(i), "%s: one answer on its mailslot: %r" %
             (user, got))
    if got:
        op, server, u, domain, tokens = nlclient.sam_response(got[0][1])
        ck.check((op, server, u, domain, tokens) == (want, "\\\\TESTSRV", name, "TESTDOM", True),
                 "%s: %r" % (user, (op, server, u, domain, tokens)))
# The domain controllers' group name: the server holds TESTDOM<1C> and hands the request on.
got = run_client([{"send": sam("tuser", 5).hex(), "to": "TESTDOM", "suffix": 0x1C, "group": True},
                  {"expect": slot(5), "timeout": 30}])
ck.check([m for m, _ in got] == [slot(5)] and
         nlclient.sam_response(got[0][1]) == (19, "\\\\TESTSRV", "tuser", "TESTDOM", True),
         "tuser to TESTDOM<1C>: %r" % got)

audits = [e for e in bed.events("Security") if e[0] == 529]
ck.check(any("offuser" in e[2] for e in audits) and any("nobody1" in e[2] for e in audits),
         "audit 529 for the disabled and the unknown user: %r" % audits)
ck.check(not any("tuser" in e[2] for e in audits), "no audit for tuser")

# LAN Manager 2.0 requests answer with frame 3; version 0 (no token) never.
for i, (user, want) in enumerate((("tuser", 6), ("nobody2", 16)), 10):
    got = ask(nlclient.lm_logon("WKS1", user, slot(i)), slot(i))
    ck.check([(m, d[:2]) for m, d in got] == [(slot(i), struct.pack("<H", want))] and
             got[0][1][2:] == b"\\\\TESTSRV\0\xff\xff", "%s (LM 2.0): %r" % (user, got))

# Unanswered requests, each followed by an answered one.
foreign = bytes([1, 4, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0]) + struct.pack("<III", 7, 8, 9)
quiet = [
    ("version 0", nlclient.lm_logon("WKS1", "tuser", slot(20), version=0)),
    ("foreign SID", sam("tuser", 20, sid=foreign)),
    ("one byte", b"\x12"),
    ("275 bytes", sam("tuser", 20) + b"\0" * (275 - len(sam("tuser", 20)))),
]
for what, frame in quiet:
    got = run_client([{"send": frame.hex(), "to": "TESTSRV", "suffix": 0},
                      {"send": sam("tuser", 21).hex(), "to": "TESTSRV", "suffix": 0},
                      {"expect": slot(21), "timeout": 30}])
    ck.check([m for m, _ in got] == [slot(21)], "%s: no answer before the next one: %r" %
             (what, got))
ck.check(any(e[0] == 5513 for e in bed.events("System")), "event 5513 for the foreign SID")

# The primary query: the NT primary response.
got = ask(nlclient.primary_query("WKS1", slot(30)), slot(30))
want = (struct.pack("<H", 12) + b"TESTSRV\0" + nlclient.uni("TESTSRV") + nlclient.uni("TESTDOM")
        + nlclient.TOKENS)
ck.check(got == [(slot(30), want)], "primary query: %r" % got)

# Paused: 20 whatever the account.
bed.bedtool("mslot", "write", r"\MAILSLOT\NET\NETLOGON", struct.pack("<H", 104).hex())
ck.check(bed.wait_for(lambda: bed.scnts(bed.SC_FLAGS) & 0x02, 30), "paused")
got = ask(sam("nobody3", 40), slot(40))
ck.check(len(got) == 1 and nlclient.sam_response(got[0][1])[0] == 20, "paused: %r" % got)
ck.done()
