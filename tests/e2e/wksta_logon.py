# ozkbed-args: --capture
# NetWkstaSetUID2 against a stand-in for the netlogon service (lmcli logonresp reading the local
# \MAILSLOT\NET\NETLOGON that ozk.ctrl feeds from TESTDOM<1C>): the logon request as sent, kind 6
# naming TESTSRV validated by TESTSRV's answer to RAP 132 (50 while nothing serves it: the state
# cleared), kind 1 not validated (2217, the server and the script path), kind 15 2209 with code
# 2214, kind 16 2221, a server named as the domain 87, no answer 2215 after four rounds, and with
# ProductType not LanmanNT a domain of this server's own name logs on here without a datagram.
# While one log-on searches, a second process gets 2140 from the reply mailslot. The log-off
# sends RAP 133 to the recorded server. NetWkstaGetInfo answers here.
import os
import select
import struct
import subprocess

import bed

ck = bed.Checks()


class Responder:
    """lmcli logonresp KIND TEXT kept running; requests() the logon requests it read."""

    def __init__(self, kind, text="-"):
        self.p = subprocess.Popen([bed.LMCLI], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  text=True, bufsize=1)
        self.p.stdin.write("logonresp %d %s\n" % (kind, text))
        self.p.stdin.flush()
        self.first = self.p.stdout.readline()
        self.seen = []

    def requests(self):
        while select.select([self.p.stdout], [], [], 0)[0]:
            line = self.p.stdout.readline()
            if not line:
                break
            if line.startswith("request="):
                self.seen.append(bytes.fromhex(line.split("=", 1)[1].strip()))
        return self.seen

    def close(self):
        self.p.kill()
        self.p.wait()


def logon(line, kind=None, text="-", ini=None):
    """One lmcli run of line (after a responder of kind when given); (result, requests)."""
    r = Responder(kind, text) if kind is not None else None
    if r:
        ck.check(r.first.startswith("rc=0"), "logonresp listening: %r" % r.first)
    try:
        res = bed.lmcli([line, "setuid2 - - -"])
        got = res[0] if res else {"rc": -1}
        if r:
            bed.wait_for(lambda: r.requests() != [], 5)
        return got, (r.requests() if r else []), res[1:]
    finally:
        if r:
            r.close()


def parse(req):
    """(opcode, name, user, mailslot, pad, attempt, token) of a logon request."""
    op = struct.unpack_from("<H", req)[0]
    rest = req[2:].split(b"\0", 3)
    name, user, slot, tail = rest[0], rest[1], rest[2], rest[3]
    pad, attempt, token = tail[0], struct.unpack_from("<H", tail, 1)[0], tail[3:5]
    return op, name.decode(), user.decode(), slot.decode(), pad, attempt, token


PW = bed.PASSWORD
# Kind 6 naming TESTSRV: validated; TESTSRV's answer to RAP 132 decides.
r, reqs, off = logon("setuid2 TESTDOM tuser %s" % PW, 6, "\\\\TESTSRV")
ck.check(r["rc"] in (0, 50), "kind 6: %s" % r)
if r["rc"] == 50:
    ck.check(r["user"] == "-" and r["server"] == "-", "refused: the state cleared: %s" % r)
else:
    ck.check(r["user"] == "TUSER" and r["server"] == "\\\\TESTSRV", "kind 6 state: %s" % r)
ck.check(len(reqs) >= 1, "the responder read the request: %s" % reqs)
if reqs:
    p = parse(reqs[0])
    ck.check(p == (0, "TESTSRV", "TUSER", "\\MAILSLOT\\TEMP\\NETLOGON", 0, 1, b"\xff\xff"),
             "the logon request: %s %s" % (p, reqs[0].hex()))

# Kind 1: not validated, the server and the script path as first and third strings.
r, reqs, off = logon("setuid2 TESTDOM tuser %s" % PW, 1, "\\\\TESTSRV\\logon.cmd")
ck.check(r["rc"] == 0 and r["code"] == "2217" and r["computer"] == "\\\\TESTSRV" and
         r["script"] == "logon.cmd" and r["server"] == "\\\\TESTSRV" and r["domain"] == "-" and
         r["user"] == "TUSER", "kind 1: %s" % r)
