# ozkbed-args: --peer --peer-wins 10.77.0.1 --capture
# ozk.wins in the bed: `bedtool svc start ozk.wins` runs it on the bed host (a second start exits
# 0 and leaves the first alone), nbprovd's channel hands it the name service of 10.77.0.1, and
# PEERSRV's nbprovd registers the peer's names with it once the peer's server starts again:
# nmblookup answers PEERSRV<20> and every unique name nbtscan lists for PEERSRV with 10.77.0.2.
# nbns.py registers unique, group, multihomed and 0x1C names and queries them; a registration of
# PEERSRV<20> for another address gets a WACK and then RCODE 6 while PEERSRV's nbprovd defends
# it; a name whose holder is silent goes to the new address after the WACK, one whose holder
# answers stays; releases. PEERSRV's server stopped, its nbprovd releases the names: nmblookup
# finds no PEERSRV<20> and a registration of it gets RCODE 0. SIGTERM ends ozk.wins. tshark decodes every
# answer and finds nothing malformed.
import os
import signal
import subprocess

import bed
import nbns

WINS = "10.77.0.1"
ck = bed.Checks()


def wins_pids():
    return bed.program_pids("ozk.wins")


def start():
    # The daemon keeps the descriptors it was given: no pipes, or the run would wait for its end.
    return subprocess.run([bed.BEDTOOL, "svc", "start", "ozk.wins"], stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode


def nmblookup(name):
    r = subprocess.run(["nmblookup", "-s", bed.conf(), "-U", WINS, "--recursion", name],
                       capture_output=True, text=True, timeout=60)
    return r.stdout + r.stderr


def final(answers):
    return answers[-1] if answers else None


def describe(answers):
    return [a.line() for a in answers]


ck.check(start() == 0, "svc start ozk.wins")
ck.check(bed.wait_for(lambda: len(wins_pids()) == 1, 30), "one ozk.wins: %r" % wins_pids())
# The name server answers once its start-up is done: a name nobody holds is refused.
ck.check(bed.wait_for(lambda: (lambda a: a is not None and a.rcode == 3)(
    nbns.query(WINS, "NOSUCHNAME", 0x20, timeout=1.0)), 60), "ozk.wins answers a query")
first = wins_pids()
ck.check(start() == 0, "a second svc start exits 0")
ck.check(wins_pids() == first, "the first ozk.wins goes on alone: %r" % wins_pids())

# PEERSRV's names go to the name server when the peer's server adds them again.
bed.peer_restart()
ck.check(bed.wait_for(lambda: "10.77.0.2 PEERSRV<20>" in nmblookup("PEERSRV#20"), 60),
         "nmblookup answers PEERSRV<20>: " + nmblookup("PEERSRV#20"))
scan = subprocess.run(["nbtscan", "-v", "-s", ":", "10.77.0.2"], capture_output=True, text=True,
                      timeout=60).stdout
held = []
for line in scan.splitlines():
    parts = [p.strip() for p in line.split(":")]
    if len(parts) >= 3 and parts[0] == "10.77.0.2" and parts[2][-1:] == "U":
        held.append((parts[1], parts[2][:2]))
ck.check(("PEERSRV", "20") in held, "nbtscan lists PEERSRV<20>: " + scan)
for name, suffix in held:
    out = nmblookup("%s#%s" % (name, suffix))
    ck.check("10.77.0.2 %s<%s>" % (name, suffix) in out,
             "%s<%s> answered with 10.77.0.2: %s" % (name, suffix, out))
print("nbtscan's unique names of PEERSRV:", held)

# Registrations and queries of the bed host's own client.
a = final(nbns.register(WINS, "E2EUNIQUE", 0x20, ["127.0.0.9"]))
ck.check(a is not None and a.rcode == 0 and a.opcode == nbns.OP_REGISTER,
         "unique registration: %s" % (a and a.line()))
q = nbns.query(WINS, "E2EUNIQUE", 0x20)
ck.check(q is not None and q.rcode == 0 and q.addresses() == ["127.0.0.9"],
         "unique query: %s" % (q and q.line()))
out = nmblookup("E2EUNIQUE#20")
ck.check("127.0.0.9 E2EUNIQUE<20>" in out, "nmblookup finds E2EUNIQUE<20>: " + out)

a = final(nbns.register(WINS, "E2EGROUP", 0x00, ["127.0.0.9"], group=True))
ck.check(a is not None and a.rcode == 0, "group registration: %s" % (a and a.line()))
q = nbns.query(WINS, "E2EGROUP", 0x00)
ck.check(q is not None and q.rcode == 0 and q.entries and q.entries[0][0] & 0x8000,
         "group query answers a group: %s" % (q and q.line()))

a = final(nbns.register(WINS, "E2EMULTI", 0x20, ["127.0.0.9", "127.0.0.10"],
                        opcode=nbns.OP_MULTIHOMED))
ck.check(a is not None and a.rcode == 0, "multihomed registration: %s" % (a and a.line()))
q = nbns.query(WINS, "E2EMULTI", 0x20)
ck.check(q is not None and q.rcode == 0 and sorted(q.addresses()) == ["127.0.0.10", "127.0.0.9"],
         "multihomed query: %s" % (q and q.line()))

for member in ("127.0.0.9", "127.0.0.10"):
    a = final(nbns.register(WINS, "E2EDOMAIN", 0x1C, [member], group=True))
    ck.check(a is not None and a.rcode == 0, "0x1C registration of %s: %s" % (member,
                                                                            a and a.line()))
q = nbns.query(WINS, "E2EDOMAIN", 0x1C)
ck.check(q is not None and q.rcode == 0 and sorted(q.addresses()) == ["127.0.0.10", "127.0.0.9"],
         "0x1C query lists both members: %s" % (q and q.line()))

# PEERSRV<20> for another address: a WACK, then RCODE 6 while PEERSRV's nbprovd defends it.
got = nbns.register(WINS, "PEERSRV", 0x20, ["127.0.0.11"])
ck.check(len(got) == 2 and got[0].opcode == nbns.OP_WACK and got[1].rcode == 6,
         "PEERSRV<20> defended: %s" % describe(got))
ck.check("10.77.0.2 PEERSRV<20>" in nmblookup("PEERSRV#20"), "PEERSRV<20> kept its address")

# A silent holder loses its name after the WACK; one that answers keeps it.
a = final(nbns.register(WINS, "E2ESILENT", 0x20, ["127.0.0.12"]))
ck.check(a is not None and a.rcode == 0, "E2ESILENT registered: %s" % (a and a.line()))
got = nbns.register(WINS, "E2ESILENT", 0x20, ["127.0.0.13"])
ck.check(len(got) == 2 and got[0].opcode == nbns.OP_WACK and got[1].rcode == 0,
         "a silent holder's name taken over: %s" % describe(got))
q = nbns.query(WINS, "E2ESILENT", 0x20)
ck.check(q is not None and q.addresses() == ["127.0.0.13"], "E2ESILENT now: %s" % (q and q.line()))
holder = nbns.Holder("127.0.0.14", [("E2EHELD", 0x20)])
try:
    a = final(nbns.register(WINS, "E2EHELD", 0x20, ["127.0.0.14"]))
    ck.check(a is not None and a.rcode == 0, "E2EHELD registered: %s" % (a and a.line()))
    got = nbns.register(WINS, "E2EHELD", 0x20, ["127.0.0.15"])
    ck.check(len(got) == 2 and got[0].opcode == nbns.OP_WACK and got[1].rcode == 6,
             "an answering holder keeps its name: %s" % describe(got))
    ck.check(holder.answered >= 1, "the holder was asked")
finally:
    holder.close()

# Releases: the name is gone for its address; a release from another address is refused.
a = nbns.release(WINS, "E2EUNIQUE", 0x20, "127.0.0.10")
ck.check(a is not None and a.rcode == 6, "release from a non-owner: %s" % (a and a.line()))
a = nbns.release(WINS, "E2EUNIQUE", 0x20, "127.0.0.9")
ck.check(a is not None and a.rcode == 0, "release: %s" % (a and a.line()))
q = nbns.query(WINS, "E2EUNIQUE", 0x20)
ck.check(q is not None and q.rcode == 3, "released name not found: %s" % (q and q.line()))

# PEERSRV's server stops: its nbprovd releases the names the server held at the name server.
# (Killing the peer's nbprovd instead makes its ozk.ctrl stop on event 6059.)
bed.peer_bedtool("ctrl", "stop")
ck.check(bed.wait_for(lambda: "name_query failed" in nmblookup("PEERSRV#20"), 30),
         "PEERSRV<20> released: " + nmblookup("PEERSRV#20"))
a = final(nbns.register(WINS, "PEERSRV", 0x20, ["127.0.0.11"]))
ck.check(a is not None and a.rcode == 0, "PEERSRV<20> registered elsewhere once released: %s" %
         (a and a.line()))

# SIGTERM ends ozk.wins.
for pid in wins_pids():
    os.kill(pid, signal.SIGTERM)
ck.check(bed.wait_for(lambda: not wins_pids(), 30), "ozk.wins ended: %r" % wins_pids())

# tshark decodes every answer of the name server, nothing malformed.
ck.check(bed.wait_for(lambda: bed.tshark("-Y", "nbns.flags.response == 1 && "
                                         "nbns.name contains \"E2E\"").count("\n") >= 10, 30),
         "tshark sees the answers")
bad = bed.tshark("-Y", "nbns.flags.response == 1 && _ws.malformed")
ck.check(bad.strip() == "", "nothing malformed: " + bad)
ck.done()
