# ozkbed-args: --peer --capture
# Client pipes on the peer host: nmpsrv makes "\PIPE\ozktest" through PEERSRV's own broker, and
# lmcli (as tuser on this host) opens \\PEERSRV\PIPE\ozktest, writes, reads and transacts on it,
# queries it, and with the one instance held calls it, waiting until nmpsrv lets the other
# client go.
import os
import subprocess

import bed

ck = bed.Checks()
srv = bed.Nmpsrv("\\PIPE\\ozktest", "-p", "0x8501", peer=True)
if not ck.check(srv.wait("listening") == "listening", "nmpsrv on the peer: %s" % srv.seen):
    srv.end()
    ck.done()
name = "\\\\PEERSRV\\PIPE\\ozktest"
a = bed.Lmcli(uid=4006)
ck.check(a.call("logon tuser %s TESTDOM" % bed.PASSWORD)["rc"] == 0, "logon")
o = a.call("dosopen " + name)
h = o.get("handle", "0")
ck.check(o["rc"] == 0 and 2 < int(h) < 5000, "dosopen: %s" % o)
con = srv.wait("connected")
ck.check(con is not None and "user=" in con, "the peer's nmpsrv saw no client: %s" % srv.seen)
w = a.call("doswrite %s %s" % (h, b"to the peer".hex()))
ck.check(w["rc"] == 0 and w.get("n") == "11", "doswrite: %s" % w)
r = a.call("dosread %s 64" % h)
ck.check(r["rc"] == 0 and r.get("data") == b"to the peer".hex(), "dosread: %s" % r)
x = a.call("transact %s %s 64" % (h, b"peer transact".hex()))
ck.check(x["rc"] == 0 and x.get("data") == b"peer transact".hex(), "transact: %s" % x)
q = a.call("qstate %s" % h)
ck.check(q["rc"] == 0 and int(q.get("state", "0"), 16) & 0x0400, "qstate: %s" % q)
i = a.call("pipeinfo %s" % h)
ck.check(i["rc"] == 0 and i.get("max") == "1" and i.get("cur") == "1", "pipeinfo: %s" % i)
p = a.call("peek %s 16" % h)
ck.check(p["rc"] == 0 and p.get("state") == "3", "peek: %s" % p)
k = a.call("sesskey %s" % h)
ck.check(k.get("key") not in (None, "null"), "session key: %s" % k)

# Held: a second client's call waits until nmpsrv disconnects a's.
srv.say("mode hold")
b = bed.Lmcli(uid=4006)
ck.check(b.call("logon tuser %s TESTDOM" % bed.PASSWORD)["rc"] == 0, "second logon")
busy = b.call("dosopen " + name)
ck.check(busy["rc"] == 231, "open of the busy pipe: %s" % busy)
cap = bed.path("artifacts", "capture.pcapng")


def waits():
    if not os.path.exists(cap):
        return 0
    return subprocess.run(["tshark", "-r", cap, "-Y", "smb_pipe.function == 0x0053 && "
                           "ip.dst == 10.77.0.2 && tcp.dstport == 139"],
                          capture_output=True, text=True).stdout.count("\n")


before = waits()
b.p.stdin.write("callpipe %s %s 64 20000\n" % (name, b"called peer".hex()))
b.p.stdin.flush()
# Once b's wait is on the wire to PEERSRV, nmpsrv lets a's client go.
ck.check(bed.wait_for(lambda: waits() > before, 30), "no wait transaction to the peer")
srv.say("mode echo")
srv.say("disconnect")
ck.check(srv.wait("disconnected") is not None, "nmpsrv did not disconnect: %s" % srv.seen)
line = b.p.stdout.readline()
ck.check(line.startswith("rc=0 ") and ("data=" + b"called peer".hex()) in line,
         "callpipe: %r" % line)
a.call("dosclose %s" % h)
a.close()
b.close()
ck.check(srv.end() == 0, "nmpsrv's status")
ck.done()