# RAP 133 to TESTSRV: 2454 with the server's status as the code while nothing serves it.
ck.check(off and ((off[0]["rc"] == 0 and off[0].get("code") in ("0", "2217")) or
                  (off[0]["rc"] == 2454 and off[0].get("code") == "50")),
         "its log-off to TESTSRV: %s" % off)

for kind, text, want, code in [(15, "-", 2209, "2214"), (16, "-", 2221, "2214"),
                               (6, "\\\\TESTDOM", 87, "0")]:
    r, reqs, _ = logon("setuid2 TESTDOM tuser %s" % PW, kind, text)
    ck.check(r["rc"] == want and (want == 87 or r["code"] == code) and r["user"] == "-",
             "kind %d %s: %s, want %d" % (kind, text, r, want))

# Nobody answers: four rounds of a 3-second wait. Meanwhile the reply mailslot is this
# logon's: a second process gets 2140 at once.
slot = os.path.join(bed.ROOT, "mailslot", "temp", "netlogon")
first = subprocess.Popen([bed.LMCLI], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
first.stdin.write("setuid2 TESTDOM tuser %s\n" % PW)
first.stdin.close()
ck.check(bed.wait_for(lambda: os.path.exists(slot), 10), "the reply mailslot at %s" % slot)
second = bed.lmcli(["setuid2 TESTDOM tuser %s" % PW])
ck.check(second and second[0]["rc"] == 2140 and second[0]["code"] == "2214",
         "a second log-on meanwhile: %s" % second)
out = first.stdout.read()
first.wait()
ck.check(out.startswith("rc=2215 ") and " user=- " in out, "no answer: %r" % out)

# This server's own name as the domain with ProductType not LanmanNT: no search at all.
bed._ini_set("server", "ProductType", "LanmanServer")
r, reqs, _ = logon("setuid2 TESTSRV tuser %s" % PW, 6, "\\\\TESTSRV")
ck.check(r["rc"] in (0, 50) and reqs == [], "own name: %s, requests %s" % (r, reqs))
bed._ini_set("server", "ProductType", "LanmanNT")

# NetWkstaGetInfo here.
res = bed.lmcli(["wkinfo - 10", "wkinfo - 0", "wkinfo - 10 23"])
ck.check(res[0]["rc"] == 0 and res[0]["computer"] == "TESTSRV" and
         res[0]["langroup"] == "TESTDOM", "level 10: %s" % res[0])
root = "C:" + bed.ROOT.upper().replace("/", "\\")
ck.check(res[1]["rc"] == 0 and res[1]["root"] == root, "level 0: %s" % res[1])
ck.check(res[2]["rc"] == 2123, "level 10 in 23 bytes: %s" % res[2])

cap = bed.path("artifacts", "capture.pcapng")


def tshark(flt, *more):
    if not os.path.exists(cap):
        return ""
    return subprocess.run(["tshark", "-r", cap, "-o", "tcp.analyze_sequence_numbers:FALSE",
                           "-Y", flt] + list(more), capture_output=True, text=True).stdout


# The requests of the no-answer case: eight sends, to TESTDOM<1c> and TESTDOM<00> by turns.
want = 'mailslot.name == "\\\\MAILSLOT\\\\NET\\\\NETLOGON" && smb.tdc == %d' % (
    33 + len("TESTSRV") + len("TUSER"))
bed.wait_for(lambda: tshark("lanman.function_code == 132").strip() != "", 30)
dst = tshark(want, "-T", "fields", "-e", "nbdgm.destination_name").split()
ck.check(len(dst) >= 8 and "TESTDOM<1c>" in dst and "TESTDOM<00>" in dst,
         "logon requests to TESTDOM<1c> and <00>: %s" % dst)
ck.check(tshark("lanman.function_code == 132").strip() != "", "RAP 132 to TESTSRV")
ck.done()
